// The HWIO operations implemented on the current simulated board. Every call is
// logged with its arguments, outputs and result.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/hwio.h"
#include "sim/board.h"

using sim::CallArg;
using sim::CallRecord;
using sim::Hex;

namespace {

CallArg H(const char *name, uint64_t v) { return {name, v, Hex(v)}; }
CallArg D(const char *name, uint64_t v) { return {name, v, std::to_string(v)}; }
CallArg Null(const char *name) { return {name, 0, "null"}; }
uint64_t Id(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

BOOL LogBool(const char *op, std::vector<CallArg> args, BOOL ok) {
    CallRecord r{op, std::move(args), true, uint64_t(ok), std::to_string(ok)};
    sim::CurrentBoard()->log(std::move(r));
    return ok;
}

uint64_t Get64(const BYTE *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void Put64(BYTE *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = BYTE(v >> (8 * i));
}

BOOL PortWriteWithRegs(WORD port, DWORD value, BYTE size, const DWORD *regs) {
    std::string text = "{";
    for (int i = 0; i < 7; ++i) text += (i ? ", " : "") + Hex(regs ? regs[i] : 0);
    text += "}";
    BOOL ok = regs && sim::CurrentBoard()->portWrite(port, value, size, regs);
    return LogBool("SetPortValReg", {H("port", port), H("value", value), D("size", size), {"regs", 0, regs ? text : "null"}},
                   ok);
}

}  // namespace

extern "C" {

BOOL IB_STDCALL GetPortVal(WORD port, DWORD *value, BYTE size) {
    uint32_t v = 0;
    BOOL ok = value && sim::CurrentBoard()->portRead(port, size, v);
    if (ok) *value = v;
    return LogBool("GetPortVal", {H("port", port), ok ? H("value", v) : Null("value"), D("size", size)}, ok);
}

BOOL IB_STDCALL SetPortVal(WORD port, DWORD value, BYTE size) {
    BOOL ok = sim::CurrentBoard()->portWrite(port, value, size);
    return LogBool("SetPortVal", {H("port", port), H("value", value), D("size", size)}, ok);
}

#if HWIO_ARGS_BY_VALUE
BOOL IB_STDCALL SetPortValReg(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs) {
    return PortWriteWithRegs(port, value, size, regs.regs);
}
#else
BOOL IB_STDCALL SetPortValReg(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs) {
    return PortWriteWithRegs(port, value, size, regs);
}
#endif

BOOL IB_STDCALL HWIO_ReadMSR(DWORD index, BYTE *value8) {
    uint64_t v = 0;
    BOOL ok = value8 && sim::CurrentBoard()->readMsr(index, v);
    if (ok) Put64(value8, v);
    return LogBool("HWIO_ReadMSR", {H("index", index), ok ? H("value", v) : Null("value")}, ok);
}

BOOL IB_STDCALL HWIO_WriteMSR(DWORD index, BYTE *value8) {
    if (!value8) return LogBool("HWIO_WriteMSR", {H("index", index), Null("value")}, FALSE);
    uint64_t v = Get64(value8);
    BOOL ok = sim::CurrentBoard()->writeMsr(index, v);
    return LogBool("HWIO_WriteMSR", {H("index", index), H("value", v)}, ok);
}

BYTE *IB_STDCALL MapPhysToLin(PHYS_ADDR phys, DWORD length, HANDLE *handle) {
    sim::Board *b = sim::CurrentBoard();
    uint8_t *p = b->map(phys, length, handle);
    CallRecord r{"MapPhysToLin",
                 {H("phys", phys), H("length", length), handle ? D("handle", Id(*handle)) : Null("handle")},
                 true, p ? 1u : 0u, p ? "mapped" : "null"};
    b->log(std::move(r));
    return p;
}

BOOL IB_STDCALL UnmapPhysicalMemory(HANDLE handle, BYTE *linear) {
    BOOL ok = sim::CurrentBoard()->unmap(handle, linear);
    return LogBool("UnmapPhysicalMemory", {D("handle", Id(handle))}, ok);
}

PHYS_ADDR IB_STDCALL AllocatePhysMemory(DWORD size, HANDLE *handle) {
    sim::Board *b = sim::CurrentBoard();
    uint64_t phys = b->allocate(size, handle);
    CallRecord r{"AllocatePhysMemory", {H("size", size), handle ? D("handle", Id(*handle)) : Null("handle")}, true, phys,
                 Hex(phys)};
    b->log(std::move(r));
    return static_cast<PHYS_ADDR>(phys);
}

BOOL IB_STDCALL FreePhysMemory(HANDLE handle) {
    BOOL ok = sim::CurrentBoard()->free(handle);
    return LogBool("FreePhysMemory", {D("handle", Id(handle))}, ok);
}

#if HWIO_ARGS_BY_VALUE
void IB_STDCALL SEG32_CALLBACK(ULONG_PTR callback, PROGRESS_ARG record) {
    const FLUP_PROGRESS *rec = &record;
#else
void IB_STDCALL SEG32_CALLBACK(ULONG_PTR callback, PROGRESS_ARG record) {
    const FLUP_PROGRESS *rec = record;
#endif
    sim::Board *b = sim::CurrentBoard();
    std::string bytes;
    if (rec) {
        char hex[4];
        for (int i = 0; i < 17; ++i) {
            std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", rec->bytes[i]);
            bytes += hex;
        }
    }
    CallRecord r{"SEG32_CALLBACK", {H("callback", callback), {"record", 0, rec ? bytes : "null"}}, false, 0, ""};
    b->log(std::move(r));
    if (rec) b->progressCallback(callback, *rec);
}

}  // extern "C"
