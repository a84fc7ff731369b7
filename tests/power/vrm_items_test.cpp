// Group 0x0E through the host's entry points, against the regulator controller's
// register file on the simulated SMBus: seeds from the overclocking settings, sets as
// register contents, gets that read back or answer the remembered index, and the
// lock, semaphore and transaction failures.
#include <algorithm>
#include <functional>

#include "itembridge/groups/group_context.h"
#include "power_fixture.h"
#include "sim/devices/voltage_regulators.h"

namespace {

constexpr uint32_t kLoadLine = 0x0E080020, kCurrent = 0x0E080021, kFreqMode = 0x0E070022, kFreq = 0x0E010025,
                   kDuty = 0x0E080024, kPhase = 0x0E080026, kGtLoadLine = 0x0E08002A, kGtCurrent = 0x0E08002B,
                   kGtFreqMode = 0x0E070072, kGtFreq = 0x0E010075, kGtPhase = 0x0E080076;
// Registration order, with the five graphics items last. The test for disabled graphics cuts the
// list after the first seven, so a new item has to go into the right part.
const std::vector<uint32_t> kGroup = {0x0E0600A0, kLoadLine,   kCurrent,   kFreqMode,   kFreq,   kDuty,
                                      kPhase,     kGtLoadLine, kGtCurrent, kGtFreqMode, kGtFreq, kGtPhase};

using Regs = std::vector<std::pair<uint8_t, uint8_t>>;  // register, value

class VrmItems : public PowerItemsTest {
protected:
    // The integrated graphics as the board has it, and the shared byte as group 0x03's
    // graphics probe leaves it.
    static sim::BoardProfile Graphics(bool enabled) {
        sim::BoardProfile p;
        p.igdEnabled = enabled;
        return p;
    }
    void Build(bool graphics = true, std::function<void()> seed = [] {}) {
        PowerItemsTest::Build(Graphics(graphics), [&] {
            ItemBridgeGroupContext().IGD_OR_OGD = graphics ? 1 : 0;
            seed();
        });
        smb = board.Find<sim::SmbusModels>();
        ASSERT_NE(smb, nullptr);
        smb->vr.ClearWrites();
        smb->controller.ClearHistory();
        Trace();
    }
    void SetRegs(const Regs &regs) {
        for (auto [r, v] : regs) smb->vr.SetReg(r, v);
        smb->vr.ClearWrites();
        smb->controller.ClearHistory();
    }
    uint32_t LockWord() const { return *fw->tables.LockWord(); }

