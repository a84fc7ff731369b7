// The SMBus host controller layer against the controller model: the exact register
// sequences of byte transactions and of block chunking, the semaphore on every path
// (errors included), another user holding it, the clamps and bounds, base discovery.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hw/oc_mailbox.h"
#include "hw/smbus.h"
#include "sim/devices/voltage_regulators.h"
#include "sim/testing.h"

namespace {

using sim::SmbusController;

class SmbusTest : public sim::BoardTest {
protected:
    SmbusTest() {
        board.Profile() = sim::WithOneMsTimer(board.Profile());  // the waits are pinned in ms
        SmbusResetForTests();
    }
    ~SmbusTest() override { SmbusResetForTests(); }

    sim::SmbusModels &Smb() { return *sim::SmbusOf(board); }
    SmbusController &Ctl() { return Smb().controller; }
    uint16_t Base() { return Ctl().Base(); }

    // The port accesses of the call log, as "R0", "W3=1D", "RED", "W406=02": controller
    // registers by offset from the base, other ports by number.
    std::vector<std::string> PortOps() {
        std::vector<std::string> out;
        for (const auto &c : board.CallRecords()) {
            if (c.op != "GetPortVal" && c.op != "SetPortVal") continue;
            const uint64_t port = c.Arg("port");
            char text[32];
            const bool own = port >= Base() && port < uint64_t(Base()) + SmbusController::kPortCount;
            const unsigned where = static_cast<unsigned>(own ? port - Base() : port);
            if (c.op == "GetPortVal") {
                std::snprintf(text, sizeof text, "R%X", where);
            } else {
                std::snprintf(text, sizeof text, "W%X=%02X", where, static_cast<unsigned>(c.Arg("value")));
            }
            out.push_back(text);
        }
        return out;
    }
    size_t Count(const std::vector<std::string> &ops, const std::string &op) {
        size_t n = 0;
        for (const auto &o : ops) n += o == op;
        return n;
    }
    // Virtual time one DelayMs(1) costs on this board's clock.
    uint64_t DelayCost() {
        const uint64_t t = board.Clock().Now();
        DelayMs(1);
        return board.Clock().Now() - t;
    }
    // The semaphore was claimed once per transaction and given back every time.
    void ExpectSemaphoreReturned(uint64_t transactions = 1) {
        EXPECT_EQ(Ctl().Claims(), transactions);
        EXPECT_EQ(Ctl().Releases(), transactions);
        EXPECT_FALSE(Ctl().InUse());
        for (const auto &t : Ctl().Transactions()) EXPECT_TRUE(t.semaphoreHeld);
    }
};

TEST_F(SmbusTest, ReadByteRunsTheExactRegisterSequence) {
    const uint32_t r = SmbusReadByte(0x20, 0x1D);
    EXPECT_EQ(r, 0x50u) << "control byte A of the regulator controller, VID mode";
    const std::vector<std::string> expected = {
        "R0",    "R0",    "W0=BF",                    // claim, clear stale status
        "W3=1D", "W4=41",                             // command, address with read bit
        "W2=08", "W2=48",                             // byte data, then start
        "RED",   "R0",                                // one poll: done
        "R5",                                         // the byte
        "R0",    "W0=BF",                             // idle, clear
        "RD",    "WD=00", "W0=40",                    // aux bit 0 off, release
    };
    EXPECT_EQ(PortOps(), expected);
    // The base came from 0:31.4 register 0x20 through one mapping of bus 0.
    ASSERT_GE(board.CallRecords().size(), 2u);
    EXPECT_EQ(board.CallRecords()[0].op, "MapPhysToLin");
    EXPECT_EQ(board.CallRecords()[0].Arg("phys"), 0xC0000000u);
    EXPECT_EQ(board.CallRecords()[0].Arg("length"), 0x100000u);
    EXPECT_EQ(board.CallRecords()[1].op, "UnmapPhysicalMemory");
    ExpectSemaphoreReturned();
    sim::ExpectNoOpenResources(board);
}

TEST_F(SmbusTest, WriteByteAddressesTheDeviceAndSetsItsRail) {
    EXPECT_EQ(SmbusWriteByte(0x10, 3, 5), kHwSuccess);
    const std::vector<std::string> expected = {"R0", "R0", "W0=BF", "W3=03", "W4=20", "W5=05", "W2=08", "W2=48",
                                               "RED", "R0", "R0", "W0=BF", "RD", "WD=00", "W0=40"};
    EXPECT_EQ(PortOps(), expected);
    EXPECT_EQ(Smb().reg10.Reg(3), 5);
    EXPECT_EQ(Smb().reg10.RailMillivolts(3), 1225) << "DRAM: 1.20 V + 5 steps of 5 mV";
    ExpectSemaphoreReturned();
}

TEST_F(SmbusTest, WordsCarryTheLowByteInData0) {
    EXPECT_EQ(SmbusWriteWord(0x15, 0x40, 0xBEEF), kHwSuccess);
    EXPECT_EQ(Smb().reg15.Reg(0x40), 0xEF);
    EXPECT_EQ(Smb().reg15.Reg(0x41), 0xBE);
    EXPECT_EQ(SmbusReadWord(0x15, 0x40), 0xBEEFu);
    EXPECT_EQ(Ctl().Transactions().back().protocol, kSmbProtWordData);
    ExpectSemaphoreReturned(2);
}

TEST_F(SmbusTest, BlockReadsAndWritesGoInChunksOf31AtAdvancingCommands) {
    auto &dev = Smb().reg15;
    for (int i = 0; i < 70; ++i) dev.SetReg(static_cast<uint8_t>(0x10 + i), static_cast<uint8_t>(i + 1));
    dev.blockCount = [](uint8_t command) -> uint8_t { return command == 0x4E ? 8 : 31; };

    uint8_t buffer[70] = {};
    EXPECT_EQ(SmbusReadBlock(0x15, 0x10, sizeof buffer, buffer), kHwSuccess);
    for (int i = 0; i < 70; ++i) EXPECT_EQ(buffer[i], i + 1) << i;
    std::vector<std::string> commands;
    for (const auto &op : PortOps())
        if (op.rfind("W3=", 0) == 0) commands.push_back(op);
    EXPECT_EQ(commands, (std::vector<std::string>{"W3=10", "W3=2F", "W3=4E"}));
    ASSERT_EQ(Ctl().Transactions().size(), 3u);
    EXPECT_EQ(Ctl().Transactions()[0].data.size(), 31u);
    EXPECT_EQ(Ctl().Transactions()[2].data.size(), 8u);
    const auto ops = PortOps();
    EXPECT_EQ(Count(ops, "W406=02"), 3u) << "the platform port before every block start";
    EXPECT_EQ(Count(ops, "W2=34"), 3u) << "last-byte flag once per transaction";
    ExpectSemaphoreReturned(3);

    board.ClearCallLog();
    Ctl().ClearHistory();
    uint8_t out[70];
    for (int i = 0; i < 70; ++i) out[i] = static_cast<uint8_t>(0xA0 ^ i);
    EXPECT_EQ(SmbusWriteBlock(0x10, 0x80, sizeof out, out), kHwSuccess);
    ASSERT_EQ(Ctl().Transactions().size(), 3u);
    EXPECT_EQ(Ctl().Transactions()[1].command, 0x80 + 31);
    EXPECT_EQ(Ctl().Transactions()[2].data.size(), 8u);
    for (int i = 0; i < 70; ++i) EXPECT_EQ(Smb().reg10.Reg(static_cast<uint8_t>(0x80 + i)), out[i]) << i;
    ExpectSemaphoreReturned(3);
}

TEST_F(SmbusTest, ABlockReadCopiesNoMoreThanIsLeftAndStopsAtAFailedChunk) {
    // The device reports 32 bytes for every chunk: the last chunk copies only the 8 left.
    uint8_t buffer[70 + 8];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(SmbusReadBlock(0x15, 0x10, 70, buffer), kHwSuccess);
    EXPECT_EQ(Ctl().Transactions().size(), 3u) << "advanced by 32, 32, then 6 left";
    for (int i = 70; i < 78; ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past the length at " << i;

    // A failed middle chunk ends the transfer with its result.
    Ctl().ClearHistory();
    Ctl().FailTransactionNumber(2);
    EXPECT_EQ(SmbusReadBlock(0x15, 0x10, 70, buffer), kHwDeviceError);
    EXPECT_EQ(Ctl().Transactions().size(), 2u);
}

TEST_F(SmbusTest, CountsAreClampedAndZeroIsRefusedBeforeTheController) {
    uint8_t data[40] = {};
    uint32_t count = 40;
    EXPECT_EQ(SmbusExecute(Base(), 0x10, 0, kSmbBlockWrite, 0, &count, data), kHwSuccess);
    EXPECT_EQ(Ctl().Transactions().back().data.size(), 32u);

    board.ClearCallLog();
    count = 0;
    EXPECT_EQ(SmbusExecute(Base(), 0x10, 0, kSmbBlockRead, 0, &count, data), kHwInvalidParameter);
    count = 1;
    EXPECT_EQ(SmbusExecute(Base(), 0x10, 0, 10, 0, &count, data), kHwUnsupported);
    EXPECT_TRUE(PortOps().empty());

    // A device reporting more than 32 bytes gives 32, the last one flagged.
    Smb().reg10.blockCount = [](uint8_t) -> uint8_t { return 40; };
    count = 31;
    EXPECT_EQ(SmbusExecute(Base(), 0x10, 0, kSmbBlockRead, 0, &count, data), kHwSuccess);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(Ctl().Transactions().back().data.size(), 32u);
    EXPECT_FALSE(Ctl().Busy());
}

struct FailureCase {
    const char *name;
    std::function<void(sim::SmbusModels &)> fault;
    uint32_t kind;
    uint8_t address;
    uint32_t cause;  // what the transaction met, beside the one result word
};

const FailureCase kFailures[] = {
    {"no device at the address", [](sim::SmbusModels &) {}, kSmbReadByteData, 0x33, kHwDeviceError},
    {"device does not answer", [](sim::SmbusModels &m) { m.reg10.SetAnswering(false); }, kSmbWriteByteData, 0x10,
     kHwDeviceError},
    {"bus error", [](sim::SmbusModels &m) { m.controller.SetBusError(true); }, kSmbReadByteData, 0x10, kHwDeviceError},
    {"done together with device error",
     [](sim::SmbusModels &m) { m.controller.FailTransactionNumber(1, SmbusController::kIntr | SmbusController::kDevErr); },
     kSmbReadByteData, 0x10, kHwDeviceError},
    {"failed", [](sim::SmbusModels &m) { m.controller.FailTransactionNumber(1, SmbusController::kFailed); },
     kSmbWriteWordData, 0x10, kHwDeviceError},
    {"never completes", [](sim::SmbusModels &m) { m.controller.SetNeverComplete(true); }, kSmbReadByteData, 0x10,
     kHwTimeout},
    {"block write stalls in its byte loop", [](sim::SmbusModels &m) { m.controller.SetStallAfterBytes(2); },
     kSmbBlockWrite, 0x10, kHwTimeout},
    {"block read stalls in its byte loop", [](sim::SmbusModels &m) { m.controller.SetStallAfterBytes(3); },
     kSmbBlockRead, 0x10, kHwTimeout},
    {"block read of 0 bytes", [](sim::SmbusModels &m) { m.reg10.blockCount = [](uint8_t) -> uint8_t { return 0; }; },
     kSmbBlockRead, 0x10, kHwDeviceError},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of FailureCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class SmbusFailure : public SmbusTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SmbusFailure, FailsWithDeviceErrorAndGivesTheSemaphoreBack) {
    const FailureCase &c = GetParam();
    c.fault(Smb());
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t count = 8;
    EXPECT_EQ(SmbusExecute(Base(), c.address, 0x03, c.kind, 0, &count, data), kHwDeviceError);
    ExpectSemaphoreReturned();
    EXPECT_EQ(Smb().reg10.Writes().size(), 0u) << "a failed transaction stores nothing";
    // A following byte read reports the failure and no stale byte.
    if (c.kind == kSmbReadByteData && c.address == 0x10 && !Ctl().Busy()) {
        Ctl().FailTransactionNumber(1);
        const uint32_t r = SmbusReadByte(0x10, 0x01);
        EXPECT_NE(r & 0xFFFFFF00u, 0u) << "the result bits";
        EXPECT_EQ(r & 0xFF, 0u);
    }
}

// The result word stays the device error the callers know; the cause tells a device
// that did not acknowledge or reported an error from a transaction that never finished.
TEST_P(SmbusFailure, NamesWhatTheTransactionMet) {
    const FailureCase &c = GetParam();
    c.fault(Smb());
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t count = 8;
    uint32_t cause = 0xC0DEC0DE;
    EXPECT_EQ(SmbusExecute(Base(), c.address, 0x03, c.kind, 0, &count, data, &cause), kHwDeviceError);
    EXPECT_EQ(cause, c.cause);
    ExpectSemaphoreReturned();
}

INSTANTIATE_TEST_SUITE_P(Paths, SmbusFailure, ::testing::ValuesIn(kFailures),
                         [](const auto &info) {
                             std::string n;
                             // Test names may hold only letters, digits and underscores, so "bus
                             // error" becomes "bus_error". Two cases whose names differ only in
                             // other characters would collide.
                             for (const char *p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                             return n;
                         });

// Busy, timeout and device error apart through each public operation: another user
// keeping the semaphore, a device that never finishes, a device that does not
// acknowledge; and the cause of a success or of a refusal is the result itself.
TEST_F(SmbusTest, EachOperationTellsBusyFromTimeoutFromDeviceError) {
    struct Fault {
        const char *name;
        std::function<void(sim::SmbusModels &)> apply;
        uint32_t result;
        uint32_t cause;
    } faults[] = {
        {"none", [](sim::SmbusModels &) {}, kHwSuccess, kHwSuccess},
        {"semaphore held by another user", [](sim::SmbusModels &m) { m.controller.HoldInUse(SmbusController::kForever); },
         kHwDeviceError, kHwBusy},
        {"transaction never finishes", [](sim::SmbusModels &m) { m.controller.SetNeverComplete(true); }, kHwDeviceError,
         kHwTimeout},
        {"device does not acknowledge", [](sim::SmbusModels &m) { m.reg10.SetAnswering(false); }, kHwDeviceError,
         kHwDeviceError},
    };
    struct Operation {
        const char *name;
        std::function<uint32_t(uint32_t *cause)> run;
    } operations[] = {
        {"read byte", [](uint32_t *cause) { uint8_t v = 0; return SmbusReadByteData(0x10, 1, &v, cause); }},
        {"read word", [](uint32_t *cause) { uint16_t v = 0; return SmbusReadWordData(0x10, 1, &v, cause); }},
        {"write byte", [](uint32_t *cause) { return SmbusWriteByte(0x10, 3, 7, cause); }},
        {"write word", [](uint32_t *cause) { return SmbusWriteWord(0x10, 3, 0x0707, cause); }},
        {"read block", [](uint32_t *cause) { uint8_t b[40]; return SmbusReadBlock(0x10, 0, sizeof b, b, cause); }},
        {"write block",
         [](uint32_t *cause) { const uint8_t b[4] = {1, 2, 3, 4}; return SmbusWriteBlock(0x10, 0, 4, b, cause); }},
    };
    for (const Fault &f : faults) {
        for (const Operation &op : operations) {
            SCOPED_TRACE(std::string(f.name) + ", " + op.name);
            Rebuild(board.Profile());
            SmbusResetForTests();
            f.apply(Smb());
            uint32_t cause = 0xC0DEC0DE;
            EXPECT_EQ(op.run(&cause), f.result);
            EXPECT_EQ(cause, f.cause);
            EXPECT_EQ(op.run(nullptr), f.result) << "the cause is optional";
            EXPECT_EQ(Ctl().TakenFromOther(), 0u);
            EXPECT_FALSE(Ctl().InUse());
        }
    }

    // Refusals before the controller: the cause is the result, and no port is touched.
    uint8_t data[4] = {};
    uint32_t count = 0;
    uint32_t cause = 0xC0DEC0DE;
    board.ClearCallLog();
    EXPECT_EQ(SmbusExecute(Base(), 0x10, 0, kSmbBlockRead, 0, &count, data, &cause), kHwInvalidParameter);
    EXPECT_EQ(cause, kHwInvalidParameter);
    count = 1;
    EXPECT_EQ(SmbusExecute(Base(), 0x10, 0, 2, 0, &count, data, &cause), kHwUnsupported);
    EXPECT_EQ(cause, kHwUnsupported);
    EXPECT_TRUE(PortOps().empty());

    // No controller: a device error, and no port touched.
    sim::BoardProfile p;
    p.smbusBase = 0;
    Rebuild(p);
    SmbusResetForTests();
    EXPECT_EQ(SmbusWriteByte(0x10, 3, 1, &cause), kHwDeviceError);
    EXPECT_EQ(cause, kHwDeviceError);
}

// A failed read is no value: each read form leaves its output as it was, whatever the
// failure.
TEST_F(SmbusTest, AFailedReadLeavesTheValueAsItWas) {
    const std::function<void(sim::SmbusModels &)> faults[] = {
        [](sim::SmbusModels &m) { m.controller.HoldInUse(SmbusController::kForever); },
        [](sim::SmbusModels &m) { m.controller.SetNeverComplete(true); },
        [](sim::SmbusModels &m) { m.reg10.SetAnswering(false); },
    };
    for (const auto &fault : faults) {
        Rebuild(board.Profile());
        SmbusResetForTests();
        Smb().reg10.SetReg(1, 0x5A);
        Smb().reg10.SetReg(2, 0xA5);
        fault(Smb());
        uint8_t byte = 0xEE;
        uint16_t word = 0xEEEE;
        EXPECT_EQ(SmbusReadByteData(0x10, 1, &byte), kHwDeviceError);
        EXPECT_EQ(SmbusReadWordData(0x10, 1, &word), kHwDeviceError);
        EXPECT_EQ(byte, 0xEE);
        EXPECT_EQ(word, 0xEEEE);
    }
    Rebuild(board.Profile());
    SmbusResetForTests();
    Smb().reg10.SetReg(1, 0x5A);
    Smb().reg10.SetReg(2, 0xA5);
    uint8_t byte = 0;
    uint16_t word = 0;
    EXPECT_EQ(SmbusReadByteData(0x10, 1, &byte), kHwSuccess);
    EXPECT_EQ(SmbusReadWordData(0x10, 1, &word), kHwSuccess);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(word, 0xA55A) << "low byte from the command's register";
}

TEST_F(SmbusTest, ASemaphoreHeldForEverCostsAThousandPollsAndStaysWithItsOwner) {
    Ctl().HoldInUse(SmbusController::kForever);
    const uint64_t perPoll = DelayCost();
    board.ClearCallLog();
    const uint64_t start = board.Clock().Now();
    const uint32_t r = SmbusWriteByte(0x10, 3, 9);
    EXPECT_EQ(r, kHwDeviceError);
    EXPECT_EQ(board.Clock().Now() - start, 1000 * perPoll) << "1000 polls, DelayMs(1) after each";
    EXPECT_GE(board.Clock().Now() - start, 1000u);
    EXPECT_LE(board.Clock().Now() - start, 2000u) << "each poll at most 2 ms";
    const auto ops = PortOps();
    EXPECT_EQ(ops.size(), 1000u);
    EXPECT_EQ(Count(ops, "R0"), 1000u) << "only status polls: no clearing, no release";
    EXPECT_TRUE(Ctl().HeldByOther());
    EXPECT_EQ(Ctl().TakenFromOther(), 0u);
    EXPECT_TRUE(Ctl().Transactions().empty());
    EXPECT_EQ(Smb().reg10.Reg(3), 0);
}

// A port read that fails is no status and no data: 0 would read as "not in use, no
// error", so the transaction fails where the read fails, and no byte is made up.
TEST_F(SmbusTest, AStatusOrDataThatCannotBeReadFailsTheTransaction) {
    using Access = sim::FaultLayer::Access;
    struct Case {
        const char *name;
        uint16_t offset;     // of the register whose read fails
        uint64_t failingRead;  // of that register, from the transaction's start
        bool claimed;        // the semaphore was taken (and must be given back)
    } cases[] = {
        {"the claim", 0, 1, false},
        {"the completion poll", 0, 3, true},
        {"the data byte", 5, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Smb().reg10.SetReg(1, 0x5A);
        board.Faults().FailAccess(Access::kPortRead, static_cast<uint16_t>(Base() + c.offset), c.failingRead);
        const size_t transactions = Ctl().Transactions().size();
        const uint64_t claims = Ctl().Claims(), releases = Ctl().Releases();
        uint8_t value = 0xEE;
        EXPECT_EQ(SmbusReadByteData(0x10, 0x01, &value), kHwDeviceError);
        EXPECT_EQ(value, 0xEE) << "no byte made up";
        board.ClearFaults();
        EXPECT_EQ(Ctl().Transactions().size() - transactions, c.claimed ? 1u : 0u) << "a claim not read starts nothing";
        EXPECT_EQ(Ctl().Claims() - claims, c.claimed ? 1u : 0u);
        EXPECT_EQ(Ctl().Releases() - releases, c.claimed ? 1u : 0u) << "a semaphore taken is given back";
        EXPECT_FALSE(Ctl().InUse());
        EXPECT_EQ(SmbusReadByteData(0x10, 0x01, &value), kHwSuccess) << "the next transaction runs";
        EXPECT_EQ(value, 0x5A);
    }
}

TEST_F(SmbusTest, ASemaphoreHeldForAFewPollsIsWaitedFor) {
    Ctl().HoldInUse(5);
    const uint64_t perPoll = DelayCost();
    const uint64_t start = board.Clock().Now();
    Ctl().SetCompletionPolls(4);
    board.ClearCallLog();
    EXPECT_EQ(SmbusWriteByte(0x10, 3, 9), kHwSuccess);
    EXPECT_EQ(board.Clock().Now() - start, 5 * perPoll);
    EXPECT_EQ(Ctl().DelayPortReads(), 5u) << "four busy polls, then done";
    EXPECT_EQ(Smb().reg10.Reg(3), 9);
    ExpectSemaphoreReturned();
}

// The status polls of a transaction that never ends are bounded by their count on a
// fast bus and by time on a slow one: at 50 us a port access the count alone would take
// over 3 s (0x6000 completion polls of two accesses, 0x3FFF idle polls of one); the time
// bounds end the completion wait after 100 ms and the idle wait after 50 ms, each
// counted from its first tick-count read, 256 polls in, and checked every 256 polls.
TEST_F(SmbusTest, StatusPollsEndByTheirCountOnAFastBusAndByTimeOnASlowOne) {
    struct Case {
        const char *name;
        std::function<void(SmbusController &)> fault;
        uint32_t kind;
        uint32_t accessMicros;
        uint64_t minMs, maxMs;  // the virtual time the transaction took
    };
    const Case cases[] = {
        {"completion never shows, fast bus", [](SmbusController &c) { c.SetNeverComplete(true); }, kSmbReadByteData, 0,
         0, 20},
        {"completion never shows, slow bus", [](SmbusController &c) { c.SetNeverComplete(true); }, kSmbReadByteData, 50,
         150, 250},
        {"block write stalls, slow bus", [](SmbusController &c) { c.SetStallAfterBytes(2); }, kSmbBlockWrite, 50, 150,
         250},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rebuild(board.Profile());
        SmbusResetForTests();
        c.fault(Ctl());
        Ctl().SetPortAccessMicros(c.accessMicros);
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint32_t count = 8;
        uint32_t cause = 0;
        const uint64_t start = board.Clock().Now();
        EXPECT_EQ(SmbusExecute(Base(), 0x10, 0x03, c.kind, 0, &count, data, &cause), kHwDeviceError);
        EXPECT_EQ(cause, kHwTimeout);
        const uint64_t took = board.Clock().Now() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        if (c.accessMicros == 0 && c.kind == kSmbReadByteData) {
            EXPECT_EQ(Ctl().DelayPortReads(), 0x6000u) << "every completion poll the count allows";
        } else if (c.kind == kSmbReadByteData) {
            EXPECT_LT(Ctl().DelayPortReads(), 0x6000u) << "the time bound came first";
        }
        ExpectSemaphoreReturned();
    }
}

// A transaction that finishes within 256 status polls reads no tick count: it makes its
// port accesses and no other call (the 257th poll is the first to read it).
TEST_F(SmbusTest, AStatusWaitOf256PollsOrFewerReadsNoTickCount) {
    const struct {
        uint32_t busyPolls;  // status reads that still show busy; the next shows done
        uint64_t tickReads;
    } cases[] = {{0, 0}, {255, 0}, {256, 1}, {511, 1}, {512, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.busyPolls);
        Rebuild(board.Profile());
        SmbusResetForTests();
        Ctl().SetCompletionPolls(c.busyPolls);
        uint8_t value = 0;
        const uint64_t start = board.Clock().NowMicros();
        EXPECT_EQ(SmbusReadByteData(0x10, 0x01, &value), kHwSuccess);
        EXPECT_EQ(Ctl().DelayPortReads(), c.busyPolls + 1u);
        EXPECT_EQ(board.Clock().NowMicros() - start, c.tickReads * board.Profile().tickReadMicros)
            << "each tick-count read costs its virtual time, and nothing else does";
    }
}

TEST_F(SmbusTest, WithoutAControllerBaseNoPortIsTouchedAndDiscoveryIsRetried) {
    board.FailMappingNumber(1);
    EXPECT_NE(SmbusReadByte(0x20, 0x14) & 0xFFFFFF00u, 0u);
    EXPECT_TRUE(PortOps().empty());
    EXPECT_EQ(SmbusReadByte(0x20, 0x14), 0xBFu) << "the next call discovers the base";
    EXPECT_EQ(board.MappingCount(), 2u);

    sim::BoardProfile p;
    p.smbusBase = 0;  // the firmware assigned no I/O base
    Rebuild(p);
    SmbusResetForTests();
    EXPECT_EQ(SmbusWriteByte(0x10, 3, 1), kHwDeviceError);
    EXPECT_EQ(SmbusReadWord(0x10, 3), kHwDeviceError & 0xFFFF0000u);
    for (const auto &c : board.CallRecords()) EXPECT_EQ(c.op.find("PortVal"), std::string::npos) << c.Text();
    sim::ExpectNoOpenResources(board);
}

}  // namespace
