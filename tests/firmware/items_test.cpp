// The variable-backed items of groups 0x10 and 0x13 through the host's entry points, on
// the catalogue built against the simulated firmware; and one lighting request of the
// host (switch off) followed from end to end.
#include <cstring>

#include "fixture.h"
#include "itembridge/firmware/mailbox.h"
#include "itembridge/framework/item.h"
#include "sim/bounded_record.h"
#include "tests/framework/registered_items.h"

namespace {

constexpr uint32_t kLedS0 = 0x13060040, kLedS5 = 0x13060044;
constexpr uint32_t kEnterSetup = 0x10070002, kFastBoot = 0x10080003, kBootAfterG3 = 0x10080004;

class ItemsTest : public FirmwareTest {
protected:
    void Build() { ASSERT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE); }

    HOST_ITEM Host(uint32_t id) { return bktest::RegisteredItem(id); }
    ITEM_STATUS Get(uint32_t id, uint32_t preset = 0xDEAD) { return bktest::GetRegistered(id, preset); }
    ITEM_STATUS Set(uint32_t id, uint32_t value, uint32_t request = REQ_STORE) {
        return bktest::SetRegistered(id, value, request);
    }
    size_t RequestsAt(uint32_t offset, const std::u16string &name) const {
        size_t n = 0;
        for (const auto &r : fw->mailbox.Requests())
            if (r.offset == offset && r.name == name) ++n;
        return n;
    }
};

TEST_F(ItemsTest, GroupsRegisterInChainOrderWithTheirDescriptors) {
    Build();
    std::vector<uint32_t> ids;
    for (const bktest::Registration &r : bktest::Registrations())
        if ((r.descriptor.id >> 24) == 0x10 || (r.descriptor.id >> 24) == 0x13) ids.push_back(r.descriptor.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x100600A0, kEnterSetup, kFastBoot, kBootAfterG3, kLedS0, kLedS5}));

    ITEM_DESCRIPTOR d{};
    Host(kBootAfterG3).describe(&d);
    EXPECT_STREQ(d.name, "Boot mode afer G3");
    ASSERT_EQ(d.count, 2u);
    EXPECT_STREQ(d.optionNames[0], "Normal Boot");
    EXPECT_STREQ(d.optionNames[1], "Fast Boot");
    Host(kLedS5).describe(&d);
    EXPECT_STREQ(d.name, "RGB LED S5 Switch");
    EXPECT_EQ(d.defaultValue, 1u);
    EXPECT_EQ(d.step, 1u);
    EXPECT_EQ(d.count, 2u);
}