    sim::SmbusModels *smb = nullptr;
};

// ---- construction ---------------------------------------------------------------------

TEST_F(VrmItems, GraphicsRailItemsAreInternalWithoutIntegratedGraphics) {
    for (bool graphics : {true, false}) {
        SCOPED_TRACE(graphics ? "graphics enabled" : "graphics disabled");
        PowerItemsTest::Build(Graphics(graphics), [&] { ItemBridgeGroupContext().IGD_OR_OGD = graphics ? 1 : 0; });
        std::vector<uint32_t> expected = kGroup;
        if (!graphics) expected.resize(7);
        EXPECT_EQ(RegisteredOfGroup(0x0E), expected);
        const std::vector<std::string> t = Trace();
        EXPECT_EQ(std::count(t.begin(), t.end(), "IGD_OR_OGD = 0 \r\n"), graphics ? 0 : 9)
            << "one line from every choice item";
        for (uint32_t id : {kGtLoadLine, kGtCurrent, kGtFreqMode, kGtFreq, kGtPhase}) {
            char line[48];
            std::snprintf(line, sizeof line, "register internal item %08X\r\n", id);
            EXPECT_EQ(std::count(t.begin(), t.end(), line), graphics ? 0 : 1) << line;
        }
    }
}

// The index a get answers when the registers hold no entry is the seed: the settings
// field, one lower for the one-based choices; 1 for the fixed frequencies.
TEST_F(VrmItems, SeedsFromTheSettingsFields) {
    struct Case {
        const char *name;
        uint32_t id, offset;
        uint8_t field;
        Regs noEntry;  // register contents that match no table entry
        uint32_t expect;
    };
    const Case cases[] = {
        {"load-line field 0", kLoadLine, 0x414, 0, {{0x0D, 0x66}, {0x0E, 0x44}}, 0},
        {"load-line field 4", kLoadLine, 0x414, 4, {{0x0D, 0x66}, {0x0E, 0x44}}, 3},
        {"current field 8", kCurrent, 0x415, 8, {{0x19, 0x1F}}, 7},
        {"duty is not one-based", kDuty, 0x41C, 1, {}, 1},
        {"phase field 2", kPhase, 0x41D, 2, {}, 1},
        {"switching mode field 1", kFreqMode, 0x417, 1, {}, 1},
        {"graphics load-line field 3", kGtLoadLine, 0x421, 3, {{0x2E, 0x55}}, 2},
        {"fixed frequency: the default step", kFreq, 0x418, 9, {{0x0B, 0x44}, {0x0C, 0x22}}, 1},
        {"graphics fixed frequency", kGtFreq, 0x424, 9, {{0x2D, 0x30}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build(true, [&] { fw->store.SetField(kOcmr, c.offset, 1, c.field); });
        SetRegs(c.noEntry);
        fw->mailbox.ClearRequests();
        ITEM_STATUS s = Get(c.id);
        EXPECT_EQ(s.code, STS_SUCCESS) << "never the default marker";
        EXPECT_EQ(s.value, c.expect);
        EXPECT_TRUE(fw->mailbox.Requests().empty()) << "the field is read only while the item is built";
    }
}

// A settings field the catalogue could not read is no choice: the get answers none
// (not choice 0) while the field stays unreadable, and reads it once it answers.
TEST_F(VrmItems, AnUnreadSettingsFieldIsNoChoice) {
    Build(true, [&] {
        fw->store.SetField(kOcmr, 0x414, 1, 4);  // load-line choice 3
        board.FailMappingsInRange(sim::kMailboxBase, sim::kMailboxSize);
    });
    SetRegs({{0x0D, 0x66}, {0x0E, 0x44}});  // no entry matches: the remembered choice answers
    ITEM_STATUS s = Get(kLoadLine);
    EXPECT_EQ(s.code, STS_NOT_SUPPORT);
    board.ClearFaults();
    s = Get(kLoadLine);
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(s.value, 3u) << "read now, not a choice 0 made up at build";
}

// The board powers the regulator up with values some of which match no entry.
TEST_F(VrmItems, PowerOnRegistersReadBackWhereAnEntryMatches) {
    Build();
    EXPECT_EQ(Get(kLoadLine).value, 4u) << "0x66 in both registers: level 5";
    EXPECT_EQ(Get(kCurrent).value, 2u) << "0xA5: 120%";
    EXPECT_EQ(Get(kFreq).value, 1u);
    EXPECT_EQ(Get(kGtLoadLine).value, 2u) << "no entry: the seed (field 3)";
    EXPECT_EQ(Get(kGtCurrent).value, 0u) << "no entry: the seed (field 1)";
    EXPECT_EQ(LockWord(), 0u);
}

// ---- sets as register contents ----------------------------------------------------------

TEST_F(VrmItems, SetsProgramTheController) {
    struct Case {
        const char *name;
        uint32_t id, value;
        Regs before;
        int32_t code;
        Regs writes;  // in order
        uint32_t getAfter;
    };
    const Case cases[] = {
        {"load-line 2", kLoadLine, 2, {}, STS_SUCCESS, {{0x0D, 0x99}, {0x0E, 0x99}}, 2},
        {"load-line 7", kLoadLine, 7, {}, STS_SUCCESS, {{0x0D, 0x00}, {0x0E, 0x00}}, 7},
        {"load-line 8", kLoadLine, 8, {}, STS_NOT_SUPPORT, {}, 4},
        {"load-line 0xFFFFFFFF", kLoadLine, 0xFFFFFFFF, {}, STS_NOT_SUPPORT, {}, 4},
        {"current 3 keeps the low bits", kCurrent, 3, {{0x19, 0x45}}, STS_SUCCESS, {{0x19, 0xB5}}, 3},
        {"current 8", kCurrent, 8, {}, STS_NOT_SUPPORT, {}, 2},
        {"duty Extreme keeps bits 0x88",
         kDuty, 1, {{0x0F, 0xFF}, {0x10, 0xFF}, {0x11, 0xFF}, {0x12, 0xFF}}, STS_SUCCESS,
         {{0x0F, 0xCC}, {0x10, 0xCC}, {0x11, 0xCC}, {0x12, 0xC8}}, 1},
        {"duty 2", kDuty, 2, {}, STS_NOT_SUPPORT, {}, 1},
        {"phase Extreme",
         kPhase, 1,
         {{0x1D, 0xFF}, {0x1E, 0x00}, {0x05, 0xFF}},
         STS_SUCCESS,
         {{0x1D, 0xFF}, {0x1E, 0x10}, {0x01, 0x33}, {0x02, 0x33}, {0x03, 0x19}, {0x04, 0x00}, {0x05, 0x8F},
          {0x06, 0x00}, {0x0B, 0x44}, {0x0C, 0x44}},
         1},
        {"phase Standard clears the row bits",
         kPhase, 0,
         {{0x1D, 0xFF}, {0x1E, 0xFF}, {0x05, 0x7F}},
         STS_SUCCESS,
         {{0x1D, 0xDF}, {0x1E, 0xEF}, {0x01, 0x00}, {0x02, 0x00}, {0x03, 0x00}, {0x04, 0x00}, {0x05, 0x0F},
          {0x06, 0x00}, {0x0B, 0x44}, {0x0C, 0x44}},
         0},
        {"phase 3 is only remembered", kPhase, 3, {}, STS_SUCCESS, {}, 3},
        {"phase 2", kPhase, 2, {}, STS_NOT_SUPPORT, {}, 0},
        {"phase 4", kPhase, 4, {}, STS_NOT_SUPPORT, {}, 0},
        {"graphics load-line 1", kGtLoadLine, 1, {}, STS_SUCCESS, {{0x2E, 0xCC}}, 1},
        {"graphics current 4", kGtCurrent, 4, {{0x37, 0x0A}}, STS_SUCCESS, {{0x37, 0xCA}}, 4},
        {"graphics current 5", kGtCurrent, 5, {}, STS_NOT_SUPPORT, {}, 0},
        {"graphics phase Extreme (0x39 bit 6 is the VID-mode strap)",
         kGtPhase, 1,
         {{0x39, 0x00}, {0x3A, 0xFF}, {0x05, 0xFF}},
         STS_SUCCESS,
         {{0x39, 0x60}, {0x3A, 0xFF}, {0x29, 0x32}, {0x05, 0xF8}, {0x2A, 0x00}, {0x2D, 0x33}},
         1},
        {"switching mode 1: no register", kFreqMode, 1, {}, STS_SUCCESS, {}, 1},
        {"fixed frequency 4", kFreq, 4, {}, STS_SUCCESS, {{0x0B, 0x99}, {0x0C, 0x99}}, 4},
        {"graphics fixed frequency 5", kGtFreq, 5, {}, STS_SUCCESS, {{0x2D, 0x77}}, 5},
        // The whole value is the index: 0x104 does not program entry 4.
        {"fixed frequency 6", kFreq, 6, {}, STS_NOT_SUPPORT, {}, 1},
        {"fixed frequency 0x104", kFreq, 0x104, {}, STS_NOT_SUPPORT, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        SetRegs(c.before);
        const uint64_t start = board.Clock().Now();
        ITEM_STATUS s = Set(c.id, c.value, 0);
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(smb->vr.Writes(), c.writes);
        if (c.writes.empty()) {
            EXPECT_TRUE(smb->controller.Transactions().empty()) << "no register touched";
        }
        EXPECT_EQ(board.Clock().Now(), start) << "nothing waited";
        EXPECT_EQ(LockWord(), 0u) << "lock given back";
        // Regulator sets never write the settings variable.
        EXPECT_EQ(VariableWrites(), 0u);
        // Phase, duty and the mode switches do not read back: the get shows `current`.
        if ((c.id == kPhase || c.id == kGtPhase) && c.code == STS_SUCCESS && c.value != 3) {
            EXPECT_EQ(Get(c.id == kPhase ? kFreq : kGtFreq).value, 1u) << "the phase rows program frequency entry 1";
        }
        EXPECT_EQ(Get(c.id).value, c.getAfter);
    }
}

// A get that finds an entry for the live registers answers it without changing current.
TEST_F(VrmItems, ReadBackDoesNotMoveTheRememberedIndex) {
    Build();
    ASSERT_EQ(Set(kLoadLine, 2, 0).code, STS_SUCCESS);
    SetRegs({{0x0D, 0x22}, {0x0E, 0x22}});
    EXPECT_EQ(Get(kLoadLine).value, 6u);
    SetRegs({{0x0D, 0x22}, {0x0E, 0x44}});
    EXPECT_EQ(Get(kLoadLine).value, 2u) << "registers differ: the index last set";
    SetRegs({{0x19, 0xC7}});
    EXPECT_EQ(Get(kCurrent).value, 4u);
}

// ---- the global lock and the SMBus semaphore ------------------------------------------

TEST_F(VrmItems, WithoutTheGlobalLockNoAnswerAndNoRegister) {
    Build();
    ASSERT_TRUE(fw->lockParty.HoldFor(sim::GlobalLockParty::kForever));
    uint64_t start = board.Clock().Now();
    ITEM_STATUS s = Get(kLoadLine);
    EXPECT_EQ(s.code, STS_NO_ANSWER);
    EXPECT_EQ(s.value, 3u) << "the remembered index";
    sim::ExpectWaitBound(board.Clock().Now() - start, 3000);
    for (uint32_t id : {kLoadLine, kFreq, kDuty}) {
        SCOPED_TRACE(sim::Hex(id));
        start = board.Clock().Now();
        EXPECT_EQ(Set(id, 0, 0).code, STS_NO_ANSWER);
        sim::ExpectWaitBound(board.Clock().Now() - start, 3000);
    }
    // Sets without a hardware step take no lock.
    start = board.Clock().Now();
    EXPECT_EQ(Set(kFreqMode, 1, 0).code, STS_SUCCESS);
    EXPECT_EQ(Set(kPhase, 3, 0).code, STS_SUCCESS);
    EXPECT_EQ(board.Clock().Now(), start);
    EXPECT_TRUE(smb->controller.Transactions().empty());
    fw->lockParty.Release();
    EXPECT_EQ(Get(kLoadLine).value, 4u) << "the power-on registers, the failed set left current";
    EXPECT_EQ(Get(kDuty).value, 1u) << "the seed: the failed set left current";
}

// The firmware's own use of the bus: it holds the global lock or the controller's in-use
// bit for a while; the item waits for it, or gives up without touching the registers.
TEST_F(VrmItems, WaitsForTheFirmwaresUseOfTheBus) {
    struct Case {
        const char *name;
        bool globalLock;  // else the SMBus in-use bit
        uint64_t holdMs;
        int32_t code;
        bool written;
        uint64_t minWait;
    };
    const Case cases[] = {
        {"global lock for 40 ms", true, 40, STS_SUCCESS, true, 40},
        {"in-use bit for 40 ms", false, 40, STS_SUCCESS, true, 40},
        {"in-use bit for 5 s: the transaction fails", false, 5000, STS_NOT_SUPPORT, false, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        SetRegs({{0x19, 0x45}});
        if (c.globalLock)
            ASSERT_TRUE(fw->lockParty.HoldFor(c.holdMs));
        else
            smb->controller.HoldInUseFor(c.holdMs);
        const uint64_t start = board.Clock().Now();
        ITEM_STATUS s = Set(kCurrent, 3, 0);
        EXPECT_EQ(s.code, c.code);
        // Giving up takes 1000 polls of the in-use bit, before the firmware is done.
        EXPECT_GE(board.Clock().Now() - start, c.minWait);
        EXPECT_LT(board.Clock().Now() - start, c.written ? c.minWait + 10 : c.holdMs);
        EXPECT_EQ(smb->vr.Reg(0x19), c.written ? 0xB5 : 0x45);
        EXPECT_EQ(smb->controller.TakenFromOther(), 0u) << "never takes the bus from the firmware";
        EXPECT_EQ(LockWord(), 0u);
        EXPECT_EQ(Get(kCurrent).value, c.written ? 3u : 0u);
    }
}

// ---- failed transactions ----------------------------------------------------------------

TEST_F(VrmItems, AFailedTransactionEndsTheSequenceAndLeavesCurrent) {
    struct Case {
        const char *name;
        uint32_t id, value;
        Regs before;
        uint64_t failNumber;  // transaction of the set that fails
        Regs writes;          // what reached the registers
        uint32_t getAfter;    // current unchanged: the seed, or an entry the registers still hold
    };
    const Case cases[] = {
        {"current: read fails, nothing merged or written", kCurrent, 3, {{0x19, 0x45}}, 1, {}, 0},
        {"current: write fails", kCurrent, 3, {{0x19, 0x45}}, 2, {}, 0},
        {"load-line: first write fails, second not sent", kLoadLine, 2, {}, 1, {}, 4},
        {"load-line: second write fails", kLoadLine, 2, {}, 2, {{0x0D, 0x99}}, 3},
        {"duty: second read fails", kDuty, 0, {{0x0F, 0xFF}, {0x10, 0xFF}}, 3, {{0x0F, 0xDB}}, 1},
        {"phase: read of 0x1E fails (0x1D bit 6 is the strap)", kPhase, 1, {{0x1D, 0x00}}, 3, {{0x1D, 0x60}}, 0},
        {"fixed frequency: write fails", kFreq, 4, {}, 1, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        SetRegs(c.before);
        smb->controller.FailTransactionNumber(c.failNumber);
        ITEM_STATUS s = Set(c.id, c.value, 0);
        EXPECT_EQ(s.code, STS_NOT_SUPPORT);
        EXPECT_EQ(smb->vr.Writes(), c.writes);
        EXPECT_EQ(smb->controller.Transactions().size(), c.failNumber) << "no transaction after the failed one";
        EXPECT_EQ(LockWord(), 0u) << "lock given back";
        EXPECT_EQ(Get(c.id).value, c.getAfter) << "current unchanged";
    }
}

TEST_F(VrmItems, AGetWhoseReadFailsAnswersCurrent) {
    for (uint64_t failNumber : {1u, 2u}) {
        SCOPED_TRACE(failNumber);
        Build();
        SetRegs({{0x0D, 0x22}, {0x0E, 0x22}});  // entry 6 in both
        smb->controller.FailTransactionNumber(failNumber);
        ITEM_STATUS s = Get(kLoadLine);
        EXPECT_EQ(s.code, STS_SUCCESS);
        EXPECT_EQ(s.value, 3u) << "the seed, not a failed byte's match";
        EXPECT_EQ(LockWord(), 0u);
        EXPECT_EQ(Get(kLoadLine).value, 6u) << "the next get reads again";
    }
}

}  // namespace
