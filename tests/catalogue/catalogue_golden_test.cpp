// The whole catalogue on the simulated board: the registration and the trace of process
// attach against the reviewed golden file, the counts of items created, registered,
// internal and hidden, and which items other boards leave internal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "catalogue_text.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/module/entry.h"
#include "sim/firmware/firmware.h"
#include "sim/testing.h"
#include "tests/framework/registered_items.h"
#include "tools/itemhost/itemhost_api.h"

namespace {

// Runs the module's process attach on simulated boards and checks which items come out of it. The
// first test turns the attach trace, the host's registrations and a set of counts into text and
// compares them with the golden file's sections. The second builds the catalogue once per board
// variant and compares the items left internal with those of the default board. Both go through
// Build, which prepares the board, attaches and returns the trace, from which Internal picks out
// identifiers. The module and the item host keep state between builds, so it has to be cleared
// before each attach.
class WholeCatalogue : public sim::BoardTest {
protected:
    // Clearing at both ends keeps registrations of earlier tests out of this one and its own out
    // of later ones.
    WholeCatalogue() { Forget(); }
    ~WholeCatalogue() override { Forget(); }

    // Builds the catalogue on a board with this profile; `seed` runs on the fresh board
    // first. Returns the trace of process attach.
    std::vector<std::string> Build(const sim::BoardProfile &profile, const std::function<void()> &seed) {
        // The order matters: the seed must write to the new board, not the one being replaced, and
        // must do so before attach reads the settings. Debug output is cleared last, so the trace
        // holds nothing from the setup.
        Rebuild(profile);
        Forget();
        seed();
        board.ClearDebugOutput();
        // An EXPECT, because a fatal assertion needs a function that returns void.
        EXPECT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE);
        std::vector<std::string> trace = board.DebugOutput();
        board.ClearDebugOutput();
        return trace;
    }

    static std::string RegisteredText() {
        std::string s;
        // Registration order is kept, so a change of order alone fails the comparison.
        for (const bktest::Registration &r : bktest::Registrations()) s += bktest::DescriptorText(r.descriptor);
        return s;
    }

    // Items the links left internal, from their trace lines.
    static std::set<uint32_t> Internal(const std::vector<std::string> &trace) {
        std::set<uint32_t> ids;
        for (const std::string &line : trace) {
            unsigned id = 0;
            // The result is 1 when the fixed words match and a hex number follows, so other trace
            // lines are skipped. A line ending in 03020012 adds 0x03020012; a repeated identifier
            // counts once.
            if (std::sscanf(line.c_str(), "register internal item %08X", &id) == 1) ids.insert(id);
        }
        return ids;
    }

    // Registration leaves traces on two sides, in the module and in the host, so both are reset
    // together.
    static void Forget() {
        ItemBridgeResetForTests();
        ItemHost_Reset();
    }
};

TEST_F(WholeCatalogue, DefaultBoardMatchesTheReviewedGoldenFile) {
    const std::vector<std::string> trace = Build(sim::BoardProfile{}, [] {});

    uint32_t links = 0, hiddenLinks = 0, created = 0, hiddenCreated = 0;
    // Walks the links rather than the table, so items the board did not create are counted too. A
    // null table entry marks those. The table must still hold the build made above, so nothing may
    // reset it before this loop ends.
    for (const ItemChain *chain : kItemChains) {
        for (uint32_t i = 0; i < chain->count; ++i) {
            const ItemLink &l = chain->links[i];
            ++links;
            hiddenLinks += l.hidden;
            const bool made = ItemTable::At(l.tableIndex) != nullptr;
            created += made;
            hiddenCreated += made && l.hidden;
        }
    }
    char counts[160];
    // This text is compared character by character with the golden section, so a change of wording
    // or spacing here needs the same change there.
    std::snprintf(counts, sizeof counts,
                  "links %u, registered-form %u, hidden %u\ncreated %u, registered %u, internal %u, hidden %u\n", links,
                  links - hiddenLinks, hiddenLinks, created, ItemHost_Count(),
                  static_cast<unsigned>(Internal(trace).size()), hiddenCreated);

    const std::vector<std::pair<std::string, std::string>> actual = {
        {bktest::kTraceSection, bktest::TraceText(trace)},
        {bktest::kRegisteredSection, RegisteredText()},
        {bktest::kCountsSection, counts},
    };
    const std::map<std::string, std::string> golden = bktest::GoldenSections(BK_GOLDEN_FILE);
    bool same = true;
    for (const auto &[name, text] : actual) {
        // A missing section is replaced by a text that no actual section equals, so it shows up as
        // a difference instead of being passed over.
        const auto g = golden.find(name);
        const std::string expected = g != golden.end() ? g->second : "(no such section)\n";
        // Not fatal, so the remaining sections are still compared and the file below gets written.
        EXPECT_EQ(text, expected) << "section \"" << name << "\"";
        same = same && text == expected;
    }
    if (!same) {
        // The whole actual text beside the build, for review against the golden file.
        std::ofstream out("default_board.actual");
        // Uses the same heading form that GoldenSections reads, so the output can be set directly
        // against the golden file.
        for (const auto &[name, text] : actual) out << "# " << name << "\n" << text;
        ADD_FAILURE() << "actual catalogue written to default_board.actual for review";
    }
    // Holds apart from the golden file: accepting a new golden text cannot hide an item that was
    // not created.
    EXPECT_EQ(created, catalogue::kSize);
}

