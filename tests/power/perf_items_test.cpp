// Groups 0x09 and 0x0B through the host's entry points against the simulated firmware:
// which items are offered, the overclocking mode and customised-ratio bytes, the turbo
// profile's two hidden bytes, the in-memory performance level and the power-save switch
// over sixteen setup fields.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "itembridge/framework/item_table.h"
#include "itembridge/groups/group_context.h"
#include "power_fixture.h"
#include "sim/devices/processor.h"

namespace {

// The top byte of an identifier is its item group: 0x09060001 belongs to group 0x09, and that byte
// is what RegisteredOfGroup takes.
constexpr uint32_t kCustomRatio = 0x09060001, kOcMode = 0x09080000;
constexpr uint32_t kPerformance = 0x0B060001, kTurboProfile = 0x0B060024, kPowerSave = 0x0B060055;
constexpr uint32_t kCStates = 0x0B070061, kPackageLimit = 0x0B070062;
// An item of group 0x03, needed here because the overclocking mode's get depends on the
// core-voltage mode as well as on its own stored byte.
constexpr uint32_t kCoreVoltageMode = 0x03FF0090;

// The fields of group 0x0B's setup items, in chain order (identifier 0x0B070060 + n for
// the first ten, 0x0B070070 + n for the hot-plug rows).
struct SetupField {
    uint32_t id;
    const char *variable;
    uint32_t offset;
};
// Row order matters: the power-save set test matches its expected bytes to these rows by index, so
// a row added or moved here shifts every expectation list there. Rows 1 and 2 are the C-state and
// package-limit fields that decide what the power-save switch reads.
const SetupField kSetupFields[] = {
    {0x0B070060, "CpuSetup", 0x0A},  {0x0B070061, "CpuSetup", 0x15},  {0x0B070062, "CpuSetup", 0x4C},
    {0x0B070063, "Setup", 0x51},     {0x0B070064, "Setup", 0x52},     {0x0B070065, "PchSetup", 0x518},
    {0x0B070066, "PchSetup", 0x11C}, {0x0B070067, "SaSetup", 0xAE},   {0x0B070068, "SaSetup", 0xAD},
    {0x0B070069, "SaSetup", 0x49},   {0x0B070070, "PchSetup", 0x53},  {0x0B070071, "PchSetup", 0x54},
    {0x0B070072, "PchSetup", 0x55},  {0x0B070073, "PchSetup", 0x56},  {0x0B070074, "PchSetup", 0x57},
    {0x0B070075, "PchSetup", 0x58},
};

class PerfItems : public PowerItemsTest {
protected:
    // A board whose graphics domain offers ratio overclocking or not: group 0x03's
    // graphics ratio item leaves the shared byte that decides the turbo profile.
    static sim::BoardProfile GraphicsRatio(bool overclockable) {
        sim::BoardProfile p;
        // This has to be in the profile before Build, because the catalogue is built there and the
        // choice between offered and internal items is made at that time.
        p.gtOcSupported = overclockable;
        return p;
    }
};

// ---- which items are offered ----------------------------------------------------------

TEST_F(PerfItems, RegistrationFollowsTheProcessorAndTheGraphicsRatio) {
    // Listed in registration order, since the comparison below is of whole vectors. The turbo
    // profile must stay at index 2, where it is erased by position for boards that do not offer
    // it.
    const std::vector<uint32_t> group0B = {0x0B0600A0, kPerformance, kTurboProfile, 0x0B070060, 0x0B070061,
                                           0x0B070062, 0x0B070063,   0x0B070064,    0x0B070065, 0x0B070066,
                                           0x0B070067, 0x0B070068,   0x0B070069,    0x0B070070, 0x0B070071,
                                           0x0B070072, 0x0B070073,   0x0B070074,    0x0B070075, kPowerSave};
    struct Case {
        const char *name;
        bool ratioLimitsProgrammable;  // MSR 0xCE bit 28
        bool hasPlatformInfo;  // MSR 0xCE present
        bool gtOverclockable;
        // The two expectations are independent: the custom ratio needs MSR 0xCE to be present with
        // bit 28 set, while the turbo profile follows only the graphics ratio.
        bool customRatio, turboProfile;  // registered?
    };
    const Case cases[] = {
        {"everything offered", true, true, true, true, true},
        {"no graphics ratio overclocking", true, true, false, true, false},
        {"no programmable turbo ratio limits", false, true, true, false, true},
        {"platform information faults", true, false, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::BoardProfile profile = GraphicsRatio(c.gtOverclockable);
        profile.ratioLimitsProgrammable = c.ratioLimitsProgrammable;
        // Takes the register off the simulated processor, so reading it faults. The last case
        // keeps ratioLimitsProgrammable true, which shows that the fault alone is enough to keep
        // the custom ratio internal.
        if (!c.hasPlatformInfo) std::erase(profile.msrs, sim::kMsrPlatformInfo);
        Build(profile, [] {});
        // The shared byte has the opposite sense to the profile flag: 1 means the graphics ratio
        // cannot be overclocked, and the turbo profile is then internal.
        EXPECT_EQ(ItemBridgeGroupContext().gtRatioLocked, c.gtOverclockable ? 0 : 1);
        std::vector<uint32_t> group09 = {0x090600A0, kOcMode};
        // Index 1 puts the custom ratio between 0x090600A0 and the overclocking mode, its place in
        // registration order.
        if (c.customRatio) group09.insert(group09.begin() + 1, kCustomRatio);
        EXPECT_EQ(RegisteredOfGroup(0x09), group09);
        std::vector<uint32_t> expected0B = group0B;
        if (!c.turboProfile) expected0B.erase(expected0B.begin() + 2);
        EXPECT_EQ(RegisteredOfGroup(0x0B), expected0B);

        // Internal items still exist for their siblings and trace as internal.
        EXPECT_NE(ItemTable::Find(kCustomRatio), nullptr);
        EXPECT_NE(ItemTable::Find(kTurboProfile), nullptr);
        // Kept in a local because Trace() empties the debug output; a second call would find none
        // of the construction lines searched for below.
        const std::vector<std::string> t = Trace();
        auto has = [&](const std::string &line) { return std::find(t.begin(), t.end(), line) != t.end(); };
        // Expected in all four cases: the item is constructed whether or not it is offered, and
        // only its registration differs.
        EXPECT_TRUE(has("C_TURBO_PROFILE::C_TURBO_PROFILE\r\n"));
        EXPECT_EQ(has("register internal item 0B060024\r\n"), !c.turboProfile);
        EXPECT_EQ(has("register internal item 09060001\r\n"), !c.customRatio);
        // The or inside EXPECT_FALSE means that neither line may appear.
        EXPECT_FALSE(has("register item 0B24FF00\r\n") || has("to initialize item 0B24FF16\r\n"))
            << "hidden items are not traced";
    }
}

TEST_F(PerfItems, DescriptorsAsTheHostSeesThem) {
    Build();
    ITEM_DESCRIPTOR d = Describe(0x090600A0);
    EXPECT_EQ(d.flags, ITEM_FLAG_LOCKED);
    EXPECT_EQ(d.defaultValue, 1u);
    EXPECT_EQ(Describe(0x0B0600A0).defaultValue, 3u);

    d = Describe(kOcMode);
    EXPECT_STREQ(d.name, "Zento Overclocking");
    // An assertion, so that the loop below does not go on to six option names when the item
    // reports another count.
    ASSERT_EQ(d.count, 6u);
    // The index is the value of the option, so the gaps at 2 and 4 have to stay: Profile is mode 3
    // and Memory EPP is mode 5, the same numbers the mode test stores.
    const char *const labels[] = {"Auto", "Manual", nullptr, "Profile", nullptr, "Memory EPP"};
    for (int i = 0; i < 6; ++i) {
        if (labels[i] == nullptr)
            EXPECT_EQ(d.optionNames[i], nullptr) << "option " << i << " is not offered";
        else
            EXPECT_STREQ(d.optionNames[i], labels[i]);
    }
    d = Describe(kCustomRatio);
    EXPECT_EQ(d.flags, ITEM_FLAG_LOCKED);
    EXPECT_EQ(d.count, 4u);
    d = Describe(kTurboProfile);
    EXPECT_EQ(d.step, 1u);
    EXPECT_EQ(d.count, 3u);
    EXPECT_EQ(Describe(kPowerSave).flags, ITEM_FLAG_IMMEDIATE);
    EXPECT_EQ(Describe(kPerformance).flags, ITEM_FLAG_IMMEDIATE);
    d = Describe(0x0B070069);
    EXPECT_STREQ(d.name, "PEG - ASPM");
    // Or-ing the three fields gives 0 only when each of them is 0.
    EXPECT_EQ(d.flags | d.count | d.step, 0u) << "setup items carry only identifier and name";
}

// ---- group 0x09 ---------------------------------------------------------------------------

TEST_F(PerfItems, CustomizedRatioAlwaysAnswersTwo) {
    struct Case {
        const char *name;
        // Byte 0x35 of the settings variable before the set, written by the seed so that it is in
        // place when the catalogue is built.
        uint8_t stored;
        uint32_t setValue, request;
        uint8_t expectStored;
    };
    // The answer of 2 holds before and after the set in every row, so only the stored byte and the
    // write count tell the rows apart.
    const Case cases[] = {
        {"0xFF is taken as no change", 1, 0xFF, REQ_STORE, 1},
        {"stored with REQ_STORE", 1, 3, REQ_STORE, 3},
        {"nothing without REQ_STORE", 1, 3, 0, 1},
        {"a stored 0xFF still reads 2", 0xFF, 0, REQ_STORE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Build points fw at the new board's firmware before it runs the seed, so the lambda
        // writes to the fresh store and not to that of the previous case.
        Build(sim::BoardProfile{}, [&] { fw->store.SetField(kOcmr, 0x35, 1, c.stored); });
        ITEM_STATUS s = Get(kCustomRatio);
        EXPECT_EQ(s.code, STS_SUCCESS);
        EXPECT_EQ(s.value, 2u);
        // Drops the requests made by the build and the first get, so that VariableWrites counts
        // the set alone.
        fw->mailbox.ClearRequests();
        EXPECT_EQ(Set(kCustomRatio, c.setValue, c.request).code, STS_SUCCESS);
        EXPECT_EQ(fw->store.Field(kOcmr, 0x35), c.expectStored);
        // A set that changes the byte costs exactly one write, as from 1 to 3; one that is
        // ignored, such as 0xFF, must not write the old value back.
        EXPECT_EQ(VariableWrites(), c.expectStored != c.stored ? 1u : 0u);
        EXPECT_EQ(Get(kCustomRatio).value, 2u);
    }
}

TEST_F(PerfItems, OverclockingModeReadsManualWhenTheCoreVoltageIsNotAutomatic) {
    struct Case {
        const char *name;
        uint8_t mode, coreVoltageMode;
        uint32_t expect;
    };
    // Any core-voltage mode other than 0 makes the get answer 1: stored mode 3 reads 3 with
    // voltage mode 0 but 1 with voltage mode 2. The stored byte itself is not what changes.
    const Case cases[] = {
        {"profile, core voltage automatic", 3, 0, 3},
        {"profile, core voltage mode 2", 3, 2, 1},
        {"memory EPP, core voltage mode 1", 5, 1, 1},
        {"auto, core voltage automatic: no default marker", 0, 0, 0},
        {"manual stays manual", 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build(sim::BoardProfile{}, [&] {
            fw->store.SetField(kOcmr, 0, 1, c.mode);
            fw->store.SetField(kOcmr, 239, 1, c.coreVoltageMode);  // group 0x03's item 0x03FF0090
        });
        // The mode's answer rests on this sibling, so the case stops here if the catalogue has not
        // built it.
        ASSERT_NE(ItemTable::Find(kCoreVoltageMode), nullptr);
        ITEM_STATUS s = Get(kOcMode);
        EXPECT_EQ(s.code, STS_SUCCESS) << "never the default marker";
        EXPECT_EQ(s.value, c.expect);
    }
    // A set stores the choice itself, whatever the core-voltage mode.
    EXPECT_EQ(Set(kOcMode, 3).code, STS_SUCCESS);
    // Runs on the board left by the last case, whose stored mode was 1, so a 3 here can only come
    // from this set.
    EXPECT_EQ(fw->store.Field(kOcmr, 0), 3u);
}

// ---- group 0x0B ---------------------------------------------------------------------------

TEST_F(PerfItems, TurboProfileWritesTheProfileAndWhetherItIsProfileZero) {
    struct Case {
        const char *name;
        uint32_t value, request;
        // Byte 0x30 takes the value's low four bits and byte 0x31 is 1 only when they are zero:
        // 0x12 gives 2 and 0, while 0 gives 0 and 1.
        uint8_t expect30, expect31;
        // After a store the record holds the same flag as byte 0x31, not the profile: setting 2
        // hands back 0 and setting 0 hands back 1. Without REQ_STORE the value passed in comes
        // back unchanged.
        uint32_t valueAfter;  // what the caller's record holds afterwards
    };
    const Case cases[] = {
        {"profile 2", 2, REQ_STORE, 2, 0, 0},
        {"profile 0", 0, REQ_STORE, 0, 1, 1},
        {"only the low four bits", 0x12, REQ_STORE | REQ_APPLY, 2, 0, 0},
        {"without REQ_STORE nothing", 2, REQ_APPLY, 7, 7, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build(sim::BoardProfile{}, [&] {
            // No storing case expects 7 in either byte, so a 7 afterwards means that the byte was
            // left alone.
            fw->store.SetField(kOcmr, 0x30, 1, 7);
            fw->store.SetField(kOcmr, 0x31, 1, 7);
        });
        // Discards the trace of the build, because the set's output is compared as a whole below.
        Trace();
        ITEM_STATUS s = Set(kTurboProfile, c.value, c.request);
        EXPECT_EQ(s.code, STS_SUCCESS);
        EXPECT_EQ(s.value, c.valueAfter);
        EXPECT_EQ(fw->store.Field(kOcmr, 0x30), c.expect30);
        EXPECT_EQ(fw->store.Field(kOcmr, 0x31), c.expect31);
        // The closing line is traced in every case, including the one without REQ_STORE, so it is
        // no sign that the bytes were written.
        EXPECT_EQ(Trace(),
                  (std::vector<std::string>{"C_TURBO_PROFILE::SetItem\r\n", "apply TURBO_PROFILE_SETTINGS Done\r\n"}));
        s = Get(kTurboProfile);
        EXPECT_EQ(s.code, STS_SUCCESS);
        EXPECT_EQ(s.value, 1u) << "the get answers 1 whatever was stored";
        EXPECT_EQ(Trace(), std::vector<std::string>{"C_TURBO_PROFILE::GetItem\r\n"});
    }
}

TEST_F(PerfItems, SystemPerformanceLivesInMemoryOnly) {
    Build();
    EXPECT_EQ(Get(kPerformance).value, 0u);
    fw->mailbox.ClearRequests();
    EXPECT_EQ(Set(kPerformance, 0x105, 0).code, STS_SUCCESS) << "stored whatever the request bits";
    ITEM_STATUS s = Get(kPerformance);
    EXPECT_EQ(s.code, STS_SUCCESS) << "no default marker";
    // 0x105 comes back as 5: the bit above the low byte is dropped.
    EXPECT_EQ(s.value, 5u);
    // Covers the set and the get together, as the requests were last cleared before both.
    EXPECT_TRUE(fw->mailbox.Requests().empty());
    Build();  // loaded again
    // Building the catalogue again starts the level at 0, so the 5 does not survive a reload.
    EXPECT_EQ(Get(kPerformance).value, 0u);
}

TEST_F(PerfItems, PowerSaveReadsOnOnlyForCStatesOnAndTheDeepestPackageLimit) {
    struct Case {
        uint8_t cStates, limit;
        uint32_t expect;
    };
    // Both fields must match exactly. Limit 7 rules out an at-least-6 comparison, and C states at
    // 0xFF rule out taking any non-zero byte as on.
    const Case cases[] = {{1, 6, 1}, {1, 0xFF, 0}, {0, 6, 0}, {0xFF, 6, 0}, {1, 7, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "C states " << int(c.cStates) << ", limit " << int(c.limit));
        Build(sim::BoardProfile{}, [&] {
            fw->store.SetField("CpuSetup", 0x15, 1, c.cStates);
            fw->store.SetField("CpuSetup", 0x4C, 1, c.limit);
        });
        Trace();
        ITEM_STATUS s = Get(kPowerSave);
        EXPECT_EQ(s.code, STS_SUCCESS);
        EXPECT_EQ(s.value, c.expect);
        char line[64];
        // The line reports the package limit and not the on or off answer: limit 6 prints as 0x6
        // even where the switch reads 0.
        std::snprintf(line, sizeof line, "C_POWER_SAVE_C_STATE get =0x%X\r\n", c.limit);
        EXPECT_EQ(Trace(), std::vector<std::string>{line});
    }
}

TEST_F(PerfItems, PowerSaveSetWritesTheTableThroughTheSiblings) {
    struct Case {
        const char *name;
        uint32_t value;
        uint32_t request;  // of the caller's record: not looked at
        std::vector<uint8_t> expect;  // per kSetupFields row; 0xEE: left alone
    };
    // 0x100 has a zero low byte, so it would count as off if the value were cut to a byte. The off
    // row leaves index 9, SaSetup 0x49, untouched, while on writes 3 there.
    const Case cases[] = {
        {"on", 1, 0, {1, 1, 6, 1, 1, 2, 3, 2, 2, 3, 0, 0, 0, 0, 0, 0}},
        {"any other value is on", 0x100, REQ_STORE, {1, 1, 6, 1, 1, 2, 3, 2, 2, 3, 0, 0, 0, 0, 0, 0}},
        {"off leaves PEG ASPM", 0, REQ_STORE, {1, 0xFF, 0xFF, 1, 0, 0, 4, 0, 0, 0xEE, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build(sim::BoardProfile{}, [&] {
            // 0xEE appears in the expectations only as the mark for a field left alone, so any
            // field the set writes is bound to differ from its seed.
            for (const SetupField &f : kSetupFields) fw->store.SetField(f.variable, f.offset, 1, 0xEE);
        });
        Trace();
        fw->mailbox.ClearRequests();
        ITEM_STATUS s = Set(kPowerSave, c.value, c.request);
        EXPECT_EQ(s.code, STS_SUCCESS);
        size_t written = 0;
        for (size_t i = 0; i < std::size(kSetupFields); ++i) {
            const SetupField &f = kSetupFields[i];
            EXPECT_EQ(fw->store.Field(f.variable, f.offset), c.expect[i]) << sim::Hex(f.id);
            // Adds 1 for each row that is written: 16 for on, 15 for off.
            written += c.expect[i] != 0xEE;
        }
        EXPECT_EQ(VariableWrites(), written) << "one write per row, nothing read";
        // All requests, not only writes, must equal the row count; together with the line above
        // this shows that the set made no reads.
        EXPECT_EQ(fw->mailbox.Requests().size(), written);
        char line[64];
        std::snprintf(line, sizeof line, "C_POWER_SAVE_C_STATE set =%d\r\n", static_cast<int>(c.value));
        // Only the first line is checked, so the siblings may add their own after it. The value is
        // printed in decimal: 0x100 appears as 256.
        EXPECT_EQ(Trace().front(), line);

        // The writes went through the siblings' own sets: their caches follow, and the
        // switch reads its new state without asking the firmware.
        fw->mailbox.ClearRequests();
        EXPECT_EQ(Get(kCStates).value, c.expect[1]);
        EXPECT_EQ(Get(kPackageLimit).value, c.expect[2]);
        // Follows from the two siblings above: on leaves them at 1 and 6, which reads as on, and
        // off leaves both at 0xFF, which reads as off.
        EXPECT_EQ(Get(kPowerSave).value, c.value != 0 ? 1u : 0u);
        EXPECT_TRUE(fw->mailbox.Requests().empty());
    }
}

// Variable writes report nothing back: with the firmware silent the switch still answers
// success, and the siblings report what they were told to store.
TEST_F(PerfItems, PowerSaveSetAnswersSuccessWhenTheFirmwareIsSilent) {
    Build();
    // Taken from the store itself, so the test does not depend on the board's default for this
    // field.
    const uint32_t before = fw->store.Field("CpuSetup", 0x4C);
    // Silenced only after Build, so the catalogue is built with a firmware that answers and only
    // the set meets the silence.
    fw->mailbox.SetAnswering(false);
    EXPECT_EQ(Set(kPowerSave, 1, 0).code, STS_SUCCESS);
    EXPECT_EQ(fw->store.Field("CpuSetup", 0x4C), before);
    // The 6 is the limit the switch handed to its sibling, answered from that item's cache
    // although the store still holds its earlier byte.
    EXPECT_EQ(Get(kPackageLimit).value, 6u);
}

}  // namespace
