// Native stand-ins for the kernel32 services the libraries use: debug output goes to
// the current board's trace sink, time runs on its virtual clock, and the firmware
// table service is served by the board's provider when the profile has it.
#include <cctype>
#include <cstring>
#include <string>

#include "platform/cpuid.h"
#include "platform/winapi.h"
#include "sim/board.h"
#include "sim/hwio_backend.h"
#include "sim/sim_api.h"

namespace {

// The handle LoadLibraryA gives for kernel32; only its address matters.
char gKernel32;

bool SameNoCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

DWORD PLATFORM_STDCALL ShimGetSystemFirmwareTable(DWORD provider, DWORD tableId, void *buffer, DWORD size) {
    if (sim::HwioBackend *b = sim::ActiveHwioBackend()) return b->FirmwareTable(provider, tableId, buffer, size);
    return sim::CurrentBoard()->FirmwareTable(provider, tableId, buffer, size);
}

}  // namespace

extern "C" {

void PLATFORM_STDCALL OutputDebugStringA(const char *text) { sim::CurrentBoard()->DebugPrint(text); }

// The CPUID hook of the native builds (platform/cpuid.h): the simulated processor answers.
void PLATFORM_STDCALL HostCpuid(DWORD leaf, DWORD subleaf, DWORD *regs4) { Sim_Cpuid(leaf, subleaf, regs4); }

// The same clock the Windows hosts give the plug-in in HWIO.dll (sim_api.h).
void PLATFORM_STDCALL Sleep(DWORD milliseconds) {
    if (sim::HwioBackend *b = sim::ActiveHwioBackend()) return b->Sleep(milliseconds);
    Sim_Sleep(milliseconds);
}

DWORD PLATFORM_STDCALL GetTickCount(void) {
    if (sim::HwioBackend *b = sim::ActiveHwioBackend()) return b->GetTickCount();
    return Sim_GetTickCount();
}

HMODULE PLATFORM_STDCALL LoadLibraryA(const char *name) {
    if (name && (SameNoCase(name, "kernel32.dll") || SameNoCase(name, "kernel32"))) return &gKernel32;
    return nullptr;
}

FARPROC PLATFORM_STDCALL GetProcAddress(HMODULE module, const char *name) {
    if (module != &gKernel32 || !name) return nullptr;
    if (sim::HwioBackend *b = sim::ActiveHwioBackend()) {
        if (std::strcmp(name, "GetSystemFirmwareTable") != 0) return nullptr;
        return b->FirmwareTableFound() ? reinterpret_cast<FARPROC>(&ShimGetSystemFirmwareTable) : nullptr;
    }
    if (std::strcmp(name, "GetSystemFirmwareTable") == 0 && sim::CurrentBoard()->Profile().firmwareTableService)
        return reinterpret_cast<FARPROC>(&ShimGetSystemFirmwareTable);
    return nullptr;
}

}  // extern "C"
