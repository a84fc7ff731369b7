// The simulator's core parts on their own: the clock's timers, the address space's
// register rules and the port devices' access splitting.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/devices/pch_pads.h"
#include "sim/devices/pci_functions.h"
#include "sim/sim_api.h"

namespace {

using sim::CallFaults;
using sim::Clock;

// A cancelled action never runs, whether it was due before, at or after the others;
// the rest run in time order, and a handle is spent once its action ran.
TEST(ClockTimers, ACancelledActionNeverRuns) {
    struct Case {
        const char *name;
        uint64_t cancelledDelay;  // the others are due at 3 and 5
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {"due first", 1, {3, 5}},
        {"due with another", 3, {3, 5}},
        {"due last", 9, {3, 5}},
        {"due now", 0, {3, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        std::vector<uint64_t> ran;
        const Clock::TimerHandle a = clock.Schedule(3, [&] { ran.push_back(clock.Now()); });
        const Clock::TimerHandle dropped = clock.Schedule(c.cancelledDelay, [&] { ran.push_back(1000); });
        const Clock::TimerHandle b = clock.Schedule(5, [&] { ran.push_back(clock.Now()); });
        EXPECT_TRUE(clock.Pending(dropped));
        EXPECT_TRUE(clock.Cancel(dropped));
        EXPECT_FALSE(clock.Pending(dropped));
        EXPECT_FALSE(clock.Cancel(dropped)) << "cancelled once only";
        clock.Advance(20);
        EXPECT_EQ(ran, c.expected);
        EXPECT_FALSE(clock.Cancel(a)) << "an action that ran cannot be cancelled";
        EXPECT_FALSE(clock.Pending(b));
    }
    Clock clock;
    EXPECT_FALSE(clock.Cancel(Clock::kNoTimer));
}

// An action may cancel another one due at the same time or later, and schedule anew.
TEST(ClockTimers, AnActionCancelsALaterOne) {
    Clock clock;
    std::vector<std::string> ran;
    Clock::TimerHandle later = Clock::kNoTimer, same = Clock::kNoTimer;
    clock.Schedule(2, [&] {
        ran.push_back("first");
        EXPECT_TRUE(clock.Cancel(same));
        EXPECT_TRUE(clock.Cancel(later));
        clock.Schedule(1, [&] { ran.push_back("rescheduled at " + std::to_string(clock.Now())); });
    });
    same = clock.Schedule(2, [&] { ran.push_back("same time"); });
    later = clock.Schedule(4, [&] { ran.push_back("later"); });
    clock.Advance(10);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "rescheduled at 3"}));
}

// Reset drops every waiting action; a handle given before it names nothing after it.
TEST(ClockTimers, ResetDropsWaitingActions) {
    Clock clock;
    int ran = 0;
    const Clock::TimerHandle old = clock.Schedule(5, [&] { ++ran; });
    clock.Reset();
    const Clock::TimerHandle fresh = clock.Schedule(5, [&] { ran += 10; });
    EXPECT_NE(old, fresh);
    EXPECT_FALSE(clock.Cancel(old));
    clock.Advance(10);
    EXPECT_EQ(ran, 10);
}

}  // namespace