// What other boards leave internal, compared with the default board.
TEST_F(WholeCatalogue, OtherBoardsMakeExactlyTheirItemsInternal) {
    constexpr uint32_t kGtRatio = 0x03010060, kGtVoltage = 0x03020061, kRing = 0x030600FD, kL2Voltage = 0x030D0023,
                       kAdaptiveCoreVoltage = 0x030D0012, kRegulatorCoreVoltage = 0x03020012,
                       kTurboProfile = 0x0B060024, kCustomRatio = 0x09060001;
    // These five turn internal together, both without a graphics device and with a disabled one.
    const std::vector<uint32_t> kGtRail = {0x0E08002A, 0x0E08002B, 0x0E070072, 0x0E010075, 0x0E080076};
    // The default board leaves the regulator core voltage internal (core-voltage mode 0).
    const std::set<uint32_t> base = Internal(Build(sim::BoardProfile{}, [] {}));
    // The expectations below are all derived from this set, so its content is pinned first.
    EXPECT_EQ(base, std::set<uint32_t>{kRegulatorCoreVoltage});

    struct Case {
        const char *name;
        std::function<void(sim::BoardProfile &)> profile;
        int coreVoltageMode;  // overclocking settings byte 239; -1: the default
        std::vector<uint32_t> alsoInternal;
        std::vector<uint32_t> noLongerInternal;
    };
    // Takes its list by value and appends the five rail items: an empty list gives five
    // identifiers, a list of three gives eight.
    auto rail = [&](std::vector<uint32_t> more) {
        more.insert(more.end(), kGtRail.begin(), kGtRail.end());
        return more;
    };
    auto same = [](sim::BoardProfile &) {};
    // Rows list differences from the default board, not whole sets. A disabled graphics device
    // costs the rail items alone; an absent one also costs the ratio, the voltage and the turbo
    // profile.
    const Case cases[] = {
        {"no graphics device",
         [](sim::BoardProfile &p) {
             p.igdPresent = false;
             p.igdEnabled = false;
         },
         -1, rail({kGtRatio, kGtVoltage, kTurboProfile}), {}},
        {"graphics present but disabled", [](sim::BoardProfile &p) { p.igdEnabled = false; }, -1, rail({}), {}},
        {"no graphics ratio overclocking", [](sim::BoardProfile &p) { p.gtOcSupported = false; }, -1, {kTurboProfile},
         {}},
        {"no E-cores", [](sim::BoardProfile &p) { p.eCores = 0; }, -1, {kL2Voltage}, {}},
        {"core-voltage mode 0", same, 0, {}, {}},
        {"core-voltage mode 1", same, 1, {kAdaptiveCoreVoltage}, {kRegulatorCoreVoltage}},
        {"core-voltage mode 3", same, 3, {}, {}},
        {"no programmable turbo ratio limits", [](sim::BoardProfile &p) { p.ratioLimitsProgrammable = false; }, -1,
         {kCustomRatio}, {}},
        {"no ring ratio overclocking", [](sim::BoardProfile &p) { p.ringOcSupported = false; }, -1, {kRing}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new default profile per case, so one case's changes do not carry over into the next.
        sim::BoardProfile p;
        c.profile(p);
        const std::set<uint32_t> got = Internal(Build(p, [&] {
            // A negative mode leaves the byte as the fresh board has it. The lookup happens inside
            // the seed because the models must be those of the rebuilt board.
            if (c.coreVoltageMode >= 0)
                board.Find<sim::FirmwareModels>()->store.SetField("VARSTORE_OCMR_SETTINGS_NAME", 239, 1,
                                                                   static_cast<uint32_t>(c.coreVoltageMode));
        }));
        // For core-voltage mode 1 the base {0x03020012} gains 0x030D0012 and loses 0x03020012,
        // which leaves {0x030D0012}. The sets must be equal, so an unexpected internal item fails
        // as well as a missing one.
        std::set<uint32_t> expected = base;
        for (uint32_t id : c.alsoInternal) expected.insert(id);
        for (uint32_t id : c.noLongerInternal) expected.erase(id);
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
