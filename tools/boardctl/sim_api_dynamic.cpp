// boardctl.exe does not import the simulator's control functions: these stand-ins find
// them in HWIO.dll at run time and answer as an empty board where there are none (on
// hardware the commands that need them are refused before they get here).
#include "sim/firmware/flash_api.h"
#include "sim/firmware/firmware_api.h"
#include "sim/sim_api.h"

namespace boardctl {
void *SimFunction(const char *name);
}

namespace {
template <class Fn>
Fn Find(const char *name) {
    return reinterpret_cast<Fn>(boardctl::SimFunction(name));
}
}  // namespace

#define BK_SIM_CALL(name, fallback, ...)                                      \
    static auto fn = Find<decltype(&name)>(#name);                            \
    return fn ? fn(__VA_ARGS__) : fallback

extern "C" {

DWORD PLATFORM_STDCALL Sim_StateText(char *buffer, DWORD size) {
    if (buffer && size) buffer[0] = '\0';
    BK_SIM_CALL(Sim_StateText, 0, buffer, size);
}
BOOL PLATFORM_STDCALL Sim_LoadStateText(const char *text, char *error, DWORD errorSize) {
    BK_SIM_CALL(Sim_LoadStateText, FALSE, text, error, errorSize);
}
void PLATFORM_STDCALL Sim_SetStateFile(const char *path) {
    static auto fn = Find<decltype(&Sim_SetStateFile)>("Sim_SetStateFile");
    if (fn) fn(path);
}
BOOL PLATFORM_STDCALL Sim_WriteStateFiles(char *error, DWORD errorSize) {
    BK_SIM_CALL(Sim_WriteStateFiles, FALSE, error, errorSize);
}
void PLATFORM_STDCALL Sim_StateCommitted(void) {
    static auto fn = Find<decltype(&Sim_StateCommitted)>("Sim_StateCommitted");
    if (fn) fn();
}
DWORD PLATFORM_STDCALL Sim_CallLog(char *buffer, DWORD size) {
    if (buffer && size) buffer[0] = '\0';
    BK_SIM_CALL(Sim_CallLog, 0, buffer, size);
}
void PLATFORM_STDCALL Sim_ClearCallLog(void) {
    static auto fn = Find<decltype(&Sim_ClearCallLog)>("Sim_ClearCallLog");
    if (fn) fn();
}
BOOL PLATFORM_STDCALL Sim_GetVariableField(const char *name, DWORD offset, DWORD size, DWORD *value) {
    BK_SIM_CALL(Sim_GetVariableField, FALSE, name, offset, size, value);
}
BOOL PLATFORM_STDCALL Sim_FlashSetSecure(BOOL offered) { BK_SIM_CALL(Sim_FlashSetSecure, FALSE, offered); }

}  // extern "C"
