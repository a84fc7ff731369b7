// The voltage items of group 0x03 through the host's entry points, against the
// regulator models on the SMBus (asserting the rail voltages they output) and the
// overclocking mailbox: which items the board offers, the VID and offset conversions,
// the sign-magnitude regulator codes, the list-valued adaptive voltages, and what SMBus
// and mailbox failures leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "hw/oc_mailbox.h"
#include "itembridge/framework/chains.h"
#include "itembridge/framework/item.h"
#include "sim/devices/board_io.h"
#include "sim/devices/oc_mailbox.h"
#include "sim/devices/voltage_regulators.h"
#include "sim/firmware/firmware.h"
#include "sim/testing.h"
#include "tests/framework/ocmr_variable.h"
#include "tests/framework/plugin_fixture.h"
#include "tools/itemhost/itemhost_api.h"

namespace {

// The 0x030D ids are list items, read and set through a word buffer by getList and setList; the
// 0x0302 ids carry one index in the value field and go through get and set.
constexpr uint32_t kCoreAdaptive = 0x030D0012, kSaAdaptive = 0x030D0022, kL2Adaptive = 0x030D0023,
                   kCoreRail = 0x03020012, kGraphicsRail = 0x03020061, kDramRail = 0x03020015;
using bktest::kOcmr;
// The byte decides between the two core voltage items: 1 and 2 bring the rail, 0 and 3 the
// adaptive one. It is read while the plug-in registers its items, so a change after build() would
// come too late.
constexpr uint32_t kModeByteOffset = 239;
using sim::VrController;

class VoltageItems : public bktest::PluginTest {
protected:
    // A fresh board with the profile and core-voltage mode byte, a freshly loaded plug-in.
    void Build(const sim::BoardProfile &profile = {}, uint32_t modeByte = 0,
               const std::function<void()> &beforeLoad = {}) {
        Rebuild(profile);
        fw = sim::FirmwareOf(board);
        smb = board.Find<sim::SmbusModels>();
        mbx = board.Find<sim::OcMailbox>();
        fw->store.SetField(kOcmr, kModeByteOffset, 1, modeByte);
        if (beforeLoad) beforeLoad();
        ItemBridgeResetForTests();
        ItemHost_Reset();
        Attach();
        smb->vr.ClearWrites();
        smb->reg10.ClearWrites();
        smb->reg15.ClearWrites();
    }

    static std::vector<uint32_t> RegisteredInGroup03() { return bktest::RegisteredIds(0x03); }
    static bool IsRegistered(uint32_t id) { return bktest::FindRegisteredItem(id); }
    static HOST_ITEM Host(uint32_t id) { return bktest::RegisteredItem(id); }
    static ITEM_DESCRIPTOR Describe(uint32_t id) { return bktest::RegisteredDescriptor(id); }
    using bktest::PluginTest::Get;  // by the item's host record, beside the ones by identifier
    using bktest::PluginTest::Set;
    ITEM_STATUS Get(uint32_t id) { return Get(Host(id)); }
    ITEM_STATUS Set(uint32_t id, uint32_t value, uint32_t request) { return Set(Host(id), value, request); }
    // A list get into a buffer of `words` words (filled with a marker first).
    ITEM_STATUS GetList(uint32_t id, std::vector<uint32_t> &buffer, uint32_t bytes) {
        ITEM_STATUS s{};
        s.bufferSize = bytes;
        s.buffer = buffer.data();
        Host(id).get(&s);
        return s;
    }
    ITEM_STATUS SetList(uint32_t id, std::vector<uint32_t> list, uint32_t bytes = 0) {
        ITEM_STATUS s{};
        s.bufferSize = bytes;
        s.buffer = list.data();
        Host(id).set(&s);
        return s;
    }
    // Target and offset of a mailbox domain in mV, and its mode.
    struct Vf {
        int target, offset, mode;
    };
    Vf VfOf(uint8_t domain) {
        const uint32_t w = mbx->DomainAt(domain).vf;
        uint16_t target = 0;
        int16_t offset = 0;
        OcVoltageConvert(static_cast<uint16_t>(w >> 8 & 0xFFF), &target, kOcToMv);
        OcOffsetConvert(static_cast<int16_t>(w >> 21), &offset, kOcToMv);
        return {target, offset, static_cast<int>(w >> 20 & 1)};
    }
    // The display voltage of an index of a board-regulator item (descriptor words in
    // 10 uV units).
    int DisplayMv(const ITEM_DESCRIPTOR &d, uint32_t index) {
        return static_cast<int>(((d.minValue & 0xFFFFFF) + index * d.step) / 100);
    }