namespace {

// A port device that records every byte or whole access it sees, answering each byte
// with the low byte of its port.
class AccessRecorder : public sim::PortDevice {
public:
    explicit AccessRecorder(Wide wide) : wide_(wide) {}
    std::vector<std::string> seen;

protected:
    uint8_t ReadByte(uint16_t port) override {
        seen.push_back("r" + sim::Hex(port));
        return static_cast<uint8_t>(port);
    }
    void WriteByte(uint16_t port, uint8_t value) override { seen.push_back("w" + sim::Hex(port) + "=" + sim::Hex(value)); }
    Wide WideAccess(uint16_t, uint8_t) const override { return wide_; }
    uint32_t ReadWhole(uint16_t port, uint8_t size) override {
        seen.push_back("R" + sim::Hex(port) + "/" + std::to_string(size));
        return 0xA1B2C3D4u;
    }
    void WriteWhole(uint16_t port, uint32_t value, uint8_t size) override {
        seen.push_back("W" + sim::Hex(port) + "/" + std::to_string(size) + "=" + sim::Hex(value));
    }

private:
    Wide wide_;
};

using Wide = sim::PortDevice::Wide;

// Every wide access through the board, as each kind of device receives it: a byte
// device sees byte accesses at rising ports (a read assembled little-endian), the
// others the access whole, the first byte only, or nothing.
TEST(PortDeviceSplitting, WideAccessesReachTheDeviceAsItDecodesThem) {
    struct Case {
        const char *name;
        Wide wide;
        bool write;
        uint8_t size;
        uint32_t value;  // read: what the board returns; write: what is written
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"byte device, word read", Wide::kBytes, false, 2, 0x4140, {"r0x40", "r0x41"}},
        {"byte device, dword read", Wide::kBytes, false, 4, 0x43424140, {"r0x40", "r0x41", "r0x42", "r0x43"}},
        {"byte device, word write", Wide::kBytes, true, 2, 0xBEEF, {"w0x40=0xEF", "w0x41=0xBE"}},
        {"byte device, dword write", Wide::kBytes, true, 4, 0x12345678,
         {"w0x40=0x78", "w0x41=0x56", "w0x42=0x34", "w0x43=0x12"}},
        {"byte device, byte read", Wide::kBytes, false, 1, 0x40, {"r0x40"}},
        {"whole, dword read", Wide::kWhole, false, 4, 0xA1B2C3D4, {"R0x40/4"}},
        {"whole, word read", Wide::kWhole, false, 2, 0xC3D4, {"R0x40/2"}},
        {"whole, dword write", Wide::kWhole, true, 4, 0x12345678, {"W0x40/4=0x12345678"}},
        {"whole, byte write", Wide::kWhole, true, 1, 0x99, {"w0x40=0x99"}},
        {"first byte, dword read", Wide::kFirstByte, false, 4, 0x40, {"r0x40"}},
        {"first byte, word write", Wide::kFirstByte, true, 2, 0xBEEF, {"w0x40=0xEF"}},
        {"floating, dword read", Wide::kFloating, false, 4, 0xFFFFFFFF, {}},
        {"floating, word read", Wide::kFloating, false, 2, 0xFFFF, {}},
        {"floating, word write", Wide::kFloating, true, 2, 0xBEEF, {}},
        {"floating, byte read", Wide::kFloating, false, 1, 0x40, {"r0x40"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        auto &dev = board.Make<AccessRecorder>(c.wide);
        board.ClaimPorts(0x40, 4, dev);
        if (c.write) {
            EXPECT_TRUE(board.PortWrite(0x40, c.value, c.size));
        } else {
            uint32_t v = 0xDEAD;
            EXPECT_TRUE(board.PortRead(0x40, c.size, v));
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(dev.seen, c.seen);
    }
}

}  // namespace

namespace {

constexpr uint64_t kRegs = 0x10000;  // a block of memory-mapped registers in RAM

uint32_t Word(sim::Board &board, uint64_t phys) {
    uint32_t v;
    std::memcpy(&v, board.Ram(phys, 4), 4);
    return v;
}
void SetWord(sim::Board &board, uint64_t phys, uint32_t v) { std::memcpy(board.Ram(phys, 4), &v, 4); }

// A register rule set while a mapping is open holds for the stores made through that
// mapping: read-only bits keep their value, a 1 clears a write-one-to-clear bit, and the
// register next to them, which has no rule, takes what was stored.
TEST(RegisterRules, HoldForAMappingTakenBeforeTheRule) {
    struct Case {
        const char *name;
        uint32_t readOnly, writeOneToClear;
        uint32_t before, stored, after;
    };
    const Case cases[] = {
        {"read-only register", 0xFFFFFFFF, 0, 0x12345678, 0xCAFEF00D, 0x12345678},
        {"read-only upper half", 0xFFFF0000, 0, 0x12345678, 0xCAFEF00D, 0x1234F00D},
        {"write-one-to-clear", 0, 0x000000F0, 0x000000F0, 0x00000030, 0x000000C0},
        {"write-one-to-clear, zeros kept", 0, 0x000000F0, 0x000000F0, 0x00000000, 0x000000F0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        board.AddRam(kRegs, 0x1000, "registers");
        SetWord(board, kRegs + 4, c.before);
        HANDLE h;
        uint8_t *p = board.Map(kRegs, 0x100, &h);
        ASSERT_NE(p, nullptr);
        board.SetRegisterMask(kRegs + 4, 4, c.readOnly, c.writeOneToClear);
        std::memcpy(p + 4, &c.stored, 4);
        const uint32_t plain = 0x0BADBEEF;
        std::memcpy(p + 8, &plain, 4);
        ASSERT_TRUE(board.Unmap(h, p));
        EXPECT_EQ(Word(board, kRegs + 4), c.after);
        EXPECT_EQ(Word(board, kRegs + 8), plain) << "a register without a rule";
    }
}

// The rules take a store at the next access of software, while the mapping stays open:
// reading back through the mapping after it shows what the register holds. What a model
// changes during an access is the register's own value, not a store through the mapping.
TEST(RegisterRules, ApplyAtTheNextAccessAndLeaveTheModelsChangesAlone) {
    sim::Board board;
    board.AddRam(kRegs, 0x1000, "registers");
    board.SetRegisterMask(kRegs + 4, 4, 0xFFFF0000, 0x000000FF);  // id above, status below
    SetWord(board, kRegs + 4, 0xA5A50000);
    // A port write makes the model raise status bit 0.
    board.OnPortWrite(0x99, [&](uint16_t, uint32_t, uint8_t) { SetWord(board, kRegs + 4, Word(board, kRegs + 4) | 1); });
    HANDLE h;
    uint8_t *p = board.Map(kRegs, 0x100, &h);
    ASSERT_NE(p, nullptr);
    auto mapped = [&] {
        uint32_t v;
        std::memcpy(&v, p + 4, 4);
        return v;
    };

    const uint32_t stored = 0x00001234;  // tries the id, sets the bits 15:8 without a rule
    std::memcpy(p + 4, &stored, 4);
    uint32_t v = 0;
    ASSERT_TRUE(board.PortRead(0x80, 1, v));
    EXPECT_EQ(mapped(), 0xA5A51200u) << "the id kept, no status bit set by writing 0x34 to clear bits";

    ASSERT_TRUE(board.PortWrite(0x99, 0, 1));
    EXPECT_EQ(mapped(), 0xA5A51201u) << "the model raised status bit 0";
    ASSERT_TRUE(board.PortRead(0x80, 1, v));
    EXPECT_EQ(mapped(), 0xA5A51201u) << "the raised bit is not a store of software";

    const uint32_t clear = 0xA5A51301;  // a new value above, the pending bit written back
    std::memcpy(p + 4, &clear, 4);
    ASSERT_TRUE(board.Unmap(h, p));
    EXPECT_EQ(Word(board, kRegs + 4), 0xA5A51300u) << "writing the 1 back cleared it";
}

// What a model changes when time passes (an action of the clock, run while software
// sleeps or reads the tick count) is the register's own value too: the sleep is an
// access of software, so the stores made before it are ruled first and the model's
// change afterwards is not taken for a store.
TEST(RegisterRules, LeaveWhatAModelChangesWhileTimePassesAlone) {
    struct Case {
        const char *name;
        std::function<void()> passTime;
    };
    const Case cases[] = {
        {"a sleep", [] { Sim_Sleep(10); }},
        {"tick-count reads", [] {
             for (int i = 0; i < 200; ++i) (void)Sim_GetTickCount();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        sim::SetCurrentBoard(&board);
        board.AddRam(kRegs, 0x1000, "registers");
        board.SetRegisterMask(kRegs + 4, 4, 0, 0x000000FF);  // status bits 7:0, written 1 clears
        SetWord(board, kRegs + 4, 0x00000080);
        HANDLE h;
        uint8_t *p = board.Map(kRegs, 0x100, &h);
        ASSERT_NE(p, nullptr);
        // Software clears bit 7 and stores 0x12 in bits 15:8, which have no rule (a store
        // is seen by a changed byte in its word).
        const uint32_t clear = 0x00001280;
        std::memcpy(p + 4, &clear, 4);
        // The model raises bit 0 after 5 ms.
        board.Clock().Schedule(5, [&] { SetWord(board, kRegs + 4, Word(board, kRegs + 4) | 1); });
        c.passTime();
        uint32_t v = 0;
        ASSERT_TRUE(board.PortRead(0x80, 1, v));
        uint32_t mapped;
        std::memcpy(&mapped, p + 4, 4);
        EXPECT_EQ(mapped, 0x00001201u) << "bit 7 cleared by the store, bit 0 raised by the model";
        ASSERT_TRUE(board.Unmap(h, p));
        EXPECT_EQ(Word(board, kRegs + 4), 0x00001201u);
        sim::SetCurrentBoard(nullptr);
    }
}

// What the world changes in a register behind memory while software holds a mapping of
// it (a pad's wired level, a word a test sets) is the register's value: neither the next
// access of software nor the unmapping takes it for a store and undoes it by the rules.
TEST(RegisterRules, LeaveWhatTheWorldChangesWhileMappedAlone) {
    constexpr uint32_t kPad = 0x00000003;  // group 0, pad 3
    constexpr uint32_t kInputOn = sim::PchGpioPads::kResetValue & ~sim::PchGpioPads::kInputBufferOff;
    struct Case {
        const char *name;
        // Places the model and gives the register's address; then the world's change.
        std::function<uint64_t(sim::Board &)> place;
        std::function<void(sim::Board &)> change;
        uint32_t expected;
    };
    auto pads = [](sim::Board &board) -> sim::PchGpioPads & { return board.Make<sim::PchGpioPads>(board); };
    const Case cases[] = {
        {"a pad's wired level",
         [&](sim::Board &b) {
             sim::PchGpioPads &p = pads(b);
             p.Attach();
             p.SetWord0(kPad, kInputOn);
             return sim::PchGpioPads::PadAddress(kPad);
         },
         [](sim::Board &b) { b.Find<sim::PchGpioPads>()->Wire(kPad, true); }, kInputOn | sim::PchGpioPads::kInputState},
        {"a pad word the test sets, its input state included",
         [&](sim::Board &b) {
             pads(b).Attach();
             return sim::PchGpioPads::PadAddress(kPad);
         },
         [](sim::Board &b) { b.Find<sim::PchGpioPads>()->SetWord0(kPad, 0x12345602); }, 0x12345602},
        {"a read-only PCI identity the test sets",
         [](sim::Board &b) {
             sim::PlaceEcamBus0(b);
             sim::PlacePciFunction(b, 0, 3, 0, 0x1234, 0x5678, 0x0C0500);
             return sim::Board::PciAddress(0, 3, 0, 0);
         },
         [](sim::Board &b) { sim::PciSet32(b, 0, 3, 0, 0x00, 0xBEEF4321); }, 0xBEEF4321},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        const uint64_t reg = c.place(board);
        HANDLE h;
        uint8_t *p = board.Map(reg, 16, &h);
        ASSERT_NE(p, nullptr);
        c.change(board);
        uint32_t v = 0;
        ASSERT_TRUE(board.PortRead(0x80, 1, v));  // an access of software that stores nothing
        uint32_t mapped;
        std::memcpy(&mapped, p, 4);
        EXPECT_EQ(mapped, c.expected) << "through the mapping, after the next access";
        ASSERT_TRUE(board.Unmap(h, p));
        EXPECT_EQ(Word(board, reg), c.expected) << "in the register, after the unmapping";
    }
}

}  // namespace

namespace {

// "Fail the n-th call": which calls of a count fail, with what effect, for faults set
// at various distances, spans and overlaps.
TEST(CallFaults, TheNthCallsFromNowFail) {
    struct Fault {
        uint64_t n, count;
        uint32_t effect;
    };
    struct Case {
        const char *name;
        uint64_t callsBefore;  // calls counted before the faults are set
        std::vector<Fault> faults;
        std::vector<int> expected;  // per call: the effect, or -1 when it does not fail
    };
    const Case cases[] = {
        {"the next call", 0, {{1, 1, 7}}, {7, -1, -1}},
        {"the third, counted from when it is set", 5, {{3, 1, 7}}, {-1, -1, 7, -1}},
        {"two calls from the second", 0, {{2, 2, 4}}, {-1, 4, 4, -1}},
        {"every call from the second", 0, {{2, CallFaults::kEvery, 1}}, {-1, 1, 1, 1, 1}},
        {"nothing for n or count 0", 0, {{0, 1, 1}, {1, 0, 2}}, {-1, -1}},
        {"the first set wins where two meet", 0, {{2, 1, 5}, {1, 3, 6}}, {6, 5, 6, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CallFaults faults;
        for (uint64_t i = 0; i < c.callsBefore; ++i) ASSERT_FALSE(faults.Next());
        for (const Fault &f : c.faults) faults.FailCalls(f.n, f.count, f.effect);
        std::vector<int> seen;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const auto e = faults.Next();
            seen.push_back(e ? static_cast<int>(*e) : -1);
        }
        EXPECT_EQ(seen, c.expected);
    }
    CallFaults cleared;
    cleared.FailCalls(1, CallFaults::kEvery);
    cleared.Clear();
    EXPECT_FALSE(cleared.Next());
}

}  // namespace
