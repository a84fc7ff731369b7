// Another board behind the native HWIO functions and the kernel32 shim's clock and
// firmware-table service: while one is set, every HWIO call, Sleep, GetTickCount and the
// lookup of GetSystemFirmwareTable go to it instead of the simulated board (boardctl's
// replay of a recorded trace sets one).
#pragma once

#include "platform/hwio.h"

namespace sim {

class HwioBackend {
public:
    virtual ~HwioBackend() = default;
    virtual BOOL GetPortVal(WORD port, DWORD *value, BYTE size) = 0;
    virtual BOOL SetPortVal(WORD port, DWORD value, BYTE size) = 0;
    virtual BOOL SetPortValReg(WORD port, DWORD value, BYTE size, const DWORD *regs7) = 0;
    virtual BOOL ReadMsr(DWORD index, BYTE *value8) = 0;
    virtual BOOL WriteMsr(DWORD index, BYTE *value8) = 0;
    virtual BYTE *Map(PHYS_ADDR phys, DWORD length, HANDLE *handle) = 0;
    virtual BOOL Unmap(HANDLE handle, BYTE *linear) = 0;
    virtual PHYS_ADDR Allocate(DWORD size, HANDLE *handle) = 0;
    virtual BOOL Free(HANDLE handle) = 0;
    virtual void Callback(ULONG_PTR callback, const FLUP_PROGRESS *record) = 0;
    virtual void Sleep(DWORD milliseconds) = 0;
    virtual DWORD GetTickCount() = 0;
    virtual bool FirmwareTableFound() = 0;
    virtual DWORD FirmwareTable(DWORD provider, DWORD table, void *buffer, DWORD size) = 0;
};

// nullptr goes back to the simulated board.
void SetHwioBackend(HwioBackend *backend);
HwioBackend *ActiveHwioBackend();

}  // namespace sim
