/*
 * Gives C callers access to the firmware models of the current board, which are looked up afresh
 * on each call. A board without models answers FALSE or 0, so a 0 from the lock word or the write
 * count can also mean that there are none.
 */
#include "sim/firmware/firmware_api.h"

#include <exception>

#include "sim/firmware/firmware.h"

namespace {
sim::FirmwareModels *Models() { return sim::CurrentBoard()->Find<sim::FirmwareModels>(); }
}  // namespace

extern "C" {

BOOL PLATFORM_STDCALL Sim_GetVariableField(const char *name, DWORD offset, DWORD size, DWORD *value) {
    sim::FirmwareModels *fw = Models();
    if (!fw || !name || !value) return FALSE;
    // A C caller cannot handle a C++ exception, so it becomes FALSE here; *value then keeps its
    // old content.
    try {
        *value = fw->store.Field(name, offset, size);
        return TRUE;
    } catch (const std::exception &) {
        return FALSE;
    }
}

BOOL PLATFORM_STDCALL Sim_SetVariableField(const char *name, DWORD offset, DWORD size, DWORD value) {
    sim::FirmwareModels *fw = Models();
    if (!fw || !name) return FALSE;
    try {
        fw->store.SetField(name, offset, size, value);
        return TRUE;
    } catch (const std::exception &) {
        return FALSE;
    }
}

BOOL PLATFORM_STDCALL Sim_GlobalLockHold(DWORD ms) {
    sim::FirmwareModels *fw = Models();
    if (!fw) return FALSE;
    // 0xFFFFFFFF is translated to the model's own constant for no time limit; other values pass
    // unchanged.
    return fw->lockParty.HoldFor(ms == 0xFFFFFFFF ? sim::GlobalLockParty::kForever : ms) ? TRUE : FALSE;
}

DWORD PLATFORM_STDCALL Sim_GlobalLockWord(void) {
    sim::FirmwareModels *fw = Models();
    return fw ? fw->lockParty.Word() : 0;
}

BOOL PLATFORM_STDCALL Sim_HoldGblEnClear(BOOL on) {
    sim::FirmwareModels *fw = Models();
    if (!fw) return FALSE;
    fw->pm1.HoldGblEnClear(on != 0);
    return TRUE;
}

DWORD PLATFORM_STDCALL Sim_VariableWrites(void) {
    sim::FirmwareModels *fw = Models();
    if (!fw) return 0;
    DWORD n = 0;
    // Set commands that were not handled are left out of the count.
    for (const sim::MailboxRequest &r : fw->mailbox.Requests())
        if (r.command == sim::MailboxFirmware::kCmdSet && r.handled) ++n;
    return n;
}

}  // extern "C"
