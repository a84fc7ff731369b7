// The overclocking mailbox layer against the processor's mailbox model: the command
// exchange with its busy, unstable and refused paths and the virtual time each costs,
// the record conversions, and the busy-wait across a wrap of the tick count.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hw/oc_mailbox.h"
#include "sim/devices/oc_mailbox.h"
#include "sim/devices/processor.h"
#include "sim/testing.h"

namespace {

class OcMailboxTest : public sim::BoardTest {
protected:
    OcMailboxTest() : mbx(*sim::OcMailboxOf(board)) { board.Profile() = sim::WithOneMsTimer(board.Profile()); }

    // Virtual time one DelayMs(ms) costs on this board's clock.
    uint64_t DelayCost(uint32_t ms) {
        uint64_t t = board.Clock().Now();
        DelayMs(ms);
        return board.Clock().Now() - t;
    }
    std::vector<sim::CallRecord> MailboxCalls(const std::string &op) const {
        std::vector<sim::CallRecord> out;
        for (const auto &c : board.CallRecords())
            if (c.op == op && c.Arg("index") == 0x150) out.push_back(c);
        return out;
    }

    sim::OcMailbox &mbx;
};

TEST_F(OcMailboxTest, DelayMsWaitsLongerThanItsArgumentAcrossTheTickWrap) {
    EXPECT_GT(DelayCost(10), 10u);
    // The 32-bit tick count wraps in the middle of the wait.
    board.Clock().Advance(0xFFFFFFFFull - 5 - board.Clock().Now());
    const uint64_t cost = DelayCost(100);
    EXPECT_GT(cost, 100u);
    EXPECT_LT(cost, 200u) << "the wait must neither end at the wrap nor run on";
}

// The n-th read of the mailbox register from now fails.
void FailMailboxRead(uint64_t n) {
    sim::CurrentBoard()->Faults().FailAccess(sim::FaultLayer::Access::kMsrRead, kOcMailboxMsrIndex, n);
}

struct PathCase {
    const char *name;
    std::function<void(sim::OcMailbox &)> setup;
    uint32_t command;       // command word sent
    uint32_t result;
    uint32_t completion;    // expected; kUnwritten: left as the caller set it
    uint32_t data;          // expected data word; kUnwritten: left as the caller set it
    uint32_t pollsBefore;   // mailbox reads of the first wait
    bool written;           // the command reached the register
    uint32_t pollsAfter;    // mailbox reads of the second wait
};
constexpr uint32_t kUnwritten = 0xC0DEC0DE;
constexpr uint32_t kCapsCore = OcCommandWord(MBX_READ_CAPS, OC_DOMAIN_CORE);

const PathCase kPaths[] = {
    // Core capabilities of the standard profile: max ratio 85, ratio overclocking.
    {"accepted", [](sim::OcMailbox &) {}, kCapsCore, kHwSuccess, 0, 85 | 0x100, 1, true, 1},
    {"busy for ever", [](sim::OcMailbox &m) { m.HoldBusy(true); }, kCapsCore, kHwTimeout, kUnwritten, kUnwritten,
     1000, false, 0},
    {"busy for 5 polls", [](sim::OcMailbox &m) { m.BusyForPolls(5); }, kCapsCore, kHwSuccess, 0, 85 | 0x100, 6,
     true, 1},
    // Still running at the read-back: the command byte stands in the completion code and
    // the input data in the data word.
    {"still running", [](sim::OcMailbox &m) { m.SetCompletionPolls(5000); }, kCapsCore, kHwSuccess, MBX_READ_CAPS,
     kUnwritten, 1, true, 1000},
    {"finishes after 3 polls", [](sim::OcMailbox &m) { m.SetCompletionPolls(3); }, kCapsCore, kHwSuccess, 0,
     85 | 0x100, 1, true, 4},
    {"refused", [](sim::OcMailbox &m) { m.Refuse(MBX_READ_CAPS); }, kCapsCore, kHwSuccess, sim::kOcLocked, 0, 1, true,
     1},
    {"unknown command", [](sim::OcMailbox &) {}, OcCommandWord(0x7E), kHwSuccess, sim::kOcInvalidCommand, 0, 1, true,
     1},
    {"domain 3", [](sim::OcMailbox &) {}, OcCommandWord(MBX_READ_CAPS, 3), kHwSuccess, sim::kOcInvalidDomain, 0, 1,
     true, 1},
    {"unstable read-back", [](sim::OcMailbox &m) { m.SetUnstable(true, true); }, kCapsCore, kHwInvalidParameter, kUnwritten,
     kUnwritten, 1, true, 1},
    // The register itself fails one read (an intermittent #GP): a read-back that failed
    // is a failed exchange, never a completion code or data; a poll that failed reads
    // as busy and is polled again.
    {"first read-back fails", [](sim::OcMailbox &) { FailMailboxRead(3); }, kCapsCore, kHwDeviceError, kUnwritten,
     kUnwritten, 1, true, 1},
    {"second read-back fails", [](sim::OcMailbox &) { FailMailboxRead(4); }, kCapsCore, kHwDeviceError, kUnwritten,
     kUnwritten, 1, true, 1},
    {"a poll fails", [](sim::OcMailbox &) { FailMailboxRead(1); }, kCapsCore, kHwSuccess, 0, 85 | 0x100, 2, true, 1},
};

TEST_F(OcMailboxTest, CommandPathsAndTheirVirtualTime) {
    const uint64_t poll = DelayCost(1);
    const uint64_t settle = DelayCost(10);
    // The tick count moves with time: a wait ends within a millisecond of passing its
    // argument, so 1000 polls cost 1000 to 2000 ms.
    EXPECT_EQ(poll, 2u);
    EXPECT_EQ(settle, 11u);
    for (const PathCase &c : kPaths) {
        SCOPED_TRACE(c.name);
        board.Rebuild(board.Profile());
        sim::OcMailbox &m = *sim::OcMailboxOf(board);
        c.setup(m);
        uint32_t data = kUnwritten;
        uint32_t completion = kUnwritten;
        const uint64_t start = board.Clock().Now();

        EXPECT_EQ(OcMailboxRead(OC_MAILBOX_MSR, c.command, &data, &completion), c.result);

        EXPECT_EQ(completion, c.completion);
        EXPECT_EQ(data, c.data);
        const size_t writes = MailboxCalls("HWIO_WriteMSR").size();
        EXPECT_EQ(writes, c.written ? 1u : 0u);
        const size_t reads = MailboxCalls("HWIO_ReadMSR").size();
        const size_t readBacks = c.written ? 2 : 0;
        EXPECT_EQ(reads, c.pollsBefore + c.pollsAfter + readBacks);
        EXPECT_EQ(board.Clock().Now() - start, (c.pollsBefore + c.pollsAfter) * poll + (c.written ? settle : 0));
        if (c.written) {
            const uint64_t image = MailboxCalls("HWIO_WriteMSR")[0].Arg("value");
            EXPECT_EQ(image, 1ull << 63 | uint64_t(c.command) << 32 | kUnwritten) << "input data, run bit";
        }
    }
}

// The two-word check every caller makes: only a call that returned success with the
// command accepted counts; a completion word the call never wrote counts as refused.
TEST(OcAcceptedCheck, BothWordsMustSaySuccess) {
    struct Case {
        uint32_t result;
        uint32_t completion;
        bool accepted;
    } cases[] = {
        {kHwSuccess, 0, true},
        {kHwSuccess, sim::kOcLocked, false},
        {kHwSuccess, sim::kOcInvalidCommand, false},
        {kHwSuccess, MBX_READ_CAPS, false},  // still running: the command byte in place
        {kHwSuccess, kOcNoCompletion, false},
        {kHwTimeout, 0, false},
        {kHwInvalidParameter, 0, false},
        {kHwDeviceError, 0, false},
        {kHwUnsupported, 0, false},
        {kHwTimeout, kOcNoCompletion, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OcAccepted(c.result, c.completion), c.accepted) << std::hex << c.result << " " << c.completion;
    }
}

// Through the model, a caller that starts from kOcNoCompletion accepts exactly the
// exchanges that ran and were taken, whichever word the others left unwritten.
TEST_F(OcMailboxTest, AcceptedOnlyWhereTheExchangeRanAndTheCommandWasTaken) {
    const std::vector<std::string> accepted = {"accepted", "busy for 5 polls", "finishes after 3 polls",
                                               "a poll fails"};
    for (const PathCase &c : kPaths) {
        SCOPED_TRACE(c.name);
        board.Rebuild(board.Profile());
        c.setup(*sim::OcMailboxOf(board));
        uint32_t data = 0;
        uint32_t completion = kOcNoCompletion;
        const uint32_t result = OcMailboxRead(OC_MAILBOX_MSR, c.command, &data, &completion);
        const bool expected = std::find(accepted.begin(), accepted.end(), c.name) != accepted.end();
        EXPECT_EQ(OcAccepted(result, completion), expected);
    }
}

// A domain without ratio overclocking takes voltages only: a VF write that asks for
// another ratio gets a non-zero completion code and changes nothing; one that keeps the
// ratio is taken.
TEST_F(OcMailboxTest, VfWriteOfARatioOnADomainThatCannotOverclockIsRefused) {
    struct Case {
        const char *name;
        uint8_t domain;
        bool supported;
        uint8_t ratio;
        bool taken;
    } cases[] = {
        {"graphics with ratio overclocking", OC_DOMAIN_GT, true, 40, true},
        {"graphics without: a ratio", OC_DOMAIN_GT, false, 40, false},
        {"graphics without: the ratio it has", OC_DOMAIN_GT, false, 0, true},
        {"system agent: a ratio", OC_DOMAIN_SA, false, 12, false},
        {"system agent: voltages only", OC_DOMAIN_SA, false, 0, true},
        {"cache without", OC_DOMAIN_RING, false, 50, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::BoardProfile p = board.Profile();
        p.gtOcSupported = c.domain == OC_DOMAIN_GT ? c.supported : true;
        p.ringOcSupported = c.domain == OC_DOMAIN_RING ? c.supported : true;
        p.ringMaxRatio = 0;  // the cache domain starts at ratio 0, as the others
        board.Rebuild(p);
        sim::OcMailbox &m = *sim::OcMailboxOf(board);
        const uint32_t before = m.DomainAt(c.domain).vf;
        VfItem item = {};
        item.domain = c.domain;
        item.VfSettings.MaxOcRatio = c.ratio;
        item.VfSettings.VoltageOffset = -25;
        uint32_t completion = kUnwritten;
        EXPECT_EQ(OcSetVfItem(item, &completion), kHwSuccess);
        if (c.taken) {
            EXPECT_EQ(completion, 0u);
            EXPECT_EQ(m.DomainAt(c.domain).vf & 0xFF, c.ratio);
            EXPECT_NE(m.DomainAt(c.domain).vf, before);
        } else {
            EXPECT_NE(completion, 0u) << "refused with a completion code";
            EXPECT_EQ(m.DomainAt(c.domain).vf, before) << "nothing of the write kept";
        }
    }
}

TEST_F(OcMailboxTest, ReadBacksThatDifferInOneHalfAreAcceptedWithTheFirstValues) {
    for (bool dataHalf : {true, false}) {
        SCOPED_TRACE(dataHalf ? "data half changes" : "command half changes");
        board.Rebuild(board.Profile());
        sim::OcMailboxOf(board)->SetUnstable(dataHalf, !dataHalf);
        uint32_t data = 0;
        uint32_t completion = kUnwritten;
        EXPECT_EQ(OcMailboxRead(OC_MAILBOX_MSR, kCapsCore, &data, &completion), kHwSuccess);
        auto reads = MailboxCalls("HWIO_ReadMSR");
        ASSERT_GE(reads.size(), 2u);
        const uint64_t first = reads[reads.size() - 2].Arg("value");
        EXPECT_NE(first, reads.back().Arg("value"));
        EXPECT_EQ(data, static_cast<uint32_t>(first));
        EXPECT_EQ(completion, static_cast<uint32_t>(first >> 32) & 0xFF);
    }
}

TEST_F(OcMailboxTest, OtherSelectorsTouchNothing) {
    uint32_t data = 7, completion = 9;
    EXPECT_EQ(OcMailboxRead(1, kCapsCore, &data, &completion), kHwUnsupported);
    EXPECT_EQ(OcMailboxWrite(3, kCapsCore, 0, &completion), kHwUnsupported);
    EXPECT_EQ(data, 7u);
    EXPECT_EQ(completion, 9u);
    EXPECT_TRUE(board.CallRecords().empty());
}

TEST_F(OcMailboxTest, ReadWrappersFillTheirRecordOnlyOnSuccess) {
    mbx.DomainAt(OC_DOMAIN_RING).capBit10 = true;
    OcCapabilities caps{0xEE, 0xEE, 0xEE, 0xEE, OC_DOMAIN_RING};
    uint32_t completion = kUnwritten;
    EXPECT_EQ(OcGetCapabilities(&caps, &completion), kHwSuccess);
    EXPECT_EQ(completion, 0u);
    EXPECT_EQ(caps.maxRatio, 83);
    EXPECT_EQ(caps.ratioSupported, 1);
    EXPECT_EQ(caps.capBit9, 0);
    EXPECT_EQ(caps.capBit10, 1);

    mbx.Refuse(MBX_READ_VF);
    VfItem vf{{0x11, 1, 1234, -7}, 0, OC_DOMAIN_CORE};
    EXPECT_EQ(OcGetVfItem(&vf, &completion), kHwSuccess);
    EXPECT_EQ(completion, sim::kOcLocked);
    EXPECT_EQ(vf.VfSettings.MaxOcRatio, 0x11);
    EXPECT_EQ(vf.VfSettings.VoltageTarget, 1234);
    EXPECT_EQ(vf.VfSettings.VoltageOffset, -7);
}

TEST_F(OcMailboxTest, VfSettingsRoundTripThroughTheFirmware) {
    // The core domain, which overclocks: its ratio is taken with the voltages.
    VfItem vf{{52, 1, 1200, -50}, 0, OC_DOMAIN_CORE};
    uint32_t completion = kUnwritten;
    ASSERT_EQ(OcSetVfItem(vf, &completion), kHwSuccess);
    EXPECT_EQ(completion, 0u);
    // 1200 mV = 1229 units, -50 mV = field 0x7CD.
    EXPECT_EQ(mbx.DomainAt(OC_DOMAIN_CORE).vf, 52u | 1229u << 8 | 1u << 20 | 0x7CDu << 21);
    VfItem back{};
    back.domain = OC_DOMAIN_CORE;
    ASSERT_EQ(OcGetVfItem(&back, &completion), kHwSuccess);
    EXPECT_EQ(back.VfSettings.MaxOcRatio, 52);
    EXPECT_EQ(back.VfSettings.VoltageTargetMode, 1);
    EXPECT_EQ(back.VfSettings.VoltageTarget, 1200);
    EXPECT_EQ(back.VfSettings.VoltageOffset, -50);
    EXPECT_EQ(back.domain, OC_DOMAIN_CORE);

    OcGlobalConfig global{1, 1};
    ASSERT_EQ(OcSetGlobalConfig(global, &completion), kHwSuccess);
    EXPECT_EQ(mbx.globalConfig, 0xCu);
    mbx.globalConfig = 0xFFFFFFF7;  // bit 3 clear
    OcGlobalConfig read{9, 9};
    ASSERT_EQ(OcGetGlobalConfig(&read, &completion), kHwSuccess);
    EXPECT_EQ(read.globalBit2, 1);
    EXPECT_EQ(read.globalBit3, 0);
}

TEST_F(OcMailboxTest, BuiltImages) {
    uint8_t image[8];
    // VF write: mode 2 sends mode bit 0, target 0 mV sends 0, offset -1000 mV field 0x400.
    VfItem vf{{0x2A, 2, 0, -1000}, 3, OC_DOMAIN_L2};
    OcBuildCommand(&vf, image, MBX_WRITE_VF);
    const uint8_t vfImage[8] = {
        0x2A, 0x00, 0x00, 0x80,  // data: ratio 0x2A, target 0, mode 0, offset 0x400 << 21
        MBX_WRITE_VF, OC_DOMAIN_L2, 3, 0x00,  // command, domain, selector, 0
    };
    EXPECT_EQ(std::vector<uint8_t>(image, image + 8), std::vector<uint8_t>(vfImage, vfImage + 8));

    OcGlobalConfig global{0xFF, 0xFE};  // only bit 0 of each field counts
    OcBuildCommand(&global, image, MBX_WRITE_GLOBAL);
    const uint8_t globalImage[8] = {0x04, 0, 0, 0, MBX_WRITE_GLOBAL, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(image, image + 8), std::vector<uint8_t>(globalImage, globalImage + 8));

    std::memset(image, 0xAA, sizeof image);
    OcBuildCommand(&global, image, MBX_AVX_OFFSET);  // no record form: all zero
    EXPECT_EQ(std::vector<uint8_t>(image, image + 8), std::vector<uint8_t>(8, 0));
}

struct VoltageCase {
    uint16_t mv;
    uint16_t units;
};
const VoltageCase kTargets[] = {
    {0, 0}, {1, 1}, {1200, 1229}, {3999, 4095}, {4000, 4095}, {4095, 4095}, {65535, 4095},
};

struct OffsetCase {
    int16_t mv;
    int16_t units;      // to units
    int16_t backMv;     // the 11-bit field of those units, to mV
};
const OffsetCase kOffsets[] = {
    {0, 0, 0},
    {-50, -51, -50},
    {50, 51, 50},
    {1000, 1023, 999},      // +1024 would be the sign bit
    {1500, 1023, 999},
    {-1000, -1024, -1000},  // field 0x400
    {-32768, -1024, -1000},
};

TEST(OcConversions, WorkedValues) {
    for (const VoltageCase &c : kTargets) {
        SCOPED_TRACE(c.mv);
        uint16_t units = 0xBEEF;
        OcVoltageConvert(c.mv, &units, kOcToUnits);
        EXPECT_EQ(units, c.units);
    }
    uint16_t mv = 0;
    OcVoltageConvert(1229, &mv, kOcToMv);
    EXPECT_EQ(mv, 1200);
    OcVoltageConvert(4095, &mv, kOcToMv);
    EXPECT_EQ(mv, 3999);
    mv = 77;
    OcVoltageConvert(1200, &mv, 2);
    EXPECT_EQ(mv, 77) << "an unknown direction leaves the output";

    for (const OffsetCase &c : kOffsets) {
        SCOPED_TRACE(c.mv);
        int16_t units = 0x1234;
        OcOffsetConvert(c.mv, &units, kOcToUnits);
        EXPECT_EQ(units, c.units);
        int16_t back = 0x1234;
        OcOffsetConvert(static_cast<int16_t>(units & 0x7FF), &back, kOcToMv);
        EXPECT_EQ(back, c.backMv);
    }
    int16_t field = 0;
    OcOffsetConvert(0x7CD, &field, kOcToMv);
    EXPECT_EQ(field, -50);
    OcOffsetConvert(0x400, &field, kOcToMv);
    EXPECT_EQ(field, -1000);
}

// What the firmware keeps across a power cycle: the domains' VF settings, the AVX offset,
// the global word and the graphics ratio bytes come back from the state file.
TEST_F(OcMailboxTest, SettingsAndGraphicsBytesComeBackFromTheStateFile) {
    mbx.DomainAt(OC_DOMAIN_RING).vf = 0x1234562A;
    mbx.avxOffset = 7;
    mbx.globalConfig = 0x8;
    *board.Ram(sim::kGtRatioCurrent) = 31;
    const nlohmann::json saved = board.StateJson();

    board.Rebuild(board.Profile());
    sim::OcMailbox &fresh = *sim::OcMailboxOf(board);
    ASSERT_EQ(fresh.DomainAt(OC_DOMAIN_RING).vf, 0x2Fu) << "a fresh board has the profile's settings";
    std::string error;
    ASSERT_TRUE(board.LoadStateJson(saved, &error)) << error;
    EXPECT_EQ(fresh.DomainAt(OC_DOMAIN_RING).vf, 0x1234562Au);
    EXPECT_EQ(fresh.avxOffset, 7u);
    EXPECT_EQ(fresh.globalConfig, 0x8u);
    EXPECT_EQ(*board.Ram(sim::kGtRatioCurrent), 31);
}

}  // namespace
