// What boardctl accepts and shows for a descriptor, and how it quotes user text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/boardctl/format.h"
#include "tools/boardctl/item_rules.h"
#include "tools/boardctl/voltages.h"

namespace {

// A null entry is an index the option list does not offer, so 2 is refused although it lies under
// the count of 6.
const char *const kOcModes[] = {"Auto", "Manual", nullptr, "Profile", nullptr, "Memory EPP"};

// Index i stands for minValue + i * step, and count is the number of indexes, so the last good one
// is count - 1.
ITEM_DESCRIPTOR Numeric(uint32_t minValue, uint32_t step, uint32_t count) {
    return ITEM_DESCRIPTOR{0x0E010025, "N", 0, 0, minValue, step, count, nullptr, 0, 0};
}

TEST(BoardctlFormat, ValuesAreIndexesOrOfferedOptions) {
    // The minimum is the low 24 bits, signed: 0x00FFFC19 is -999, and index 1998 gives -999 + 1998
    // = 999. 0xFE0186A0 without its top byte is 100000, and index 160 gives 100000 + 160 * 500 =
    // 180000. With step 0 an index stands only for itself, so no second range is shown.
    struct Case {
        const char *name;
        ITEM_DESCRIPTOR d;
        const char *range;
        const char *valid;  // what a refusal names
        uint32_t lastGood, firstBad;
    } cases[] = {
        {"switch", Numeric(0, 1, 2), "0..1 step 1", "0..1 step 1", 1, 2},
        {"24-bit negative minimum", Numeric(0x00FFFC19, 1, 1999), "0..1998 (index: -999..999 step 1)",
         "0..1998 step 1", 1998, 1999},
        {"separate top byte", Numeric(0xFE0186A0, 500, 161), "0..160 (index: 100000..180000 step 500)",
         "0..160 step 1", 160, 161},
        {"index without a step", Numeric(0, 0, 4), "0..3", "0..3 step 1", 3, 4},
        {"options not offered", ITEM_DESCRIPTOR{0x09080000, "Zento Overclocking", 0, 0, 0, 0, 6, kOcModes, 0, 0},
         "0=Auto, 1=Manual, 3=Profile, 5=Memory EPP", "Auto, Manual, Profile, Memory EPP", 5, 2},
    };
    for (const Case &c : cases) {
        std::string valid;
        EXPECT_EQ(boardctl::RangeText(c.d), c.range) << c.name;
        EXPECT_TRUE(boardctl::IsValidValue(c.d, c.lastGood, valid)) << c.name;
        // The refusal's text is compared next. It counts in indexes, so its step reads 1 even
        // where the descriptor's step is 500.
        EXPECT_FALSE(boardctl::IsValidValue(c.d, c.firstBad, valid)) << c.name;
        EXPECT_EQ(valid, c.valid) << c.name;
        EXPECT_FALSE(boardctl::IsValidValue(c.d, 0xFFFFFFFF, valid)) << c.name;
    }
    std::string valid;
    EXPECT_TRUE(boardctl::IsValidValue(Numeric(0, 0, 0), 0xFFFFFFFF, valid)) << "no count: no range to check";
    // Picks the option-list case by position, so that case must stay fifth in the table. Index 2
    // has no name and falls back to its number.
    EXPECT_EQ(boardctl::ValueName(cases[4].d, 3), "Profile");
    EXPECT_EQ(boardctl::ValueName(cases[4].d, 2), "2");
}

TEST(BoardctlFormat, VoltagesShowInVolts) {
    // With 0xFE in the top byte the units are 10 microvolts; the VID's plain minimum is in
    // millivolts. Index 45 gives 100000 + 45 * 500 = 122500, or 1.225 V, and VID index 120 gives
    // 600 + 120 * 5 = 1200 mV.
    const ITEM_DESCRIPTOR dram{0x03020015, "DRAM Voltage", 0, 40, 0xFE0186A0, 500, 161, nullptr, 0, 0};
    const ITEM_DESCRIPTOR vid{0x03020012, "CPU Core Voltage", 0, 0, 600, 5, 221, nullptr, 0, 0};
    // 0x00FFFD85 is -635 in 24 bits, so index 127 is zero and 128 is one 5 mV step above it.
    // Offsets are shown with their sign.
    const ITEM_DESCRIPTOR offset{0x03020012, "CPU Core Voltage", 0, 127, 0x00FFFD85, 5, 255, nullptr, 0, 0};
    EXPECT_EQ(boardctl::VoltsText(dram, 45), "1.225 V");
    EXPECT_EQ(boardctl::RangeText(dram), "0..160 (1.000 V .. 1.800 V)");
    EXPECT_EQ(boardctl::VoltsText(vid, 120), "1.200 V");
    EXPECT_EQ(boardctl::VoltsText(offset, 0), "offset -0.635 V");
    EXPECT_EQ(boardctl::VoltsText(offset, 128), "offset +0.005 V");
    ITEM_STATUS st{};
    st.code = STS_SUCCESS;
    st.value = 35;
    EXPECT_EQ(boardctl::ValueText(dram, st), "35 (0x23) = 1.175 V");
}

// What the catalogue listing shows: readings in their units, the number an index stands
// for, the fan switches as the fan command's business, and each item's group.
TEST(BoardctlFormat, ReadingsAndIndexesShowWhatTheyMean) {
    // A monitor item's value is the reading itself, not an index, and its range comes from the
    // last two descriptor fields. Temperatures count tenths of a degree, so 420 is 42.0, and
    // voltages count millivolts, so 1199 is 1.199 V. The frequency item does hold an index: 25 + 1
    // * 5 = 30.
    struct Case {
        const char *name;
        ITEM_DESCRIPTOR d;
        uint32_t value;
        const char *range, *text;
    } cases[] = {
        {"temperature", ITEM_DESCRIPTOR{0x06030012, "CPU", ITEM_FLAG_MONITOR, 0, 0, 1, 701, nullptr, 350, 1050}, 420,
         "35.0 °C .. 105.0 °C (reading)", "420 (0x1A4) = 42.0 °C"},
        {"fan speed", ITEM_DESCRIPTOR{0x06040013, "CPU Fan", ITEM_FLAG_MONITOR, 0, 200, 1, 7001, nullptr, 200, 7200},
         1500, "200 RPM .. 7200 RPM (reading)", "1500 (0x5DC) = 1500 RPM"},
        {"voltage reading", ITEM_DESCRIPTOR{0x06020011, "Vcore", ITEM_FLAG_MONITOR, 0, 0, 1, 1701, nullptr, 0, 1700},
         1199, "0.000 V .. 1.700 V (reading)", "1199 (0x4AF) = 1.199 V"},
        {"fixed frequency", ITEM_DESCRIPTOR{0x0E010025, "F", 0, 30, 25, 5, 6, nullptr, 0, 0}, 1,
         "0..5 (index: 25..50 step 5)", "1 (0x1) = 30"},
        {"index without a step", ITEM_DESCRIPTOR{0x09060001, "C", ITEM_FLAG_LOCKED, 0, 0, 0, 4, nullptr, 0, 0}, 2,
         "0..3", "2 (0x2)"},
        {"low-speed switch", ITEM_DESCRIPTOR{0x040D001D, "L", ITEM_FLAG_IMMEDIATE, 0, 0, 0, 0, nullptr, 0, 0}, 1,
         "see: boardctl fan", "1 (0x1) PWM"},
    };
    for (const Case &c : cases) {
        ITEM_STATUS st{};
        st.code = STS_SUCCESS;
        st.value = c.value;
        EXPECT_EQ(boardctl::RangeText(c.d), c.range) << c.name;
        EXPECT_EQ(boardctl::ValueText(c.d, st), c.text) << c.name;
    }
    EXPECT_EQ(boardctl::GroupTitle(0x0E080020), "voltage regulator");
    EXPECT_EQ(boardctl::GroupTitle(0x0B060055), "performance and power management");
}

TEST(BoardctlFormat, ListFieldsAreShownAndSetByName) {
    // Three records of seven words, ended by 0xFFFFFFFF. A record starts with its key and current
    // index and ends with minimum, step and count: offset is -999 + 974 = -25 mV and target is 250
    // + 950 = 1200 mV.
    uint32_t list[22] = {0, 974, 0x08000000, 0, 0x00FFFC19, 1, 1999, 1, 950, 0x08000000, 750,
                         250, 1, 1671, 2, 1, 0x08000000, 0, 0, 1, 2, 0xFFFFFFFF};
    ITEM_STATUS st{};
    st.code = STS_SUCCESS;
    st.buffer = list;
    st.bufferSize = sizeof list;
    const auto fields = boardctl::ListFields(st);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(boardctl::ListText(fields), "offset 974 (-25 mV), target 950 (1200 mV), mode 1 (override)");
    // Index 0 of target means none, so 0 mV gives 0 while 250 mV, the minimum itself, is refused;
    // 251 mV is index 1 and 1920 mV is 1670, the last. 1.2005 V falls between the 1 mV steps, and
    // 1 V is past the offset's top of 999 mV. The mode takes a number or a name, but no unit.
    struct Case {
        const char *text;
        bool ok;
        uint32_t key, index;
    } cases[] = {
        // A voltage needs a unit or the index form; a bare number is no value.
        {"target=950", false, 0, 0},       {"target=#950", true, 1, 950},     {"target=1200mV", true, 1, 950},
        {"target=1.2V", true, 1, 950},     {"target=0mV", true, 1, 0},        {"target=none", true, 1, 0},
        {"target=250mV", false, 0, 0},     {"target=251mV", true, 1, 1},      {"target=1920mV", true, 1, 1670},
        {"target=1921mV", false, 0, 0},    {"target=1.2005V", false, 0, 0},   {"offset=-25mV", true, 0, 974},
        {"offset=-0.025V", true, 0, 974},  {"offset=25", false, 0, 0},        {"offset=#1998", true, 0, 1998},
        {"offset=#1999", false, 0, 0},     {"offset=1V", false, 0, 0},        {"mode=1", true, 2, 1},
        {"mode=override", true, 2, 1},     {"mode=adaptive", true, 2, 0},     {"mode=2", false, 0, 0},
        {"mode=1mV", false, 0, 0},         {"volts=1", false, 0, 0},          {"target", false, 0, 0},
        {"target=12x", false, 0, 0},       {"target=100mV", false, 0, 0},
    };
    for (const Case &c : cases) {
        std::string error;
        auto pair = boardctl::ParseFieldAssignment(fields, c.text, false, error);
        EXPECT_EQ(pair.has_value(), c.ok) << c.text << ": " << error;
        // A failed EXPECT does not stop the loop, so the pair is read only when there is one.
        if (pair && c.ok) {
            EXPECT_EQ(*pair, std::make_pair(c.key, c.index)) << c.text;
        }
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

// The range message names the values really accepted.
TEST(BoardctlFormat, VoltagesNeedAUnitOrAnIndex) {
    uint32_t list[22] = {0, 999, 0x08000000, 0, 0x00FFFC19, 1, 1999, 1, 0, 0x08000000, 750,
                         250, 1, 1671, 2, 0, 0x08000000, 0, 0, 1, 2, 0xFFFFFFFF};
    ITEM_STATUS st{};
    st.buffer = list;
    st.bufferSize = sizeof list;
    std::string error;
    // The range starts at 251 mV because index 0 is taken by none: 250 + 1 = 251 and 250 + 1670 =
    // 1920.
    EXPECT_FALSE(boardctl::ParseFieldAssignment(boardctl::ListFields(st), "target=249mV", false, error));
    EXPECT_EQ(error, "target takes none or 251 mV .. 1920 mV (#0 none, #1..#1670)");

    const ITEM_DESCRIPTOR dram{0x03020015, "DRAM Voltage", ITEM_FLAG_IMMEDIATE, 40, 0xFE0186A0, 500, 161, nullptr, 0, 0};
    const ITEM_DESCRIPTOR fixed{0x03020039, "PCH 1.8V", ITEM_FLAG_IMMEDIATE, 0, 0xFE02BF20, 10000, 4, nullptr, 0, 0};
    const ITEM_DESCRIPTOR offset{0x03020012, "Vcore", ITEM_FLAG_IMMEDIATE, 127, 0x00FFFD85, 5, 255, nullptr, 0, 0};
    // A voltage goes back to its index as (value - minimum) / step. For 1.35 V that is (135000 -
    // 100000) / 500 = 70, and for -25 mV it is (-25 + 635) / 5 = 122. 1.352 V is no whole step and
    // 0.9 V is under the minimum; both are refused, not rounded.
    struct Case {
        const ITEM_DESCRIPTOR *d;
        const char *text;
        bool ok;
        uint32_t index;
    } cases[] = {
        {&dram, "1.35V", true, 70},  {&dram, "1350mV", true, 70},   {&dram, "#70", true, 70},
        {&dram, "70", false, 0},     {&dram, "1.352V", false, 0},   {&dram, "0.9V", false, 0},
        {&dram, "#161", false, 0},   {&fixed, "1.9V", true, 1},     {&fixed, "2100mV", true, 3},
        {&fixed, "1", false, 0},     {&fixed, "1.85V", false, 0},   {&offset, "-25mV", true, 122},
        {&offset, "+635mV", true, 254}, {&offset, "0mV", true, 127},
    };
    for (const Case &c : cases) {
        auto index = boardctl::ParseVoltage(*c.d, c.text, false, error);
        EXPECT_EQ(index.has_value(), c.ok) << c.text << ": " << error;
        if (index && c.ok) EXPECT_EQ(*index, c.index) << c.text;
    }
    ASSERT_FALSE(boardctl::ParseVoltage(dram, "2V", false, error));
    EXPECT_EQ(error, "'2V' is not a value it takes; it takes 1.000 V .. 1.800 V in steps of 5 mV (#0..#160)");
    // The third argument is the force flag: it lets index 200 through although the last one is
    // 160.
    EXPECT_TRUE(boardctl::ParseVoltage(dram, "#200", true, error)) << "--force sends an index anyway";
}

// Items without a range take what their definition or their field gives a meaning to.
TEST(BoardctlFormat, ItemsWithoutARangeTakeWhatTheirFieldHolds) {
    // A count of 0 marks an item without a range.
    auto item = [](uint32_t id) { return ITEM_DESCRIPTOR{id, "I", 0, 0, 0, 0, 0, nullptr, 0, 0}; };
    // A fieldBytes of 0 means the width is not known, and one byte is assumed. 256 would turn into
    // 0 if it were cut to a byte, so it must be refused. For some items the width is not enough:
    // 254 fits a byte but is no C state, while 255 is accepted.
    struct Case {
        const char *name;
        ITEM_DESCRIPTOR d;
        uint32_t fieldBytes;
        std::vector<uint32_t> good, bad;
    } cases[] = {
        {"a byte field", item(0x0B070060), 1, {0, 255}, {256, 300, 0xFFFFFFFF}},
        {"a 2-byte field", item(0x0B070060), 2, {0, 0xFFFF}, {0x10000}},
        {"no field known: one byte", item(0x0B060001), 0, {255}, {256}},
        {"C states", item(0x0B070061), 1, {0, 1, 255}, {2, 44, 254, 300}},
        {"package C-state limit", item(0x0B070062), 1, {0, 6, 10, 255}, {11, 254, 0xFFFFFFFF}},
        {"watchdog count", item(0x11060007), 0, {0, 1, 255}, {256, 300}},
        {"power-save switch", item(0x0B060055), 0, {0, 1}, {2}},
    };
    for (const Case &c : cases) {
        const auto domain = boardctl::DomainOf(c.d, c.fieldBytes);
        ASSERT_TRUE(domain) << c.name;
        for (uint32_t v : c.good) EXPECT_TRUE(boardctl::InDomain(*domain, v)) << c.name << " " << v;
        for (uint32_t v : c.bad) EXPECT_FALSE(boardctl::InDomain(*domain, v)) << c.name << " " << v;
    }
    // A count of 2 gives the item a range, so it gets no domain even though a field width is
    // passed.
    EXPECT_FALSE(boardctl::DomainOf(ITEM_DESCRIPTOR{0x10080003, "F", 0, 0, 0, 0, 2, nullptr, 0, 0}, 1))
        << "an item with a range is checked against it";
    EXPECT_EQ(boardctl::DomainOf(item(0x0B070060), 1)->text, "0..255 (a byte field)");
    // The listing's RANGE column says what such an item takes; locked and read-only ones
    // take nothing.
    EXPECT_EQ(boardctl::RangeText(item(0x0B070062)), "0..10 (the deepest package C-state) or 255 (no limit)");
    EXPECT_EQ(boardctl::RangeText(item(0x0B070066)), "0..255 (a byte field)");
    EXPECT_EQ(boardctl::RangeText(item(0x04070078)), "-") << "a mode read from the settings, no set";
    EXPECT_EQ(boardctl::RangeText(ITEM_DESCRIPTOR{0x00060001, "Item flag", ITEM_FLAG_LOCKED, 0, 0, 0, 0, nullptr, 0, 0}), "-");
}

// What a firmware setting holds for a value, and back.
TEST(BoardctlFormat, SettingsHoldTheValueAsTheItemStoresIt) {
    using boardctl::StoreKind;
    // Adding one keeps 0 free to mean that nothing is stored, so index 0 is held as 1.
    EXPECT_EQ(boardctl::StoredFor(StoreKind::kValuePlusOne, 70), 71u) << "the voltages keep index + 1";
    EXPECT_EQ(boardctl::ValueOfStored(StoreKind::kValuePlusOne, 71), 70u);
    EXPECT_FALSE(boardctl::ValueOfStored(StoreKind::kValuePlusOne, 0)) << "0: nothing stored";
    EXPECT_EQ(boardctl::StoredFor(StoreKind::kLowNibble, 0x12), 2u) << "the turbo profile keeps the low nibble";
    EXPECT_EQ(boardctl::StoredFor(StoreKind::kBit0, 0), 1u) << "every setup-entry set requests it";
    // 0x41 has bits 0 and 6 set; only bit 0 is read back.
    EXPECT_EQ(boardctl::ValueOfStored(StoreKind::kBit0, 0x41), 1u) << "the firmware's other bits are not the request";
    EXPECT_EQ(boardctl::RuleOf(0x0B060024, false).live, boardctl::LiveKind::kFixed);
    EXPECT_EQ(boardctl::RuleOf(0x0B060024, false).fixedValue, 1u);
    EXPECT_EQ(boardctl::RuleOf(0x10080003, true).live, boardctl::LiveKind::kSetting) << "a plain setting";
    EXPECT_EQ(boardctl::RuleOf(0x03020012, true).store, StoreKind::kNone) << "the rail's link field is a mode byte";
    EXPECT_EQ(boardctl::RuleOf(0x06030012, false).live, boardctl::LiveKind::kReadOnly) << "a sensor";
    EXPECT_TRUE(boardctl::RuleOf(0x0E080024, true).appliesAlways) << "the duty control programs on every set";
}

// What a reset goes back to.
TEST(BoardctlFormat, ResetsGoBackToTheDescriptorsDefault) {
    // An empty index means there is no default to go back to. A voltage's default is an index, but
    // the frequency item's is the frequency: (30 - 25) / 5 = 1, while 31 is 6 above the minimum
    // and no whole step. A default of 0 counts for the option but not for the ratio or the VID
    // base, where index 0 is the lowest value. For the offset, -635 + 127 * 5 = 0.
    struct Case {
        const char *name;
        ITEM_DESCRIPTOR d;
        std::optional<uint32_t> index;
    } cases[] = {
        {"an option", ITEM_DESCRIPTOR{0x10080003, "F", 0, 0, 0, 0, 2, nullptr, 0, 0}, 0u},
        {"a voltage index", ITEM_DESCRIPTOR{0x03020015, "D", 0, 40, 0xFE0186A0, 500, 161, nullptr, 0, 0}, 40u},
        {"a default shown as the frequency", ITEM_DESCRIPTOR{0x0E010025, "F", 0, 30, 25, 5, 6, nullptr, 0, 0}, 1u},
        {"a frequency off the steps", ITEM_DESCRIPTOR{0x0E010025, "F", 0, 31, 25, 5, 6, nullptr, 0, 0}, std::nullopt},
        {"no range", ITEM_DESCRIPTOR{0x0B070061, "C", 0, 0, 0, 0, 0, nullptr, 0, 0}, std::nullopt},
        {"the cache ratio's lowest ratio", ITEM_DESCRIPTOR{0x030600FD, "R", 0, 0, 8, 1, 76, nullptr, 0, 0}, std::nullopt},
        {"a rail's VID base", ITEM_DESCRIPTOR{0x03020061, "G", 0, 0, 600, 5, 221, nullptr, 0, 0}, std::nullopt},
        {"a rail's zero offset", ITEM_DESCRIPTOR{0x03020061, "G", 0, 127, 0x00FFFD85, 5, 255, nullptr, 0, 0}, 127u},
    };
    for (const Case &c : cases) EXPECT_EQ(boardctl::DefaultIndex(c.d), c.index) << c.name;
}

TEST(BoardctlFormat, QuotesAtMostEightyCharacters) {
    EXPECT_EQ(boardctl::Quote(std::string(80, 'x')), "'" + std::string(80, 'x') + "'");
    EXPECT_EQ(boardctl::Quote(std::string(81, 'x')), "'" + std::string(80, 'x') + "...'");
    std::string e;
    // U+00E9 takes two bytes, so the string has 162 bytes and the 80 characters kept are its first
    // 160.
    for (int i = 0; i < 81; ++i) e += "\xC3\xA9";
    EXPECT_EQ(boardctl::Quote(e), "'" + e.substr(0, 160) + "...'") << "characters, not bytes";
    // Control characters become question marks, one for one.
    EXPECT_EQ(boardctl::Quote("a\nb\x1b"), "'a?b?'");
}

TEST(BoardctlFormat, RecognisesUtf8) {
    // Among the refused sequences, C0 AF would decode to U+002F, which fits in one byte, ED A0 80
    // to U+D800, and F4 90 80 80 to U+110000.
    struct Case {
        const char *text;
        bool utf8;
    } cases[] = {
        {"", true},
        {"Fast Boot", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"caf\xE9", false},           // Latin-1
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF\xFE", false},
    };
    for (const Case &c : cases) EXPECT_EQ(boardctl::IsUtf8(c.text), c.utf8) << c.text;
}

}  // namespace
