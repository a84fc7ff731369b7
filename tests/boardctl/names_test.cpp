// How boardctl finds an item by what a user types, and how it lists items to fit a
// terminal and as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "itembridge/framework/group_manifest.h"
#include "tools/boardctl/format.h"
#include "tools/boardctl/names.h"

namespace {

// Checks how typed text resolves to one item, how group words, numbers and titles translate into
// each other, how rows are laid out as a table and how descriptors become JSON. The lookup test
// searches kItems, a fixed table built with the helper here, which fills in identifier, name and
// flags and leaves the rest zero. The other tests make their own rows and descriptors. An item's
// group is the top byte of its identifier, and the lookup, the group words and the expected
// messages all depend on that.
boardctl::Item Named(uint32_t id, const char *name, uint32_t flags = 0) {
    boardctl::Item i{};
    i.descriptor = ITEM_DESCRIPTOR{id, name, flags, 0, 0, 0, 0, nullptr, 0, 0};
    return i;
}

// Two entries share the name CPU Fan under groups 0x04 and 0x06, so the bare name is ambiguous and
// a group has to settle it. The misspelt name is the stored one, and a suggestion must quote it as
// it stands.
const std::vector<boardctl::Item> kItems = {
    Named(0x000600A0, nullptr, ITEM_FLAG_LOCKED),
    Named(0x04070010, "CPU Fan"),
    Named(0x06040013, "CPU Fan", ITEM_FLAG_MONITOR),
    Named(0x10080004, "Boot mode afer G3"),
    Named(0x10080003, "Fast Boot"),
    Named(0x06030012, "CPU", ITEM_FLAG_MONITOR),
};

// Letter case is ignored, and the part before the slash may be a group's word or its number in hex
// or decimal. A known group that lacks the name still earns a suggestion; an unknown group does
// not, nor does a near-miss identifier: 06040014 is one digit from a real one and gets the plain
// refusal.
TEST(BoardctlNames, ANameFindsOneItemOrSaysWhy) {
    struct Case {
        const char *typed;
        uint32_t id;          // 0: refused
        const char *message;  // the refusal
    } cases[] = {
        {"fast boot", 0x10080003, ""},
        {"sensors/CPU Fan", 0x06040013, ""},
        {"FANS/cpu fan", 0x04070010, ""},
        {"0x06/CPU Fan", 0x06040013, ""},
        {"4/CPU Fan", 0x04070010, ""},
        {"06040013", 0x06040013, ""},
        {"0x000600a0", 0x000600A0, ""},
        {"CPU Fan", 0,
         "'CPU Fan' names 2 items: 04070010 (fans, setting), 06040013 (sensors, reading); say fans/CPU Fan, "
         "sensors/CPU Fan or the identifier"},
        {"Boot mode after G3", 0, "no registered item 'Boot mode after G3'; did you mean \"Boot mode afer G3\"?"},
        {"CPU Fam", 0, "no registered item 'CPU Fam'; did you mean \"CPU Fan\"?"},
        {"Fast Bot", 0, "no registered item 'Fast Bot'; did you mean \"Fast Boot\"?"},
        {"CPU Fan/", 0, "no registered item 'CPU Fan/'; did you mean \"CPU Fan\"?"},
        {"boot/CPU Fan", 0, "no registered item 'boot/CPU Fan'; did you mean \"CPU Fan\"?"},
        {"nosuch/Fast Boot", 0, "no registered item 'nosuch/Fast Boot' (see 'boardctl items')"},
        {"Completely different", 0, "no registered item 'Completely different' (see 'boardctl items')"},
        {"06040014", 0, "no registered item '06040014' (see 'boardctl items')"},
        {"", 0, "no registered item '' (see 'boardctl items')"},
    };
    for (const Case &c : cases) {
        std::string error;
        const auto found = boardctl::FindItem(kItems, c.typed, error);
        // Identifier 0 can mark a refusal because no entry of kItems has it. The message is
        // compared in this branch alone, so the empty strings of the accepted cases check nothing.
        if (c.id == 0) {
            EXPECT_FALSE(found) << c.typed;
            EXPECT_EQ(error, c.message) << c.typed;
        } else {
            // The result is dereferenced next, so a miss has to end the test here.
            ASSERT_TRUE(found) << c.typed << ": " << error;
            EXPECT_EQ(found->descriptor.id, c.id) << c.typed;
        }
    }
    EXPECT_EQ(boardctl::ItemName(kItems[0].descriptor), "(unnamed)");
}

TEST(BoardctlNames, GroupsByWordNumberOrTitle) {
    EXPECT_EQ(boardctl::ParseGroup("sensors"), 0x06u);
    EXPECT_EQ(boardctl::ParseGroup("Voltage Regulator"), 0x0Eu);
    EXPECT_EQ(boardctl::ParseGroup("0x11"), 0x11u);
    EXPECT_EQ(boardctl::ParseGroup("17"), 0x11u);
    // A group number has to fit the top byte of an identifier, so 256 is one too large. The next
    // two fail for a prefix without digits and for trailing text.
    EXPECT_FALSE(boardctl::ParseGroup("256"));
    EXPECT_FALSE(boardctl::ParseGroup("0x"));
    EXPECT_FALSE(boardctl::ParseGroup("6x"));
    // The argument is a whole identifier, not a group number. Group 0x0C has no word, so its
    // number stands in.
    EXPECT_EQ(boardctl::GroupWord(0x0C000000), "0x0C");
    EXPECT_EQ(boardctl::EditDistance("after", "afer"), 1u);
    EXPECT_EQ(boardctl::EditDistance("", "abc"), 3u);
    // Two letters replaced and one added make 3.
    EXPECT_EQ(boardctl::EditDistance("kitten", "sitting"), 3u);
}

// boardctl knows every group of the plug-in's manifest, by its word and its number.
TEST(BoardctlNames, EveryManifestGroupHasItsWord) {
    // The loop runs from the manifest to boardctl and would miss a group that boardctl alone has;
    // the equal count catches that.
    ASSERT_EQ(boardctl::ItemGroups().size(), manifest::kGroupCount);
    for (const manifest::GroupEntry &g : manifest::kGroups) {
        EXPECT_EQ(boardctl::ParseGroup(g.word), g.number) << g.word;
        EXPECT_EQ(boardctl::GroupWord(g.number << 24), g.word);
        EXPECT_EQ(boardctl::GroupTitle(g.number << 24), g.title);
    }
}

TEST(BoardctlNames, TheListingFitsTheWidthGiven) {
    std::vector<boardctl::Row> rows = {
        {"03020015", "DRAM Voltage", "immediate", "0..160 (1.000 V .. 1.800 V)", "40 (0x28) = 1.200 V",
         "VARSTORE_OCMR_SETTINGS_NAME+0x127", "group 0x03 (cpu): CPU ratios and voltages"},
        {"06030012", "CPU", "monitor", "35.0 °C .. 105.0 °C (reading)", "420 (0x1A4) = 42.0 °C", "",
         "group 0x06 (sensors): sensors"},
    };
    // Width 0 means no cutting. The two item lines land at indexes 2 and 4, behind other lines.
    const auto whole = boardctl::TableLines(rows, 0);
    ASSERT_EQ(whole.size(), 5u);
    EXPECT_EQ(whole[2], "03020015  DRAM Voltage  immediate  0..160 (1.000 V .. 1.800 V)    40 (0x28) = 1.200 V    "
                        "VARSTORE_OCMR_SETTINGS_NAME+0x127");
    // Padding counts columns, not bytes: the range here is 29 columns but 31 bytes in UTF-8. The
    // other row's range is 27 columns, so it gets two spaces of padding before the two that
    // separate columns. The empty last column leaves no trailing spaces.
    EXPECT_EQ(whole[4], "06030012  CPU           monitor    35.0 °C .. 105.0 °C (reading)  420 (0x1A4) = 42.0 °C")
        << "°: one column, not two";
    // Uncut, the first item line takes 122 columns, so both widths force a cut.
    for (size_t width : {80u, 100u}) {
        for (const std::string &l : boardctl::TableLines(rows, width))
            EXPECT_LE(boardctl::DisplayWidth(l), width) << l;
    }
    const auto cut = boardctl::TableLines(rows, 80);
    // 33 is 8 + 2 + 12 + 2 + 9, the first three columns with their gaps.
    EXPECT_EQ(cut[2].substr(0, 33), "03020015  DRAM Voltage  immediate") << "identifier, name and flags whole";
    EXPECT_NE(cut[2].find("…"), std::string::npos);
    // Nothing is cut below ten columns, however narrow the terminal.
    for (const std::string &l : boardctl::TableLines(rows, 20)) EXPECT_GE(boardctl::DisplayWidth(l), 20u) << l;
    // The ellipsis takes one of the four columns, which leaves three for text.
    EXPECT_EQ(boardctl::CutToWidth("abcdef", 4), "abc…");
    EXPECT_EQ(boardctl::CutToWidth("°C°C", 4), "°C°C");
    EXPECT_EQ(boardctl::CutToWidth("°C°C°", 4), "°C°…");
}

TEST(BoardctlNames, JsonNamesFlagsAndSignsValues) {
    const char *const modes[] = {"Auto", "Manual", nullptr, "Profile"};
    const ITEM_DESCRIPTOR choice{0x09080000, "Mode", ITEM_FLAG_LOCKED | ITEM_FLAG_IMMEDIATE, 0, 0, 0, 4, modes, 0, 0};
    // The minimum is a signed number in the low 24 bits: 0xFFFC19 is 999 below 0x1000000, hence
    // -999.
    const ITEM_DESCRIPTOR offset{0x03020012, "Offset", 0, 0, 0x00FFFC19, 1, 1999, nullptr, 0, 0};
    // Here the top byte 0xFE is not part of the number. The low 24 bits, 0x0186A0, are 100000, and
    // the top byte is reported under a key of its own.
    const ITEM_DESCRIPTOR scaled{0x03020015, "DRAM", 0, 40, 0xFE0186A0, 500, 161, nullptr, 0, 0};
    const ITEM_DESCRIPTOR temperature{0x06030012, "CPU", ITEM_FLAG_MONITOR, 0, 0xFFFFFF9C, 1, 100, nullptr,
                                      0xFFFFFF9C, 1050};
    ITEM_STATUS st{};
    st.code = STS_SUCCESS;
    auto j = boardctl::RowJson(choice, st);
    EXPECT_EQ(j["flags"], nlohmann::json({"locked", "immediate"}));
    // The null label at index 2 is left out, but Profile keeps index 3, so an index still matches
    // the value the item takes.
    EXPECT_EQ(j["options"], nlohmann::json::parse(R"([{"index":0,"label":"Auto"},{"index":1,"label":"Manual"},
                                                      {"index":3,"label":"Profile"}])"));
    EXPECT_EQ(boardctl::RowJson(offset, st)["minValue"], -999);
    j = boardctl::RowJson(scaled, st);
    EXPECT_EQ(j["minValue"], 100000);
    EXPECT_EQ(j["minValueTopByte"], 0xFE);
    EXPECT_EQ(j["flags"], nlohmann::json::array());
    st.value = 0xFFFFFF9C;  // -10.0 °C
    j = boardctl::RowJson(temperature, st);
    // The value stays in raw tenths, read as signed 32 bits, while the reading is the same number
    // divided by ten.
    EXPECT_EQ(j["value"], -100);
    EXPECT_EQ(j["reading"], -10.0);
    EXPECT_EQ(j["unit"], "°C");
    EXPECT_EQ(j["rangeLow"], -100);
    EXPECT_EQ(j["minValue"], -100);
}

}  // namespace
