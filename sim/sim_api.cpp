#include "sim/sim_api.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/board.h"

namespace {

// Returns the untruncated length even when buffer is null or size is 0, so a caller can ask for
// the length first. With "hello" and size 4 it stores "hel" plus the terminator and returns 5.
DWORD CopyOut(const std::string &text, char *buffer, DWORD size) {
    if (buffer && size > 0) {
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return static_cast<DWORD>(text.size());
}

}  // namespace

extern "C" {

BOOL PLATFORM_STDCALL Sim_LoadState(const char *path, char *error, DWORD errorSize) {
    std::string why;
    bool ok = path && sim::CurrentBoard()->LoadState(path, &why);
    if (!path) why = "no state file given";
    CopyOut(ok ? std::string() : why, error, errorSize);
    return ok;
}

BOOL PLATFORM_STDCALL Sim_SaveState(const char *path) { return path && sim::CurrentBoard()->SaveState(path); }

DWORD PLATFORM_STDCALL Sim_StateText(char *buffer, DWORD size) {
    return CopyOut(sim::CurrentBoard()->StateJson().dump(2) + "\n", buffer, size);
}

BOOL PLATFORM_STDCALL Sim_LoadStateText(const char *text, char *error, DWORD errorSize) {
    std::string why = "no state text given";
    bool ok = false;
    if (text) {
        nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
        if (state.is_discarded())
            why = "not valid JSON";
        else
            ok = sim::CurrentBoard()->LoadStateJson(state, &why);
    }
    CopyOut(ok ? std::string() : why, error, errorSize);
    return ok;
}

void PLATFORM_STDCALL Sim_SetStateFile(const char *path) { sim::CurrentBoard()->SetStateFilePath(path ? path : ""); }

BOOL PLATFORM_STDCALL Sim_WriteStateFiles(char *error, DWORD errorSize) {
    std::string why;
    const bool ok = sim::CurrentBoard()->WriteStateSidecars(&why);
    CopyOut(ok ? std::string() : why, error, errorSize);
    return ok;
}

void PLATFORM_STDCALL Sim_StateCommitted(void) { sim::CurrentBoard()->StateCommitted(); }

DWORD PLATFORM_STDCALL Sim_CallLog(char *buffer, DWORD size) { return CopyOut(sim::CurrentBoard()->CallLogText(), buffer, size); }

void PLATFORM_STDCALL Sim_ClearCallLog(void) { sim::CurrentBoard()->ClearCallLog(); }

void PLATFORM_STDCALL Sim_SetLogging(BOOL on) { sim::CurrentBoard()->SetLogging(on != 0); }

DWORD PLATFORM_STDCALL Sim_OpenMappings(void) { return static_cast<DWORD>(sim::CurrentBoard()->OpenMappings()); }

DWORD PLATFORM_STDCALL Sim_OpenAllocations(void) { return static_cast<DWORD>(sim::CurrentBoard()->OpenAllocations()); }

BOOL PLATFORM_STDCALL Sim_ResetBoard(void) { return sim::ResetDefaultBoard() != nullptr; }

BOOL PLATFORM_STDCALL Sim_ReadPhys(DWORD phys, void *buffer, DWORD size) {
    if (!buffer || size == 0) return FALSE;
    const uint8_t *p = sim::CurrentBoard()->Ram(phys, size);
    if (!p) return FALSE;
    std::memcpy(buffer, p, size);
    return TRUE;
}

BOOL PLATFORM_STDCALL Sim_WritePhys(DWORD phys, const void *buffer, DWORD size) {
    if (!buffer || size == 0) return FALSE;
    uint8_t *p = sim::CurrentBoard()->Ram(phys, size);
    if (!p) return FALSE;
    std::memcpy(p, buffer, size);
    return TRUE;
}

void PLATFORM_STDCALL Sim_Cpuid(DWORD leaf, DWORD subleaf, DWORD *regs4) {
    if (!regs4) return;
    sim::CpuidRegs r = sim::CurrentBoard()->Cpuid(leaf, subleaf);
    regs4[0] = r.eax;
    regs4[1] = r.ebx;
    regs4[2] = r.ecx;
    regs4[3] = r.edx;
}

namespace {

// The host timer's period in whole microseconds (the profile gives milliseconds).
uint64_t TimerPeriodMicros(const sim::Board &b) {
    const double us = b.Profile().sleepGranularityMs * 1000.0 + 0.5;
    return us < 1.0 ? 1 : static_cast<uint64_t>(us);
}

// Time passing is a call of software like a port access: what it stored through its
// mappings before is taken by the register rules first, and what the clock's actions
// change in registers behind memory is their own value, not a store of software.
void PassTime(sim::Board &b, uint64_t micros) {
    b.ChangeFromOutside([&] { b.Clock().AdvanceMicros(micros); });
}

}  // namespace

void PLATFORM_STDCALL Sim_Sleep(DWORD milliseconds) {
    sim::Board *b = sim::CurrentBoard();
    const uint64_t period = TimerPeriodMicros(*b);
    // A sleep ends on a timer interrupt: whole periods, at least the time asked for.
    const uint64_t periods = (static_cast<uint64_t>(milliseconds) * 1000 + period - 1) / period;
    PassTime(*b, periods * period);
}

DWORD PLATFORM_STDCALL Sim_GetTickCount(void) {
    sim::Board *b = sim::CurrentBoard();
    const uint64_t period = TimerPeriodMicros(*b);
    // The count moves on each timer interrupt, by the period.
    DWORD now = static_cast<DWORD>(b->Clock().NowMicros() / period * period / 1000);
    PassTime(*b, b->Profile().tickReadMicros);
    return now;
}

BOOL PLATFORM_STDCALL Sim_SetTimerPeriod(DWORD microseconds) {
    if (microseconds < 1000 || microseconds > 1000000) return FALSE;
    sim::CurrentBoard()->Profile().sleepGranularityMs = microseconds / 1000.0;
    return TRUE;
}

DWORD PLATFORM_STDCALL Sim_ClockNow(void) { return static_cast<DWORD>(sim::CurrentBoard()->Clock().Now()); }

}  // extern "C"
