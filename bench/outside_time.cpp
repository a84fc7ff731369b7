// Time the plug-in spends outside itself while the benchmark measures: in the simulated
// board (HWIO, the kernel32 stand-ins, the simulated processor's CPUID) and in the host's
// Register. The linker sends the plug-in's calls to these wrappers (--wrap), which time
// the real function while timing is on; the benchmark subtracts that from the time of
// the whole operation to give the library's own.
#include "bench/outside_time.h"

#include <chrono>

#include "platform/cpuid.h"
#include "platform/hwio.h"
#include "platform/itemhost.h"
#include "platform/winapi.h"
#include "sim/hwio_real.h"

namespace bkbench {
namespace {
bool gOn = false;
uint64_t gOutsideNs = 0;
uint64_t gCalls = 0;
int gDepth = 0;  // a stand-in that calls another is timed once
}  // namespace

void SetOutsideTiming(bool on) { gOn = on; }
uint64_t OutsideNanoseconds() { return gOutsideNs; }
uint64_t OutsideCalls() { return gCalls; }
void ClearOutsideTime() { gOutsideNs = 0, gCalls = 0; }

// Averages many back-to-back reads, so the pair that brackets the loop hardly counts: 2,500,000 ns
// for the 100000 reads would give 25.0 ns each.
double ClockReadNanoseconds() {
    constexpr int kReads = 100000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) (void)std::chrono::steady_clock::now();
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
           kReads;
}

}  // namespace bkbench

namespace {

template <typename F>
auto Timed(F call) {
    if (!bkbench::gOn || bkbench::gDepth != 0) return call();
    ++bkbench::gDepth;
    ++bkbench::gCalls;
    const auto start = std::chrono::steady_clock::now();
    struct Done {
        std::chrono::steady_clock::time_point start;
        ~Done() {
            bkbench::gOutsideNs += static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
            --bkbench::gDepth;
        }
    } done{start};
    return call();
}

}  // namespace

extern "C" {

void PLATFORM_STDCALL __real_OutputDebugStringA(const char *text);
void PLATFORM_STDCALL __real_Sleep(DWORD milliseconds);
DWORD PLATFORM_STDCALL __real_GetTickCount(void);
void PLATFORM_STDCALL __real_HostCpuid(DWORD leaf, DWORD subleaf, DWORD *regs4);
void PLATFORM_STDCALL __real_Register(ITEM_ENTRY describe, ITEM_ENTRY get, ITEM_ENTRY set);

BOOL PLATFORM_STDCALL __wrap_GetPortVal(WORD port, DWORD *value, BYTE size) {
    return Timed([&] { return __real_GetPortVal(port, value, size); });
}
BOOL PLATFORM_STDCALL __wrap_SetPortVal(WORD port, DWORD value, BYTE size) {
    return Timed([&] { return __real_SetPortVal(port, value, size); });
}
BOOL PLATFORM_STDCALL __wrap_SetPortValReg(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs) {
    return Timed([&] { return __real_SetPortValReg(port, value, size, regs); });
}
BOOL PLATFORM_STDCALL __wrap_HWIO_ReadMSR(DWORD index, BYTE *value8) {
    return Timed([&] { return __real_HWIO_ReadMSR(index, value8); });
}
BOOL PLATFORM_STDCALL __wrap_HWIO_WriteMSR(DWORD index, BYTE *value8) {
    return Timed([&] { return __real_HWIO_WriteMSR(index, value8); });
}
BYTE *PLATFORM_STDCALL __wrap_MapPhysToLin(PHYS_ADDR phys, DWORD length, HANDLE *handle) {
    return Timed([&] { return __real_MapPhysToLin(phys, length, handle); });
}
BOOL PLATFORM_STDCALL __wrap_UnmapPhysicalMemory(HANDLE handle, BYTE *linear) {
    return Timed([&] { return __real_UnmapPhysicalMemory(handle, linear); });
}
void PLATFORM_STDCALL __wrap_OutputDebugStringA(const char *text) {
    Timed([&] { __real_OutputDebugStringA(text); });
}
void PLATFORM_STDCALL __wrap_Sleep(DWORD milliseconds) {
    Timed([&] { __real_Sleep(milliseconds); });
}
DWORD PLATFORM_STDCALL __wrap_GetTickCount(void) {
    return Timed([&] { return __real_GetTickCount(); });
}
void PLATFORM_STDCALL __wrap_HostCpuid(DWORD leaf, DWORD subleaf, DWORD *regs4) {
    Timed([&] { __real_HostCpuid(leaf, subleaf, regs4); });
}
void PLATFORM_STDCALL __wrap_Register(ITEM_ENTRY describe, ITEM_ENTRY get, ITEM_ENTRY set) {
    Timed([&] { __real_Register(describe, get, set); });
}

}  // extern "C"
