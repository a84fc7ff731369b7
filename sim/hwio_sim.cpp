// The HWIO operations implemented on the current simulated board. Every call is
// logged with its arguments, outputs and result while the board's call log is on; with
// the log off no record is built (the argument texts cost more than the call itself).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/hwio.h"
#include "sim/board.h"
#include "sim/hwio_backend.h"
#include "sim/le_bytes.h"

using sim::CallArg;
using sim::CallRecord;
using sim::Get64;
using sim::Hex;
using sim::Put64;

namespace {

sim::HwioBackend *gBackend = nullptr;  // another board in place of the simulated one

CallArg H(const char *name, uint64_t v) { return {name, v, Hex(v)}; }
CallArg D(const char *name, uint64_t v) { return {name, v, std::to_string(v)}; }
CallArg Null(const char *name) { return {name, 0, "null"}; }
uint64_t Id(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

// Logs a call whose arguments args() gives, only while the log is on.
template <typename Args>
BOOL LogBool(const char *op, Args args, BOOL ok) {
    sim::Board *b = sim::CurrentBoard();
    if (b->Logging()) b->Log(CallRecord{op, args(), true, uint64_t(ok), std::to_string(ok)});
    return ok;
}

BOOL PortWriteWithRegs(WORD port, DWORD value, BYTE size, const DWORD *regs) {
    if (gBackend) return gBackend->SetPortValReg(port, value, size, regs);
    BOOL ok = regs && sim::CurrentBoard()->PortWrite(port, value, size, regs);
    return LogBool("SetPortValReg", [&] {
        std::string text = "{";
        for (int i = 0; i < 7; ++i) text += (i ? ", " : "") + Hex(regs ? regs[i] : 0);
        text += "}";
        return std::vector<CallArg>{H("port", port), H("value", value), D("size", size),
                                    {"regs", 0, regs ? text : "null"}};
    }, ok);
}

}  // namespace

namespace sim {
void SetHwioBackend(HwioBackend *backend) { gBackend = backend; }
HwioBackend *ActiveHwioBackend() { return gBackend; }
}  // namespace sim

extern "C" {

BOOL PLATFORM_STDCALL GetPortVal(WORD port, DWORD *value, BYTE size) {
    if (gBackend) return gBackend->GetPortVal(port, value, size);
    uint32_t v = 0;
    BOOL ok = value && sim::CurrentBoard()->PortRead(port, size, v);
    if (ok) *value = v;
    return LogBool("GetPortVal", [&] {
        return std::vector<CallArg>{H("port", port), ok ? H("value", v) : Null("value"), D("size", size)};
    }, ok);
}

BOOL PLATFORM_STDCALL SetPortVal(WORD port, DWORD value, BYTE size) {
    if (gBackend) return gBackend->SetPortVal(port, value, size);
    BOOL ok = sim::CurrentBoard()->PortWrite(port, value, size);
    return LogBool("SetPortVal", [&] {
        return std::vector<CallArg>{H("port", port), H("value", value), D("size", size)};
    }, ok);
}

#if HWIO_ARGS_BY_VALUE
BOOL PLATFORM_STDCALL SetPortValReg(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs) {
    return PortWriteWithRegs(port, value, size, regs.regs);
}
#else
BOOL PLATFORM_STDCALL SetPortValReg(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs) {
    return PortWriteWithRegs(port, value, size, regs);
}
#endif

BOOL PLATFORM_STDCALL HWIO_ReadMSR(DWORD index, BYTE *value8) {
    if (gBackend) return gBackend->ReadMsr(index, value8);
    uint64_t v = 0;
    BOOL ok = value8 && sim::CurrentBoard()->ReadMsr(index, v);
    if (ok) Put64(value8, v);
    return LogBool("HWIO_ReadMSR", [&] {
        return std::vector<CallArg>{H("index", index), ok ? H("value", v) : Null("value")};
    }, ok);
}

BOOL PLATFORM_STDCALL HWIO_WriteMSR(DWORD index, BYTE *value8) {
    if (gBackend) return gBackend->WriteMsr(index, value8);
    if (!value8) {
        return LogBool("HWIO_WriteMSR", [&] { return std::vector<CallArg>{H("index", index), Null("value")}; }, FALSE);
    }
    uint64_t v = Get64(value8);
    BOOL ok = sim::CurrentBoard()->WriteMsr(index, v);
    return LogBool("HWIO_WriteMSR", [&] { return std::vector<CallArg>{H("index", index), H("value", v)}; }, ok);
}

BYTE *PLATFORM_STDCALL MapPhysToLin(PHYS_ADDR phys, DWORD length, HANDLE *handle) {
    if (gBackend) return gBackend->Map(phys, length, handle);
    sim::Board *b = sim::CurrentBoard();
    uint8_t *p = b->Map(phys, length, handle);
    if (b->Logging()) {
        b->Log(CallRecord{"MapPhysToLin",
                          {H("phys", phys), H("length", length), handle ? D("handle", Id(*handle)) : Null("handle")},
                          true, p ? 1u : 0u, p ? "mapped" : "null"});
    }
    return p;
}

BOOL PLATFORM_STDCALL UnmapPhysicalMemory(HANDLE handle, BYTE *linear) {
    if (gBackend) return gBackend->Unmap(handle, linear);
    BOOL ok = sim::CurrentBoard()->Unmap(handle, linear);
    return LogBool("UnmapPhysicalMemory", [&] { return std::vector<CallArg>{D("handle", Id(handle))}; }, ok);
}

PHYS_ADDR PLATFORM_STDCALL AllocatePhysMemory(DWORD size, HANDLE *handle) {
    if (gBackend) return gBackend->Allocate(size, handle);
    sim::Board *b = sim::CurrentBoard();
    uint64_t phys = b->Allocate(size, handle);
    if (b->Logging()) {
        b->Log(CallRecord{"AllocatePhysMemory", {H("size", size), handle ? D("handle", Id(*handle)) : Null("handle")},
                          true, phys, Hex(phys)});
    }
    return static_cast<PHYS_ADDR>(phys);
}

BOOL PLATFORM_STDCALL FreePhysMemory(HANDLE handle) {
    if (gBackend) return gBackend->Free(handle);
    BOOL ok = sim::CurrentBoard()->Free(handle);
    return LogBool("FreePhysMemory", [&] { return std::vector<CallArg>{D("handle", Id(handle))}; }, ok);
}

#if HWIO_ARGS_BY_VALUE
void PLATFORM_STDCALL SEG32_CALLBACK(ULONG_PTR callback, PROGRESS_ARG record) {
    const FLUP_PROGRESS *rec = &record;
#else
void PLATFORM_STDCALL SEG32_CALLBACK(ULONG_PTR callback, PROGRESS_ARG record) {
    const FLUP_PROGRESS *rec = record;
#endif
    if (gBackend) return gBackend->Callback(callback, rec);
    sim::Board *b = sim::CurrentBoard();
    std::string bytes;
    if (rec && b->Logging()) {
        char hex[4];
        for (int i = 0; i < 17; ++i) {
            std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", rec->bytes[i]);
            bytes += hex;
        }
    }
    if (b->Logging()) {
        b->Log(CallRecord{"SEG32_CALLBACK", {H("callback", callback), {"record", 0, rec ? bytes : "null"}}, false, 0,
                          ""});
    }
    if (rec) b->ProgressCallback(callback, *rec);
}

}  // extern "C"