    // All three are null until build() has looked them up, and each build() sets them anew.
    sim::FirmwareModels *fw = nullptr;
    sim::SmbusModels *smb = nullptr;
    sim::OcMailbox *mbx = nullptr;
};

// ---- which items the board offers ---------------------------------------------------------

struct OfferCase {
    const char *name;
    // Edits a default profile, so a case names only what differs from the standard board.
    std::function<void(sim::BoardProfile &)> change;
    uint32_t modeByte;
    std::vector<uint32_t> offered;  // of the adaptive and regulator-rail items
};

// The offered lists are compared element by element and must therefore stand in registration
// order, which is not numeric: the 0x030D ids come before the 0x0302 ones. Without an SMBus
// controller both controller rails vanish, and mode 1 still does not bring the adaptive core
// voltage back.
const OfferCase kOffers[] = {
    {"mode 0", [](sim::BoardProfile &) {}, 0, {kCoreAdaptive, kSaAdaptive, kL2Adaptive, kGraphicsRail}},
    {"mode 1", [](sim::BoardProfile &) {}, 1, {kSaAdaptive, kL2Adaptive, kCoreRail, kGraphicsRail}},
    {"mode 2", [](sim::BoardProfile &) {}, 2, {kSaAdaptive, kL2Adaptive, kCoreRail, kGraphicsRail}},
    {"mode 3", [](sim::BoardProfile &) {}, 3, {kCoreAdaptive, kSaAdaptive, kL2Adaptive, kGraphicsRail}},
    {"no E-cores", [](sim::BoardProfile &p) { p.eCores = 0; }, 1, {kSaAdaptive, kCoreRail, kGraphicsRail}},
    {"no graphics device", [](sim::BoardProfile &p) { p.igdPresent = false; }, 1,
     {kSaAdaptive, kL2Adaptive, kCoreRail}},
    {"graphics of another vendor", [](sim::BoardProfile &p) { p.igdVendorId = 0x1002; }, 2,
     {kSaAdaptive, kL2Adaptive, kCoreRail}},
    {"no SMBus controller", [](sim::BoardProfile &p) { p.smbusBase = 0; }, 1, {kSaAdaptive, kL2Adaptive}},
};

TEST_F(VoltageItems, TheBoardDecidesWhichVoltagesAreOffered) {
    const uint32_t rails[] = {kCoreAdaptive, kSaAdaptive, kL2Adaptive, kCoreRail, kGraphicsRail};
    for (const OfferCase &c : kOffers) {
        SCOPED_TRACE(c.name);
        sim::BoardProfile p;
        c.change(p);
        Build(p, c.modeByte);
        std::vector<uint32_t> got;
        for (uint32_t id : RegisteredInGroup03())
            if (std::find(std::begin(rails), std::end(rails), id) != std::end(rails)) got.push_back(id);
        EXPECT_EQ(got, c.offered);
        // The six board regulator voltages are offered on every board.
        for (uint32_t id = 0x03020034; id <= 0x03020038; ++id) EXPECT_TRUE(IsRegistered(id)) << sim::Hex(id);
        EXPECT_TRUE(IsRegistered(kDramRail));
    }
}

TEST_F(VoltageItems, ARailWhoseControlBytesCannotBeReadIsNotOffered) {
    Build({}, 1, [&] { smb->vr.SetAnswering(false); });
    EXPECT_FALSE(IsRegistered(kCoreRail));
    EXPECT_FALSE(IsRegistered(kGraphicsRail));
}

TEST_F(VoltageItems, GroupThreeHasItsFiftyFiveLinksAndRegistersInChainOrder) {
    EXPECT_EQ(kGroup03Chain.count, 55u);
    Build();
    const std::vector<uint32_t> expected = {
        0x030600A0, 0x03010011, 0x03010060, 0x030600F0, 0x030600F5, 0x030600F9, 0x03060013, 0x03060015,
        0x030600FD, 0x03060F0A, kCoreAdaptive, kSaAdaptive, kL2Adaptive, kDramRail, 0x03020034, 0x03020035,
        0x03020036, 0x03020037, 0x03020038, 0x03020039, kGraphicsRail};
    EXPECT_EQ(RegisteredInGroup03(), expected) << "mode byte 0: the adaptive core voltage, not the rail";
}

// ---- regulator-controller rails -----------------------------------------------------------

TEST_F(VoltageItems, VidModeIndicesAreVidCodesWithTheRestAsOffset) {
    Build({}, 1);
    const ITEM_DESCRIPTOR d = Describe(kCoreRail);
    EXPECT_EQ(d.minValue, 600u);
    EXPECT_EQ(d.step, 5u);
    EXPECT_EQ(d.count, 221u);
    EXPECT_EQ(d.defaultValue, 0u);
    // Power-on: VID code 191, 1.200 V.
    EXPECT_EQ(Get(kCoreRail).value, 120u);
    EXPECT_EQ(smb->vr.RailMillivolts(VrController::kCore), 1200);

    EXPECT_EQ(Set(kCoreRail, 220, REQ_APPLY).code, STS_SUCCESS);
    for (uint8_t r = 0x07; r <= 0x0A; ++r) EXPECT_EQ(smb->vr.Reg(r), 36) << sim::Hex(r);
    EXPECT_EQ(smb->vr.Reg(0x1E) & 0x20, 0x20);
    EXPECT_EQ(smb->vr.Reg(0x14), 255);
    EXPECT_EQ(smb->vr.RailMillivolts(VrController::kCore), 600 + 5 * 220);
    EXPECT_EQ(Get(kCoreRail).value, 220u) << "the item's own set is seen by its get";

    EXPECT_EQ(Set(kCoreRail, 100, REQ_APPLY).code, STS_SUCCESS);
    EXPECT_EQ(smb->vr.Reg(0x14), 171);
    EXPECT_EQ(smb->vr.Reg(0x1E) & 0x20, 0);
    EXPECT_EQ(smb->vr.RailMillivolts(VrController::kCore), 1100);
    EXPECT_EQ(Get(kCoreRail).value, 100u);

    // The graphics rail: VID 0x32, offsets 0x2B and 0x2C.
    EXPECT_EQ(Get(kGraphicsRail).value, 100u) << "1.100 V at power-on";
    EXPECT_EQ(Set(kGraphicsRail, 200, REQ_APPLY).code, STS_SUCCESS);
    EXPECT_EQ(smb->vr.Reg(0x32), 255);
    EXPECT_EQ(smb->vr.Reg(0x2B), 16);
    EXPECT_EQ(smb->vr.Reg(0x2C), 16);
    EXPECT_EQ(smb->vr.RailMillivolts(VrController::kGraphics), 1600);
    EXPECT_EQ(smb->vr.RailMillivolts(VrController::kCore), 1100) << "the other rail stays";
}

TEST_F(VoltageItems, OffsetModeIndicesAreSignedOffsetsAroundIndex127) {
    sim::BoardProfile p;
    p.vrVidModeStrap = false;
    Build(p, 2);
    const ITEM_DESCRIPTOR d = Describe(kCoreRail);
    EXPECT_EQ(d.minValue, 0x00FFFD85u);
    EXPECT_EQ(d.count, 255u);
    EXPECT_EQ(d.defaultValue, 127u);
    EXPECT_EQ(Get(kCoreRail).value, 127u);
    const int request = smb->vr.RailMillivolts(VrController::kCore);

    struct Step {
        uint32_t index;
        uint8_t code;
    };
    for (const Step s : {Step{0, 0x81}, Step{254, 0x7F}, Step{127, 0x00}, Step{100, 0xE5}}) {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(Set(kCoreRail, s.index, REQ_APPLY).code, STS_SUCCESS);
        for (uint8_t r = 0x07; r <= 0x0A; ++r) EXPECT_EQ(smb->vr.Reg(r), s.code);
        EXPECT_EQ(smb->vr.Reg(0x1D) & 0x10, 0) << "offset operation";
        EXPECT_EQ(smb->vr.Reg(0x1E) & 0x20, 0x20) << "offset added";
        EXPECT_EQ(smb->vr.RailMillivolts(VrController::kCore), request + 5 * (static_cast<int>(s.index) - 127));
        EXPECT_EQ(Get(kCoreRail).value, s.index);
    }
}

TEST_F(VoltageItems, RailSetsOutsideTheRangeOrWithoutApplyWriteNothing) {
    for (bool vid : {true, false}) {
        SCOPED_TRACE(vid ? "VID mode" : "offset mode");
        sim::BoardProfile p;
        p.vrVidModeStrap = vid;
        Build(p, 1);
        const auto store = fw->store.All();
        EXPECT_EQ(Set(kCoreRail, vid ? 221 : 255, REQ_APPLY).code, STS_NOT_SUPPORT);
        EXPECT_EQ(Set(kCoreRail, 0xFFFFFFFF, REQ_APPLY | REQ_STORE).code, STS_NOT_SUPPORT);
        EXPECT_EQ(Set(kCoreRail, 10, REQ_STORE).code, STS_SUCCESS);
        EXPECT_EQ(Set(kGraphicsRail, 10, 0).code, STS_SUCCESS);
        EXPECT_TRUE(smb->vr.Writes().empty());
        EXPECT_EQ(fw->store.All(), store) << "the mode byte at offset 239 is not the rail's index";
    }
}

// ---- board regulators ---------------------------------------------------------------------

TEST_F(VoltageItems, BoardRegulatorCodesAreSignMagnitudeStepsAroundTheDefault) {
    Build();
    // "DRAM Voltage": 0x85 is five steps below the default.
    smb->reg10.SetReg(3, 0x85);
    EXPECT_EQ(Get(kDramRail).value, 35u);
    EXPECT_EQ(Set(kDramRail, 45, REQ_APPLY).code, STS_SUCCESS);
    EXPECT_EQ(smb->reg10.Reg(3), 5);
    EXPECT_EQ(Set(kDramRail, 30, REQ_APPLY).code, STS_SUCCESS);
    EXPECT_EQ(smb->reg10.Reg(3), 0x8A);
    EXPECT_EQ(fw->store.Field(kOcmr, 295, 2), 0u) << "apply alone stores nothing";
    EXPECT_EQ(Set(kDramRail, 45, REQ_STORE).code, STS_SUCCESS);
    EXPECT_EQ(fw->store.Field(kOcmr, 295, 2), 46u);
    EXPECT_EQ(smb->reg10.Reg(3), 0x8A) << "store alone applies nothing";

    // Every item's indices give the voltage its descriptor shows, on its own rail.
    Build();
    struct Rail {
        uint32_t id;
        sim::BoardRegulator *regulator;
        uint8_t reg;
    };
    const Rail rails[] = {{kDramRail, &smb->reg10, 3},       {0x03020034, &smb->reg10, 1}, {0x03020035, &smb->reg15, 1},
                          {0x03020036, &smb->reg10, 2}, {0x03020037, &smb->reg15, 2}, {0x03020038, &smb->reg15, 3}};
    for (const Rail &r : rails) {
        const ITEM_DESCRIPTOR d = Describe(r.id);
        SCOPED_TRACE(d.name);
        EXPECT_EQ(r.regulator->RailMillivolts(r.reg), DisplayMv(d, d.defaultValue)) << "power-on is the default";
        for (uint32_t index : {0u, d.defaultValue, d.count - 1, d.defaultValue + 1}) {
            EXPECT_EQ(Set(r.id, index, REQ_APPLY).code, STS_SUCCESS);
            EXPECT_EQ(r.regulator->RailMillivolts(r.reg), DisplayMv(d, index)) << index;
            EXPECT_EQ(Get(r.id).value, index);
        }
    }
}

// The hardware monitor measures the regulators' outputs: what a voltage item programs
// shows in the voltage sensors' readings, within the monitor's step.
TEST_F(VoltageItems, SensorsReadWhatTheRegulatorsOutput) {
    struct Case {
        const char *name;
        uint32_t modeByte;  // the core rail's item is offered in the fixed modes only
        uint32_t item, sensor;
        std::function<int()> railMv;
        int toleranceMv;  // the monitor's step behind the board's divider
    } cases[] = {
        {"memory", 0, kDramRail, 0x06020064, [this] { return smb->reg10.RailMillivolts(3); }, 8},
        {"CPU input", 0, 0x03020034, 0x06020074, [this] { return smb->reg10.RailMillivolts(1); }, 8},
        {"core", 1, kCoreRail, 0x06020011, [this] { return smb->vr.RailMillivolts(VrController::kCore); }, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build({}, c.modeByte);
        const ITEM_DESCRIPTOR d = Describe(c.item);
        for (uint32_t index : {d.defaultValue, d.defaultValue + 20, d.count - 1}) {
            ASSERT_EQ(Set(c.item, index, REQ_APPLY).code, STS_SUCCESS);
            const int rail = c.railMv();
            const ITEM_STATUS s = Get(bktest::RegisteredItem(c.sensor));
            ASSERT_EQ(s.code, STS_SUCCESS);
            EXPECT_NEAR(static_cast<int>(s.value), rail, c.toleranceMv) << "index " << index << ": rail " << rail;
        }
    }
}

TEST_F(VoltageItems, ADistanceTheRegisterCannotCarryIsRefused) {
    Build();
    smb->reg10.SetReg(3, 0x02);
    const auto store = fw->store.All();
    EXPECT_EQ(Set(kDramRail, 40 + 0x80, REQ_APPLY | REQ_STORE).code, STS_NOT_SUPPORT);
    EXPECT_EQ(Set(kDramRail, 0xFFFFFFFF, REQ_APPLY).code, STS_NOT_SUPPORT);
    EXPECT_TRUE(smb->reg10.Writes().empty());
    EXPECT_EQ(fw->store.All(), store);
    EXPECT_EQ(Set(kDramRail, 40 + 0x7F, REQ_APPLY).code, STS_SUCCESS);
    EXPECT_EQ(smb->reg10.Reg(3), 0x7F);
}

// ---- the pad-selected rail ------------------------------------------------------------------

TEST_F(VoltageItems, PchPrimaryVoltageIsSelectedByTwoPads) {
    Build();
    constexpr uint32_t kPch18 = 0x03020039, kPadBit0 = 0x08110015, kPadBit1 = 0x080E0007;
    auto *rail = board.Find<sim::PchPrimaryRail>();
    auto &pads = sim::BoardIoOf(board)->pads;
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(Get(kPch18).value, 0u);
    EXPECT_EQ(rail->RailMillivolts(), 1800);

    EXPECT_EQ(Set(kPch18, 2, REQ_APPLY).code, STS_SUCCESS);
    EXPECT_TRUE(pads.OutputBufferOn(kPadBit0));
    EXPECT_FALSE(pads.InputBufferOn(kPadBit0));
    EXPECT_FALSE(pads.OutputBufferOn(kPadBit1));
    EXPECT_TRUE(pads.InputBufferOn(kPadBit1));
    EXPECT_EQ(pads.Word0(kPadBit1) & sim::PchGpioPads::kOutputState, 1u);
    EXPECT_EQ(Get(kPch18).value, 2u);
    EXPECT_EQ(rail->RailMillivolts(), 2000);
    for (uint32_t v : {3u, 1u, 0u, 2u}) {
        EXPECT_EQ(Set(kPch18, v, REQ_APPLY).code, STS_SUCCESS);
        EXPECT_EQ(rail->RailMillivolts(), 1800 + 100 * static_cast<int>(v));
        EXPECT_EQ(Get(kPch18).value, v);
    }
    // A store keeps index + 1 in the settings and leaves the pads.
    EXPECT_EQ(Set(kPch18, 1, REQ_STORE).code, STS_SUCCESS);
    EXPECT_EQ(fw->store.Field(kOcmr, 414, 2), 2u);
    EXPECT_EQ(rail->RailMillivolts(), 2000);

    // A pad whose configuration cannot be read (its mapping fails) is no answer, not a 0
    // bit: the rail runs at 2.0 V (value 2), which a guessed 0 for bit 1 would misstate.
    for (uint64_t failing : {1u, 2u}) {
        board.FailMappingNumber(failing);
        ITEM_STATUS s = Get(kPch18);
        EXPECT_EQ(s.code, STS_NO_ANSWER) << "mapping " << failing;
        EXPECT_EQ(board.OpenMappings(), 0u);
        board.ClearFaults();
        EXPECT_EQ(Get(kPch18).value, 2u);
    }
}

// ---- SMBus failures -----------------------------------------------------------------------

TEST_F(VoltageItems, SmbusFailuresAnswerNotSupportAndAFailedReadWritesNothing) {
    Build({}, 1);
    auto &ctl = smb->controller;
    // A failed read is no value.
    ctl.FailTransactionNumber(1);
    EXPECT_EQ(Get(kDramRail).code, STS_NOT_SUPPORT);
    ctl.FailTransactionNumber(1);
    EXPECT_EQ(Get(kCoreRail).code, STS_NOT_SUPPORT);
    // A failed write is no success.
    ctl.FailTransactionNumber(1);
    EXPECT_EQ(Set(kDramRail, 41, REQ_APPLY).code, STS_NOT_SUPPORT);
    // The read of a read-modify-write fails: nothing at all is written.
    ctl.FailTransactionNumber(1);
    EXPECT_EQ(Set(kCoreRail, 50, REQ_APPLY).code, STS_NOT_SUPPORT);
    EXPECT_TRUE(smb->vr.Writes().empty());
    // Control B's read fails after A was set: the VID register keeps its code.
    ctl.FailTransactionNumber(3);
    EXPECT_EQ(Set(kCoreRail, 50, REQ_APPLY).code, STS_NOT_SUPPORT);
    EXPECT_EQ(smb->vr.Reg(0x14), 191);
    EXPECT_EQ(smb->vr.RailMillivolts(VrController::kCore), 1200);
    // A regulator that stops answering.
    smb->reg15.SetAnswering(false);
    EXPECT_EQ(Get(0x03020037).code, STS_NOT_SUPPORT);
    EXPECT_EQ(Set(0x03020037, 13, REQ_APPLY).code, STS_NOT_SUPPORT);
    EXPECT_FALSE(ctl.InUse());
    EXPECT_EQ(ctl.Claims(), ctl.Releases());
}

// ---- adaptive voltages --------------------------------------------------------------------

TEST_F(VoltageItems, AdaptiveGetReturnsTheFieldListAndRefusesAShortBuffer) {
    Build();
    mbx->DomainAt(OC_DOMAIN_CORE).vf = 0;
    std::vector<uint32_t> buffer(24, 0xAAAAAAAA);
    ITEM_STATUS s = GetList(kCoreAdaptive, buffer, 88);
    EXPECT_EQ(s.code, STS_SUCCESS);
    EXPECT_EQ(s.bufferSize, 88u);
    const std::vector<uint32_t> expected = {0, 999, 0x08000000, 0, 0x00FFFC19, 1, 1999, 1, 0, 0x08000000, 750,
                                            250, 1, 1671, 2, 0, 0x08000000, 0, 0, 1, 2, 0xFFFFFFFF,
                                            0xAAAAAAAA, 0xAAAAAAAA};
    EXPECT_EQ(buffer, expected);

    std::vector<uint32_t> shortBuffer(22, 0xAAAAAAAA);
    s = GetList(kCoreAdaptive, shortBuffer, 84);
    EXPECT_EQ(s.code, STS_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortBuffer, std::vector<uint32_t>(22, 0xAAAAAAAA));
    ITEM_STATUS none{};
    none.bufferSize = 88;
    Host(kCoreAdaptive).get(&none);
    EXPECT_EQ(none.code, STS_BUFFER_TOO_SMALL) << "a null buffer holds nothing";

    // A refused mailbox read.
    mbx->Refuse(MBX_READ_VF);
    EXPECT_EQ(GetList(kCoreAdaptive, buffer, 88).code, STS_NOT_SUPPORT);
}

TEST_F(VoltageItems, AdaptiveIndicesConvertOffsetTargetAndMode) {
    Build();
    struct Case {
        uint32_t id;
        uint8_t domain;
        uint32_t offsetIndex;  // of an offset of -25 mV
    };
    for (const Case c : {Case{kCoreAdaptive, OC_DOMAIN_CORE, 974}, Case{kSaAdaptive, OC_DOMAIN_SA, 0xFFFFFFE7},
                         Case{kL2Adaptive, OC_DOMAIN_L2, 974}}) {
        SCOPED_TRACE(sim::Hex(c.id));
        // Set offset -25 mV, target 1.2 V, override mode.
        const uint32_t offsetKey = c.offsetIndex;
        EXPECT_EQ(SetList(c.id, {0, offsetKey, 1, 950, 2, 1, 0xFFFFFFFF}).code, STS_SUCCESS);
        const Vf v = VfOf(c.domain);
        EXPECT_EQ(v.offset, -25);
        EXPECT_EQ(v.target, 1200);
        EXPECT_EQ(v.mode, 1);
        std::vector<uint32_t> buffer(22);
        EXPECT_EQ(GetList(c.id, buffer, 88).code, STS_SUCCESS);
        EXPECT_EQ(buffer[1], c.offsetIndex);
        EXPECT_EQ(buffer[8], 950u);
        EXPECT_EQ(buffer[15], 1u);
    }
}

TEST_F(VoltageItems, AdaptiveSetRulesForTargetsListsAndTheGlobalWord) {
    Build();
    // Target index 0 is target 0; keys other than 0-2 are skipped.
    EXPECT_EQ(SetList(kCoreAdaptive, {1, 500, 2, 1, 0xFFFFFFFF}).code, STS_SUCCESS);
    EXPECT_EQ(SetList(kCoreAdaptive, {7, 123, 1, 0, 0xFFFFFFFF}).code, STS_SUCCESS);
    EXPECT_EQ(VfOf(OC_DOMAIN_CORE).target, 0);
    EXPECT_EQ(VfOf(OC_DOMAIN_CORE).mode, 1);
    // With limited overclocking bins a target in adaptive mode becomes 0.
    EXPECT_EQ(SetList(kCoreAdaptive, {2, 0, 1, 900, 0xFFFFFFFF}).code, STS_SUCCESS);
    EXPECT_EQ(VfOf(OC_DOMAIN_CORE).target, 0);

    // A list without its terminator is read no further than the host's buffer: one
    // whole pair of the 12 bytes given.
    EXPECT_EQ(SetList(kCoreAdaptive, {1, 600, 2, 1}, 12).code, STS_SUCCESS);
    EXPECT_EQ(VfOf(OC_DOMAIN_CORE).mode, 0) << "the second pair lies past the buffer";
    // A host that gives no size is read no further than the longest list a set takes:
    // three pairs and the terminator, seven words. Here the seventh word is no
    // terminator, and the list's heap block ends after it (AddressSanitizer checks).
    EXPECT_EQ(SetList(kCoreAdaptive, {0, 999 - 25, 1, 950, 2, 1, 5}).code, STS_SUCCESS);
    EXPECT_EQ(VfOf(OC_DOMAIN_CORE).offset, -25);
    EXPECT_EQ(VfOf(OC_DOMAIN_CORE).target, 1200);
    EXPECT_EQ(VfOf(OC_DOMAIN_CORE).mode, 1);
    // The global word: bit 3 cleared, every other bit as the mailbox gave it.
    mbx->globalConfig = 0x0C;
    EXPECT_EQ(SetList(kSaAdaptive, {0xFFFFFFFF}).code, STS_SUCCESS);
    EXPECT_EQ(mbx->globalConfig, 0x04u);
    // A failed global read writes no global word.
    mbx->globalConfig = 0x0C;
    mbx->Refuse(MBX_READ_GLOBAL);
    const size_t before = mbx->Commands().size();
    EXPECT_EQ(SetList(kSaAdaptive, {0xFFFFFFFF}).code, STS_SUCCESS);
    EXPECT_EQ(mbx->globalConfig, 0x0Cu);
    for (size_t i = before; i < mbx->Commands().size(); ++i)
        EXPECT_NE(mbx->Commands()[i] >> 32 & 0xFF, MBX_WRITE_GLOBAL);
    mbx->ClearRefusals();

    // A null list holds no pairs: the settings are written back as read.
    const uint32_t vfBefore = mbx->DomainAt(OC_DOMAIN_SA).vf;
    ITEM_STATUS none{};
    none.bufferSize = 88;
    Host(kSaAdaptive).set(&none);
    EXPECT_EQ(none.code, STS_SUCCESS);
    EXPECT_EQ(mbx->DomainAt(OC_DOMAIN_SA).vf, vfBefore);
    // Without the overclocking-bins register the target rule cannot be decided: nothing
    // is written.
    board.RemoveMsr(0x194);
    const size_t commands = mbx->Commands().size();
    EXPECT_EQ(SetList(kCoreAdaptive, {1, 900, 2, 1, 0xFFFFFFFF}).code, STS_NOT_SUPPORT);
    for (size_t i = commands; i < mbx->Commands().size(); ++i)
        EXPECT_NE(mbx->Commands()[i] >> 32 & 0xFF, MBX_WRITE_VF);
}

TEST_F(VoltageItems, AdaptiveSetFailsWhenTheMailboxWriteFails) {
    sim::BoardProfile p;
    p.ocBins = 7;
    Build(p);
    EXPECT_EQ(SetList(kCoreAdaptive, {1, 950, 0xFFFFFFFF}).code, STS_SUCCESS);
    EXPECT_EQ(VfOf(OC_DOMAIN_CORE).target, 1200) << "unlimited bins keep a target in adaptive mode";
    mbx->Refuse(MBX_WRITE_VF);
    EXPECT_EQ(SetList(kCoreAdaptive, {1, 750, 0xFFFFFFFF}).code, STS_NOT_SUPPORT);
    mbx->ClearRefusals();
    // The mailbox is taken by another user once the VF word has been read: the write
    // times out.
    mbx->afterCommand = [this](uint8_t command) {
        if (command == MBX_READ_VF) mbx->HoldBusy(true);
    };
    EXPECT_EQ(SetList(kCoreAdaptive, {1, 750, 0xFFFFFFFF}).code, STS_NOT_SUPPORT);
    mbx->afterCommand = nullptr;
    mbx->HoldBusy(false);
    EXPECT_EQ(VfOf(OC_DOMAIN_CORE).target, 1200);
}

}  // namespace
