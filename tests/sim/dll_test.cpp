// The simulated HWIO.dll as a Windows program sees it: undecorated exports, the
// register block and the progress record passed by value on i686, and the board
// control functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hwio.h"
#include "sim/sim_api.h"

namespace {

// The first call passes no buffer and only asks for the text's length. The string gets one
// character more for the terminating NUL, which the last resize cuts off again, so tests can
// compare the log exactly.
std::string CallLog() {
    std::string s(Sim_CallLog(nullptr, 0) + 1, '\0');
    Sim_CallLog(s.data(), DWORD(s.size()));
    s.resize(s.size() - 1);
    return s;
}

class DllTest : public ::testing::Test {
protected:
    // The DLL's board outlives a single test, so each one starts from a reset; if that fails, the
    // fatal assertion keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(Sim_ResetBoard()); }
};

TEST_F(DllTest, PortsMsrsAndMemoryReachTheDllsBoard) {
    DWORD v = 0;
    EXPECT_TRUE(GetPortVal(0x2E, &v, 1));
    EXPECT_EQ(v, 0xFFu);

    BYTE msr[8];
    EXPECT_TRUE(HWIO_ReadMSR(0x1A0, msr));
    EXPECT_EQ(msr[0], 0x89);
    // The buffer is little-endian: byte 0 is bits 7:0 of the register and byte 2 is bits 23:16.
    EXPECT_EQ(msr[2], 0x85);

    HANDLE h;
    BYTE *p = MapPhysToLin(0xE0000, 0x20000, &h);
    ASSERT_NE(p, nullptr);
    std::memcpy(p + 0x10, "RSD PTR ", 8);
    EXPECT_EQ(Sim_OpenMappings(), 1u);
    EXPECT_TRUE(UnmapPhysicalMemory(h, p));
    char back[8];
    // Read by physical address after the unmapping, so the stored bytes must have reached the
    // board: 0xE0000 + 0x10 = 0xE0010.
    EXPECT_TRUE(Sim_ReadPhys(0xE0010, back, 8));
    EXPECT_EQ(0, std::memcmp(back, "RSD PTR ", 8));
    EXPECT_EQ(MapPhysToLin(0xFFFFF, 0, &h), nullptr);
    EXPECT_FALSE(HWIO_ReadMSR(0x12345678, msr)) << "an MSR the processor does not have";

    PHYS_ADDR buf = AllocatePhysMemory(0x10000, &h);
    EXPECT_NE(buf, 0u);
    EXPECT_EQ(Sim_OpenAllocations(), 1u);
    EXPECT_TRUE(FreePhysMemory(h));
    EXPECT_EQ(Sim_OpenMappings() + Sim_OpenAllocations(), 0u);
}

TEST_F(DllTest, SmiRegisterBlockArrivesWhole) {
    Sim_ClearCallLog();
    // Distinct values at indexes 1, 4 and 6 make a shifted or cut-off block show in the log.
    const DWORD words[7] = {0, 0x40001000, 0, 0, 0x40002000, 0, 7};
#if defined(_WIN64)
    SetPortValReg(0xB2, 0x1D, 1, words);
#else
    SMI_REGS regs;
    std::memcpy(regs.regs, words, sizeof words);
    SetPortValReg(0xB2, 0x1D, 1, regs);
#endif
    SetPortVal(0x80, 0x42, 1);  // the stack is intact after the call
    EXPECT_EQ(CallLog(),
              "SetPortValReg(port=0xB2, value=0x1D, size=1, regs={0x0, 0x40001000, 0x0, 0x0, 0x40002000, 0x0, 0x7}) -> 1\n"
              "SetPortVal(port=0x80, value=0x42, size=1) -> 1\n");
}

TEST_F(DllTest, ClockFunctionsRunTheBoardsVirtualTime) {
    // On a 1 ms host timer exactly the time asked for.
    EXPECT_FALSE(Sim_SetTimerPeriod(999)) << "finer than a Windows host sets";
    ASSERT_TRUE(Sim_SetTimerPeriod(1000));
    DWORD start = Sim_ClockNow();
    Sim_Sleep(5000);
    EXPECT_EQ(Sim_ClockNow() - start, 5000u);
    // Each read returns the time, then costs a tenth of a millisecond.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Sim_GetTickCount(), start + 5000);
    // Ten reads at 0.1 ms each add up to 1 ms, so the eleventh is the first to return a later
    // time.
    EXPECT_EQ(Sim_GetTickCount(), start + 5001);
    // On Windows' default 15.625 ms timer a sleep lasts whole periods.
    ASSERT_TRUE(Sim_SetTimerPeriod(15625));
    start = Sim_ClockNow();
    Sim_Sleep(1);
    // One period is 15.625 ms, of which the whole-millisecond clock shows 15.
    EXPECT_EQ(Sim_ClockNow() - start, 15u);
}

std::vector<FLUP_PROGRESS> gProgress;
// The DLL gets this function as a bare integer, so no compiler check covers its signature or
// calling convention. It has no context argument, hence the global, and it copies the record for
// comparison after the call.
void PLATFORM_STDCALL OnProgress(const FLUP_PROGRESS *record) { gProgress.push_back(*record); }

TEST_F(DllTest, ProgressCallbackReceivesTheRecord) {
    gProgress.clear();
    FLUP_PROGRESS rec;
    // Bytes 0xA0 to 0xB0 all differ, so a lost or moved byte fails the comparison.
    for (int i = 0; i < 17; ++i) rec.bytes[i] = BYTE(0xA0 + i);
#if defined(_WIN64)
    SEG32_CALLBACK(reinterpret_cast<ULONG_PTR>(&OnProgress), &rec);
#else
    SEG32_CALLBACK(reinterpret_cast<ULONG_PTR>(&OnProgress), rec);
#endif
    ASSERT_EQ(gProgress.size(), 1u);
    EXPECT_EQ(0, std::memcmp(gProgress[0].bytes, rec.bytes, 17));
}

TEST_F(DllTest, StateSurvivesAReset) {
    const char *path = "sim_dll_state.json";
    BYTE msr[8] = {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0};
    HWIO_WriteMSR(0x1AD, msr);
    ASSERT_TRUE(Sim_SaveState(path));
    // Without this reset the value could match merely because the board still held it.
    ASSERT_TRUE(Sim_ResetBoard());
    char error[256];
    ASSERT_TRUE(Sim_LoadState(path, error, sizeof error)) << error;
    BYTE back[8];
    HWIO_ReadMSR(0x1AD, back);
    EXPECT_EQ(0, std::memcmp(back, msr, 8));
    std::remove(path);
    // With the file gone the load must fail and explain itself in the buffer.
    EXPECT_FALSE(Sim_LoadState(path, error, sizeof error));
    EXPECT_NE(std::string(error).find("cannot read state file"), std::string::npos) << error;
}

}  // namespace
