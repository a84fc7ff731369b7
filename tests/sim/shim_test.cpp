// The kernel32 stand-ins of the native builds: virtual time, debug output and the
// firmware-table service lookup.
#include <cstring>

#include "platform/winapi.h"
#include "sim/testing.h"

namespace {

using sim::BoardTest;

class ShimTest : public BoardTest {};

TEST_F(ShimTest, BusyWaitOnTheTickCountEndsAndTakesTheVirtualTime) {
    // On a 1 ms host timer a read costs a tenth of a millisecond: the tick count moves
    // with time, not with every read, and a 50 ms wait costs 50 ms.
    board.Profile().sleepGranularityMs = 1;
    const DWORD start = GetTickCount();
    int polls = 0;
    while (GetTickCount() - start < 50) ++polls;
    EXPECT_EQ(polls, 499) << "ten reads per millisecond";
    EXPECT_EQ(board.Clock().Now(), 50u);

    Sleep(1000);
    EXPECT_EQ(board.Clock().Now(), 1050u);

    board.Profile().tickReadMicros = 10000;
    const DWORD t = GetTickCount();
    EXPECT_EQ(GetTickCount() - t, 10u);
}

TEST_F(ShimTest, ScheduledActionsRunWhenSleepPassesTheirTime) {
    board.Profile().sleepGranularityMs = 1;
    std::vector<uint64_t> ran;
    board.Clock().Schedule(5, [&] { ran.push_back(board.Clock().Now()); });
    board.Clock().Schedule(3, [&] { ran.push_back(board.Clock().Now()); });
    Sleep(2);
    EXPECT_TRUE(ran.empty());
    Sleep(10);
    EXPECT_EQ(ran, (std::vector<uint64_t>{3, 5}));
    EXPECT_EQ(board.Clock().Now(), 12u);
}

// The default host timer is Windows' 15.625 ms one: a sleep lasts whole timer periods
// (at least one), and the tick count moves a period at a time, by 15 or 16.
TEST_F(ShimTest, TheDefaultHostTimerIsCoarse) {
    ASSERT_EQ(board.Profile().sleepGranularityMs, 15.625);
    struct Case {
        const char *name;
        double periodMs;
        DWORD sleepMs;
        uint64_t lastsMicros;
    } cases[] = {
        {"Sleep(1) on the default timer", 15.625, 1, 15625},
        {"Sleep(16) takes two periods", 15.625, 16, 31250},
        {"Sleep(0) only yields", 15.625, 0, 0},
        {"a whole number of periods", 15.625, 250, 250000},
        {"Sleep(1) on a 1 ms timer", 1, 1, 1000},
        {"a 10 ms timer rounds up", 10, 11, 20000},
    };
    for (const Case &c : cases) {
        board.Profile().sleepGranularityMs = c.periodMs;
        const uint64_t before = board.Clock().NowMicros();
        Sleep(c.sleepMs);
        EXPECT_EQ(board.Clock().NowMicros() - before, c.lastsMicros) << c.name;
    }

    board.Clock().Reset();
    board.Profile().sleepGranularityMs = 15.625;
    std::vector<DWORD> seen;
    for (DWORD last = GetTickCount(); seen.size() < 4;) {
        const DWORD now = GetTickCount();
        if (now != last) seen.push_back(now);
        last = now;
    }
    EXPECT_EQ(seen, (std::vector<DWORD>{15, 31, 46, 62})) << "the count moves once per period";
    // A 1 ms busy-wait lasts until the count has moved: up to a whole period.
    board.Clock().Reset();
    for (const DWORD start = GetTickCount(); GetTickCount() - start <= 1;) {
    }
    EXPECT_EQ(board.Clock().Now(), 15u);
}

TEST_F(ShimTest, DebugOutputGoesToTheBoardsSink) {
    OutputDebugStringA("Reg50 = 0x0.\n");
    OutputDebugStringA("IGD Present = 0x8086.\n");
    EXPECT_EQ(board.DebugOutput(), (std::vector<std::string>{"Reg50 = 0x0.\n", "IGD Present = 0x8086.\n"}));
    board.ClearDebugOutput();
    EXPECT_TRUE(board.DebugOutput().empty());
}

TEST_F(ShimTest, FirmwareTableServiceIsFoundOnlyWhenPresent) {
    struct Case {
        const char *name;
        const char *library;
        bool loads;
    } libraries[] = {
        {"exact", "kernel32.dll", true},
        {"upper case", "KERNEL32.DLL", true},
        {"no extension", "Kernel32", true},
        {"other library", "user32.dll", false},
        {"prefix only", "kernel3", false},
    };
    for (const auto &c : libraries) EXPECT_EQ(LoadLibraryA(c.library) != nullptr, c.loads) << c.name;

    HMODULE k32 = LoadLibraryA("kernel32.dll");
    EXPECT_EQ(GetProcAddress(k32, "GetTickCount64"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "GetSystemFirmwareTable"), nullptr);

    auto fn = reinterpret_cast<GET_SYSTEM_FIRMWARE_TABLE>(GetProcAddress(k32, "GetSystemFirmwareTable"));
    ASSERT_NE(fn, nullptr);
    char buf[8] = {};
    board.SetFirmwareTableProvider(nullptr);
    EXPECT_EQ(fn(0x41435049, 0x50434146, buf, sizeof buf), 0u) << "no provider yet";

    DWORD seenProvider = 0, seenId = 0;
    board.SetFirmwareTableProvider([&](DWORD provider, DWORD id, void *out, DWORD size) -> DWORD {
        seenProvider = provider;
        seenId = id;
        if (size >= 4) std::memcpy(out, "FACP", 4);
        return 244;
    });
    EXPECT_EQ(fn(0x41435049, 0x50434146, buf, sizeof buf), 244u);
    EXPECT_EQ(seenProvider, 0x41435049u);
    EXPECT_EQ(seenId, 0x50434146u);
    EXPECT_EQ(0, std::memcmp(buf, "FACP", 4));

    board.Profile().firmwareTableService = false;
    EXPECT_EQ(GetProcAddress(k32, "GetSystemFirmwareTable"), nullptr);
}

}  // namespace