TEST_F(ItemsTest, LightingSwitchStateCodes) {
    struct Case {
        const char *name;
        uint8_t stored;
        bool getFirst;
        int32_t expectGet;  // -1: no get
        uint32_t setValue;
        uint8_t expectStored;
    };
    const Case cases[] = {
        {"on (2) reports 1, off writes 1", 2, true, 1, 0, 1},
        {"on (2), on writes 2", 2, true, 1, 1, 2},
        {"on with flag (0) reports 1, off writes 3", 0, true, 1, 0, 3},
        {"on with flag (0), on writes 0", 0, true, 1, 1, 0},
        {"off (1) reports 0, on writes 2", 1, true, 0, 1, 2},
        {"off with flag (3) reports 0, on writes 0", 3, true, 0, 1, 0},
        // Looks wrong (the stored flag 1 is lost) but is the item's contract: only a get decodes the flag.
        {"set before any get: flag taken as 0", 0, false, -1, 0, 1},
        {"value 5 writes 3", 2, true, 1, 5, 3},
        {"only the low byte counts: 0x100 is off", 2, true, 1, 0x100, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        fw->store.SetField("SetupLedData", 3, 1, c.stored);
        Build();
        if (c.getFirst) {
            ITEM_STATUS s = Get(kLedS0);
            EXPECT_EQ(s.code, STS_SUCCESS);
            EXPECT_EQ(static_cast<int32_t>(s.value), c.expectGet);
        }
        ITEM_STATUS s = Set(kLedS0, c.setValue, 0);
        EXPECT_EQ(s.code, STS_SUCCESS);
        EXPECT_EQ(fw->store.Field("SetupLedData", 3), c.expectStored);
        EXPECT_EQ(fw->store.Field("SetupLedData", 4), 2u) << "the S5 byte is untouched";
        EXPECT_EQ(*fw->tables.LockWord(), 0u) << "lock given back";
    }
}

// A mailbox read inside process attach looks risky, but lighting items take their state
// while the catalogue is built and never read the byte again.
TEST_F(ItemsTest, LightingReadsItsByteOnceWhileTheCatalogueIsBuilt) {
    Build();
    EXPECT_EQ(RequestsAt(4, u"SetupLedData"), 1u);
    fw->store.SetField("SetupLedData", 4, 1, 1);  // changed behind the item's back
    EXPECT_EQ(Get(kLedS5).value, 1u) << "reports the state read at construction";
    EXPECT_EQ(RequestsAt(4, u"SetupLedData"), 1u);
    // A set reports what it wrote from then on.
    Set(kLedS5, 0);
    EXPECT_EQ(Get(kLedS5).value, 0u);
}

TEST_F(ItemsTest, LightingSetWithoutTheLockGivesNoAnswer) {
    Build();
    ASSERT_TRUE(fw->lockParty.HoldFor(sim::GlobalLockParty::kForever));
    const uint64_t start = board.Clock().Now();
    ITEM_STATUS s = Set(kLedS0, 0);
    EXPECT_EQ(s.code, STS_NO_ANSWER);
    sim::ExpectWaitBound(board.Clock().Now() - start, 3000);
    EXPECT_EQ(fw->store.Field("SetupLedData", 3), 2u);
    EXPECT_EQ(Get(kLedS0).value, 1u) << "state unchanged";
}

// An item caches only what it read: a get whose mailbox mapping failed answers no value
// and caches nothing, and the next get reads the field.
TEST_F(ItemsTest, AFailedReadIsNotCached) {
    fw->store.SetField("Setup", 0x0CD6, 1, 1);
    fw->store.SetField("SetupLedData", 3, 1, 2);  // S0 state 2: switch on
    struct Case {
        const char *name;
        uint32_t id;
        uint32_t value;
        bool atBuild;  // the lighting items read their byte while the catalogue is built
    } cases[] = {{"boot option", kBootAfterG3, 1, false}, {"lighting switch", kLedS0, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        fw->store.SetField("Setup", 0x0CD6, 1, 1);
        fw->store.SetField("SetupLedData", 3, 1, 2);
        if (c.atBuild) board.FailMappingsInRange(sim::kMailboxBase, sim::kMailboxSize);
        Build();
        board.ClearFaults();
        if (!c.atBuild) board.FailMappingNumber(1);  // the block's write
        ITEM_STATUS g = Get(c.id);
        if (!c.atBuild) {
            EXPECT_EQ(g.code, STS_NOT_SUPPORT);
            EXPECT_EQ(g.value, 0xDEADu) << "no value made up";
            g = Get(c.id);
        }
        EXPECT_EQ(g.code & STS_SUCCESS, STS_SUCCESS);
        EXPECT_EQ(g.value, c.value) << "read again, not a cached 0";
    }
}

TEST_F(ItemsTest, BootOptionsAreSetupBytes) {
    fw->store.SetField("Setup", 0x0CD6, 1, 1);
    fw->store.SetField("Setup", 0x0001, 1, 0);
    Build();
    ITEM_STATUS s = Get(kBootAfterG3);
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(s.value, 1u);
    EXPECT_EQ(Get(kFastBoot).code, STS_SUCCESS | STS_IS_DEFAULT);
    EXPECT_EQ(RequestsAt(0x0CD6, u"Setup"), 1u);
    const auto &r = fw->mailbox.Requests().back();
    EXPECT_EQ(r.size, 1u);

    Get(kBootAfterG3);
    EXPECT_EQ(RequestsAt(0x0CD6, u"Setup"), 1u) << "second get served from the cache";

    EXPECT_EQ(Set(kBootAfterG3, 0, 0).code, STS_SUCCESS);
    EXPECT_EQ(fw->store.Field("Setup", 0x0CD6), 1u) << "no REQ_STORE: variable untouched";
    EXPECT_EQ(Set(kFastBoot, 1, REQ_STORE).code, STS_SUCCESS);
    EXPECT_EQ(fw->store.Field("Setup", 0x0001), 1u);
    EXPECT_EQ(Get(kFastBoot).value, 1u);
}

TEST_F(ItemsTest, EnterSetupRequestKeepsTheOtherBits) {
    fw->store.SetField("OsIndications", 0, 1, 0x40);
    Build();
    ITEM_STATUS g = Get(kEnterSetup, 0x1234);
    EXPECT_EQ(g.code, STS_NOT_IMPLEMENTED);
    EXPECT_EQ(g.value, 0x1234u);
    EXPECT_EQ(Set(kEnterSetup, 0, 0).code, STS_SUCCESS);
    EXPECT_EQ(fw->store.Field("OsIndications", 0, 1), 0x41u);
    EXPECT_EQ(fw->store.Field("OsIndications", 1, 1), 0u);
}

// The request bit is merged into the byte read: when that read fails nothing is written,
// since a 0 from it would clear the other request bits. The answer stays success.
TEST_F(ItemsTest, EnterSetupRequestWritesNothingWhenTheReadFails) {
    struct Case {
        const char *name;
        uint64_t failMapping;  // 1: the get's request, 2: its read-back
    };
    for (const Case &c : {Case{"request not written", 1}, Case{"answer not read back", 2}}) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        fw->store.SetField("OsIndications", 0, 1, 0x40);
        Build();
        HOST_ITEM h = Host(kEnterSetup);
        fw->mailbox.ClearRequests();
        board.FailMappingNumber(c.failMapping);
        ITEM_STATUS s{};
        s.request = REQ_STORE;
        h.set(&s);
        EXPECT_EQ(s.code, STS_SUCCESS);
        EXPECT_EQ(fw->store.Field("OsIndications", 0, 1), 0x40u);
        for (const auto &r : fw->mailbox.Requests()) EXPECT_NE(r.command, sim::MailboxFirmware::kCmdSet);
    }
}

// The firmware's record of the requests it served stays bounded over a long run (a
// benchmark's millions of sets); the latest requests are kept.
TEST_F(ItemsTest, TheRequestRecordOfALongRunStaysBounded) {
    Build();
    board.SetLogging(false);
    for (size_t i = 0; i <= sim::kRecordBound; ++i) ASSERT_EQ(Set(kFastBoot, i & 1).code, STS_SUCCESS);
    EXPECT_LE(fw->mailbox.Requests().size(), sim::kRecordBound);
    EXPECT_EQ(fw->mailbox.Requests().back().value, sim::kRecordBound & 1);
    EXPECT_EQ(fw->mailbox.Requests().back().command, sim::MailboxFirmware::kCmdSet);
}

// A firmware that stops answering leaves the block as it was sent: gets answer 0, sets
// change nothing, and nothing is left mapped or locked.
TEST_F(ItemsTest, FirmwareThatStopsAnswering) {
    fw->store.SetField("Setup", 0x0CD6, 1, 1);
    fw->store.SetField("OsIndications", 0, 1, 0x40);
    Build();
    fw->mailbox.SetAnswering(false);
    const auto before = fw->store.All();
    const size_t handled = fw->mailbox.Requests().size();

    EXPECT_EQ(Get(kBootAfterG3).value, 0u);
    EXPECT_EQ(Set(kFastBoot, 1).code, STS_SUCCESS);
    EXPECT_EQ(Set(kEnterSetup, 1).code, STS_SUCCESS);
    EXPECT_EQ(Set(kLedS0, 0).code, STS_SUCCESS);
    EXPECT_EQ(Get(kLedS5).value, 1u) << "state read while the firmware still answered";
    EXPECT_EQ(fw->store.All(), before);
    EXPECT_EQ(*fw->tables.LockWord(), 0u);
    EXPECT_EQ(fw->mailbox.Requests().size(), handled);
}

// A failed read is no value: without a mailbox nothing was read, so the items answer
// no value (and the host's word stays as it gave it), they do not make up 0.
TEST_F(ItemsTest, WithoutAMailboxItemsReportNoValue) {
    std::vector<uint8_t> aml = sim::StandardDsdtAml();
    for (size_t i = 0; i + 4 <= aml.size(); ++i)
        if (std::memcmp(&aml[i], "RAMB", 4) == 0) aml[i] = 'X';
    fw->tables.SetDsdt(aml);
    Build();
    for (uint32_t id : {kBootAfterG3, kLedS0}) {
        const ITEM_STATUS g = Get(id);
        EXPECT_EQ(g.code, STS_NOT_SUPPORT) << sim::Hex(id);
        EXPECT_EQ(g.value, 0xDEADu) << sim::Hex(id);
    }
    EXPECT_EQ(Set(kEnterSetup, 1).code, STS_SUCCESS);
    EXPECT_EQ(fw->store.Field("OsIndications", 0, 1), 0u);
    EXPECT_TRUE(fw->mailbox.Requests().empty());
}

// A hardware-reduced platform has no FACS, no DSDT behind the 32-bit pointer, no SMI
// port and no PM1 block, and maybe no RSDT: the plug-in loads all the same, variable
// items answer no value, lighting sets cannot take the lock, and neither physical 0 nor port 0
// is touched.
TEST_F(ItemsTest, HardwareReducedTables) {
    Build();
    // Without the firmware's variables every field reads 0: no E-cores, so the L2
    // voltage is not offered.
    const DWORD registered = ItemHost_Count() - 1;
    struct Case {
        const char *name;
        bool rsdt;
        bool service;
    };
    const Case cases[] = {
        {"RSDT and FADT, service", true, true},
        {"RSDT and FADT, no service", true, false},
        {"no RSDT, service", false, true},
        {"no RSDT, no service", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        fw->tables.InstallHardwareReduced(c.rsdt);
        board.Profile().firmwareTableService = c.service;
        fw->store.SetField("Setup", 0x0CD6, 1, 1);
        fw->store.SetField("OsIndications", 0, 1, 0x40);
        const auto store = fw->store.All();
        board.ClearCallLog();

        Build();
        const uint64_t start = board.Clock().Now();  // catalogue building waits on the CPU mailbox
        EXPECT_EQ(ItemHost_Count(), registered);
        ITEM_STATUS g = Get(kBootAfterG3);
        EXPECT_EQ(g.code, STS_NOT_SUPPORT) << "nothing read: no value";
        EXPECT_EQ(g.value, 0xDEADu);
        EXPECT_EQ(Set(kLedS0, 0).code, STS_NO_ANSWER);
        EXPECT_EQ(Set(kEnterSetup, 1).code, STS_SUCCESS);
        EXPECT_EQ(Set(kFastBoot, 1).code, STS_SUCCESS);

        EXPECT_EQ(fw->store.All(), store);
        EXPECT_TRUE(fw->mailbox.Requests().empty());
        EXPECT_EQ(board.Clock().Now(), start) << "no lock wait without a PM1 block";
        EXPECT_EQ(MappingsAtZero(), 0u);
        for (const auto &a : PortAccesses()) EXPECT_EQ(a.rfind(" 0x0/"), std::string::npos) << a;
        EXPECT_EQ(board.OpenMappings(), 0u);
    }
}

// The host switches "RGB LED S0 Switch" off: lock, mailbox block, SMI, release, code.
TEST_F(ItemsTest, LightingRequestEndToEnd) {
    Build();
    fw->mailbox.ClearRequests();
    board.ClearCallLog();
    const uint32_t lockBefore = *fw->tables.LockWord();
    const uint64_t start = board.Clock().Now();  // catalogue building waits on the CPU mailbox

    ITEM_STATUS s{};
    s.value = 0;
    Host(kLedS0).set(&s);

    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(fw->store.Field("SetupLedData", 3), 1u) << "state 1: off, second flag 0";

    ASSERT_EQ(fw->mailbox.Requests().size(), 1u);
    const auto &r = fw->mailbox.Requests()[0];
    std::array<uint8_t, 272> expected{};
    const uint8_t head[] = {
        0x03, 0x00, 0x00, 0x00,  // offset 3: the S0 byte
        0x01, 0x00, 0x00, 0x00,  // size 1
        0x01, 0x00, 0x00, 0x00,  // value: state code 1
        0x07, 0x00, 0x00, 0x80,  // command 0x80000007 (set)
        // GUID EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
        0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9,
        // "SetupLedData" in UTF-16
        'S', 0, 'e', 0, 't', 0, 'u', 0, 'p', 0, 'L', 0, 'e', 0, 'd', 0, 'D', 0, 'a', 0, 't', 0, 'a', 0,
    };
    std::memcpy(expected.data(), head, sizeof head);
    EXPECT_EQ(r.block, expected);

    // Lock word: free before, owned by us while the firmware ran the command, free after.
    EXPECT_EQ(lockBefore, 0u);
    EXPECT_EQ(r.lockWord, 2u);
    EXPECT_EQ(*fw->tables.LockWord(), 0u);

    // Port traffic: GBL_EN read at the PM1a event block, then the one SMI; no release
    // signalling since nobody waited.
    EXPECT_EQ(PortAccesses(), (std::vector<std::string>{"R 0x1800/4", "W 0xB2=0x90/1"}));
    EXPECT_EQ(board.Clock().Now(), start);
}

}  // namespace
