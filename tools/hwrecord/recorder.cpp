// The recording HWIO.dll: put in place of the hardware driver's HWIO.dll, with the
// driver's own renamed HWIO_hw.dll beside it (or named by BOARDKIT_HWIO_DLL). Every HWIO
// call is forwarded and appended to the trace (BOARDKIT_TRACE, else boardkit-trace.bin
// beside the program), with what it answered. Mapped memory stays the real one: its
// bytes are recorded at map time, and its changes at every call boundary (each HWIO
// call and unmap, and the kernel32 Sleep, GetTickCount and firmware-table calls of the
// modules that call HWIO, whose import slots are pointed here on their first HWIO call).
//
// With BOARDKIT_REPLAY naming a trace (boardctl.exe --replay sets it), the same DLL
// answers from that trace instead and stops the process at the first call that differs.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/hwio.h"
#include "platform/winapi.h"
#include "tools/hwtrace/memory_watch.h"
#include "tools/hwtrace/replay.h"
#include "tools/hwtrace/trace.h"
#include "tools/peimports/pe_imports.h"

extern "C" {
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetModuleFileNameA(HMODULE module, char *name, DWORD size);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL GetModuleHandleExA(DWORD flags, const char *name, HMODULE *module);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetEnvironmentVariableA(const char *name, char *buffer, DWORD size);
PLATFORM_DLLIMPORT void PLATFORM_STDCALL ExitProcess(DWORD code);
}

namespace {

using hwtrace::Op;
using hwtrace::Record;

constexpr DWORD kFromAddress = 0x4, kUnchangedRefCount = 0x2;

struct Driver {
    decltype(&::GetPortVal) getPort;
    decltype(&::SetPortVal) setPort;
    decltype(&::SetPortValReg) setPortRegs;
    decltype(&::HWIO_ReadMSR) readMsr;
    decltype(&::HWIO_WriteMSR) writeMsr;
    decltype(&::MapPhysToLin) map;
    decltype(&::UnmapPhysicalMemory) unmap;
    decltype(&::AllocatePhysMemory) allocate;
    decltype(&::FreePhysMemory) free;
    decltype(&::SEG32_CALLBACK) callback;
};

HMODULE gSelf = nullptr;
bool gReady = false;
Driver gDriver{};
void(PLATFORM_STDCALL *gSleep)(DWORD) = nullptr;
DWORD(PLATFORM_STDCALL *gTick)(void) = nullptr;
GET_SYSTEM_FIRMWARE_TABLE gTable = nullptr;
FILE *gOut = nullptr;
hwtrace::TraceBuilder gBuilder;
hwtrace::MemoryWatch gWatch;
std::unique_ptr<hwtrace::Replay> gReplay;
std::vector<HMODULE> gWatched;

std::string Env(const char *name) {
    char buf[1024] = {};
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::string Folder(HMODULE m) {
    char buf[1024] = {};
    const DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
    const std::string p(buf, n < sizeof buf ? n : 0);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

[[noreturn]] void Stop(const std::string &line, DWORD code) {
    std::fflush(nullptr);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ExitProcess(code);
    for (;;) {
    }
}

void Flush(std::vector<uint8_t> bytes) {
    if (gOut && !bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), gOut);
        std::fflush(gOut);
    }
}

void Emit(Record r) {
    gBuilder.Add(std::move(r));
    Flush(gBuilder.TakeFinished());
}

// The changes of mapped memory since the last boundary.
void Boundary(Op op) {
    if (gReplay) return;
    for (Record &r : gWatch.Collect(op, false)) Emit(std::move(r));
}

void PLATFORM_STDCALL WatchedSleep(DWORD ms);
DWORD PLATFORM_STDCALL WatchedTickCount(void);
FARPROC PLATFORM_STDCALL WatchedGetProcAddress(HMODULE module, const char *name);

void Start() {
    gReady = true;
    const std::string replay = Env("BOARDKIT_REPLAY");
    if (!replay.empty()) {
        hwtrace::Trace trace;
        std::string error;
        if (!hwtrace::ReadTraceFile(replay, trace, error)) Stop("boardctl: " + error, 2);
        gReplay = std::make_unique<hwtrace::Replay>(std::move(trace), [](const std::string &m) { Stop(m, 4); });
        return;
    }
    std::string driver = Env("BOARDKIT_HWIO_DLL");
    if (driver.empty()) driver = Folder(gSelf) + "HWIO_hw.dll";
    HMODULE hw = LoadLibraryA(driver.c_str());
    if (hw == nullptr) Stop("recording HWIO.dll: cannot load the driver's DLL " + driver, 2);
    auto get = [&](const char *name) {
        FARPROC f = GetProcAddress(hw, name);
        if (f == nullptr) Stop(std::string("recording HWIO.dll: ") + driver + " does not export " + name, 2);
        return f;
    };
    gDriver.getPort = reinterpret_cast<decltype(gDriver.getPort)>(get("GetPortVal"));
    gDriver.setPort = reinterpret_cast<decltype(gDriver.setPort)>(get("SetPortVal"));
    gDriver.setPortRegs = reinterpret_cast<decltype(gDriver.setPortRegs)>(get("SetPortValReg"));
    gDriver.readMsr = reinterpret_cast<decltype(gDriver.readMsr)>(get("HWIO_ReadMSR"));
    gDriver.writeMsr = reinterpret_cast<decltype(gDriver.writeMsr)>(get("HWIO_WriteMSR"));
    gDriver.map = reinterpret_cast<decltype(gDriver.map)>(get("MapPhysToLin"));
    gDriver.unmap = reinterpret_cast<decltype(gDriver.unmap)>(get("UnmapPhysicalMemory"));
    gDriver.allocate = reinterpret_cast<decltype(gDriver.allocate)>(get("AllocatePhysMemory"));
    gDriver.free = reinterpret_cast<decltype(gDriver.free)>(get("FreePhysMemory"));
    gDriver.callback = reinterpret_cast<decltype(gDriver.callback)>(get("SEG32_CALLBACK"));
    // A simulated board behind the recorder keeps its own clock; a driver has none.
    gSleep = reinterpret_cast<decltype(gSleep)>(GetProcAddress(hw, "Sim_Sleep"));
    gTick = reinterpret_cast<decltype(gTick)>(GetProcAddress(hw, "Sim_GetTickCount"));
    if (!gSleep || !gTick) gSleep = &::Sleep, gTick = &::GetTickCount;

    std::string path = Env("BOARDKIT_TRACE");
    if (path.empty()) path = Folder(nullptr) + "boardkit-trace.bin";
    gOut = std::fopen(path.c_str(), "wb");
    if (gOut == nullptr) Stop("recording HWIO.dll: cannot write the trace " + path, 2);
    hwtrace::Header header;
    header.hostWidth = sizeof(void *) * 8;
    header.build = "boardkit recording HWIO.dll, trace format 1, " __VERSION__;
    Flush(hwtrace::EncodeHeader(header));
}

// Every HWIO call: the recorder starts on the first one, and the calling module's waits
// and firmware-table lookups are watched from then on.
void Enter(void *returnAddress) {
    if (!gReady) Start();
    HMODULE caller = nullptr;
    if (!GetModuleHandleExA(kFromAddress | kUnchangedRefCount, static_cast<const char *>(returnAddress), &caller) ||
        caller == nullptr || caller == gSelf)
        return;
    for (HMODULE m : gWatched)
        if (m == caller) return;
    gWatched.push_back(caller);
    const peimports::ImportPatch patches[] = {
        {"Sleep", reinterpret_cast<ULONG_PTR>(&WatchedSleep), nullptr},
        {"GetTickCount", reinterpret_cast<ULONG_PTR>(&WatchedTickCount), nullptr},
        {"GetProcAddress", reinterpret_cast<ULONG_PTR>(&WatchedGetProcAddress), nullptr}};
    peimports::PatchImports(caller, "kernel32.dll", patches, 3);
}

uint64_t Id(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
HANDLE AsHandle(uint64_t h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }

BOOL PortWriteWithRegs(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs, const DWORD *words) {
    if (gReplay) return gReplay->SetPortValReg(port, value, size, words);
    Boundary(Op::kMemoryWritten);
    const BOOL ok = gDriver.setPortRegs(port, value, size, regs);
    std::vector<uint64_t> in{port, value, size};
    for (int i = 0; i < 7; ++i) in.push_back(words ? words[i] : 0);
    Emit(hwtrace::MakeRecord(Op::kSetPortValReg, std::move(in), {uint64_t(ok)}));
    Boundary(Op::kMemoryChanged);
    return ok;
}

DWORD PLATFORM_STDCALL WatchedFirmwareTable(DWORD provider, DWORD table, void *buffer, DWORD size) {
    if (gReplay) return gReplay->FirmwareTable(provider, table, buffer, size);
    Boundary(Op::kMemoryWritten);
    const DWORD result = gTable ? gTable(provider, table, buffer, size) : 0;
    std::vector<uint8_t> bytes;
    if (buffer && result != 0 && result <= size) {
        const uint8_t *b = static_cast<const uint8_t *>(buffer);
        bytes.assign(b, b + result);
    }
    Emit(hwtrace::MakeRecord(Op::kFirmwareTable, {provider, table, size}, {result}, std::move(bytes)));
    Boundary(Op::kMemoryChanged);
    return result;
}

void PLATFORM_STDCALL WatchedSleep(DWORD ms) {
    if (gReplay) return gReplay->Sleep(ms);
    Boundary(Op::kMemoryWritten);
    gSleep(ms);
    Emit(hwtrace::MakeRecord(Op::kSleep, {ms}, {}));
    Boundary(Op::kMemoryChanged);
}

DWORD PLATFORM_STDCALL WatchedTickCount(void) {
    if (gReplay) return gReplay->GetTickCount();
    Boundary(Op::kMemoryWritten);
    const DWORD t = gTick();
    Emit(hwtrace::MakeRecord(Op::kGetTickCount, {}, {t, 0}));
    Boundary(Op::kMemoryChanged);
    return t;
}

FARPROC PLATFORM_STDCALL WatchedGetProcAddress(HMODULE module, const char *name) {
    const bool byName = reinterpret_cast<uintptr_t>(name) > 0xFFFF;
    if (!byName || std::strcmp(name, "GetSystemFirmwareTable") != 0) return GetProcAddress(module, name);
    bool found = false;
    if (gReplay) {
        found = gReplay->FirmwareTableFound();
    } else {
        Boundary(Op::kMemoryWritten);
        gTable = reinterpret_cast<GET_SYSTEM_FIRMWARE_TABLE>(GetProcAddress(module, name));
        found = gTable != nullptr;
        Emit(hwtrace::MakeRecord(Op::kFirmwareTableLookup, {}, {uint64_t(found)}));
        Boundary(Op::kMemoryChanged);
    }
    return found ? reinterpret_cast<FARPROC>(&WatchedFirmwareTable) : nullptr;
}

}  // namespace

extern "C" {

BOOL PLATFORM_STDCALL DllMain(HMODULE module, DWORD reason, void *) {
    if (reason == 1) gSelf = module;  // process attach: the driver is loaded on the first call
    if (reason == 0 && gOut) {          // process detach: the last record too
        Flush(gBuilder.TakeAll());
        std::fclose(gOut);
        gOut = nullptr;
    }
    return TRUE;
}

BOOL PLATFORM_STDCALL GetPortVal(WORD port, DWORD *value, BYTE size) {
    Enter(__builtin_return_address(0));
    uint32_t v = 0;
    BOOL ok = FALSE;
    if (gReplay) {
        ok = gReplay->GetPortVal(port, &v, size);
    } else {
        Boundary(Op::kMemoryWritten);
        DWORD got = 0;
        ok = gDriver.getPort(port, value ? &got : nullptr, size);
        v = got;
        Emit(hwtrace::MakeRecord(Op::kGetPortVal, {port, size}, {uint64_t(ok), v}));
        Boundary(Op::kMemoryChanged);
    }
    if (value) *value = v;
    return ok;
}

BOOL PLATFORM_STDCALL SetPortVal(WORD port, DWORD value, BYTE size) {
    Enter(__builtin_return_address(0));
    if (gReplay) return gReplay->SetPortVal(port, value, size);
    Boundary(Op::kMemoryWritten);
    const BOOL ok = gDriver.setPort(port, value, size);
    Emit(hwtrace::MakeRecord(Op::kSetPortVal, {port, value, size}, {uint64_t(ok)}));
    Boundary(Op::kMemoryChanged);
    return ok;
}

#if HWIO_ARGS_BY_VALUE
BOOL PLATFORM_STDCALL SetPortValReg(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs) {
    Enter(__builtin_return_address(0));
    return PortWriteWithRegs(port, value, size, regs, regs.regs);
}
#else
BOOL PLATFORM_STDCALL SetPortValReg(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs) {
    Enter(__builtin_return_address(0));
    return PortWriteWithRegs(port, value, size, regs, regs);
}
#endif

BOOL PLATFORM_STDCALL HWIO_ReadMSR(DWORD index, BYTE *value8) {
    Enter(__builtin_return_address(0));
    if (gReplay) return gReplay->ReadMsr(index, value8);
    Boundary(Op::kMemoryWritten);
    BYTE v[8] = {};
    const BOOL ok = gDriver.readMsr(index, value8 ? v : nullptr);
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= uint64_t(v[i]) << (8 * i);
    if (value8) std::memcpy(value8, v, 8);
    Emit(hwtrace::MakeRecord(Op::kReadMsr, {index}, {uint64_t(ok), word}));
    Boundary(Op::kMemoryChanged);
    return ok;
}

BOOL PLATFORM_STDCALL HWIO_WriteMSR(DWORD index, BYTE *value8) {
    Enter(__builtin_return_address(0));
    if (gReplay) return gReplay->WriteMsr(index, value8);
    Boundary(Op::kMemoryWritten);
    uint64_t word = 0;
    for (int i = 0; value8 && i < 8; ++i) word |= uint64_t(value8[i]) << (8 * i);
    const BOOL ok = gDriver.writeMsr(index, value8);
    Emit(hwtrace::MakeRecord(Op::kWriteMsr, {index, word}, {uint64_t(ok)}));
    Boundary(Op::kMemoryChanged);
    return ok;
}

BYTE *PLATFORM_STDCALL MapPhysToLin(PHYS_ADDR phys, DWORD length, HANDLE *handle) {
    Enter(__builtin_return_address(0));
    if (gReplay) {
        uint64_t h = 0;
        BYTE *p = gReplay->Map(phys, length, &h);
        if (handle) *handle = AsHandle(h);
        return p;
    }
    Boundary(Op::kMemoryWritten);
    HANDLE h = nullptr;
    BYTE *p = gDriver.map(phys, length, &h);
    if (handle) *handle = h;
    // A range mapped before is stored as its changes since it was last released.
    const std::vector<uint8_t> *last = p ? gWatch.LastSeen(phys, length) : nullptr;
    std::vector<uint8_t> bytes;
    if (p && !last) bytes.assign(p, p + length);
    Emit(hwtrace::MakeRecord(Op::kMap, {phys, length}, {Id(h), p ? (last ? 2u : 1u) : 0u}, std::move(bytes)));
    if (p) gWatch.Add(Id(h), phys, p, length, last);
    Boundary(Op::kMemoryChanged);
    return p;
}

BOOL PLATFORM_STDCALL UnmapPhysicalMemory(HANDLE handle, BYTE *linear) {
    Enter(__builtin_return_address(0));
    if (gReplay) return gReplay->Unmap(Id(handle));
    Boundary(Op::kMemoryWritten);
    gWatch.Remove(Id(handle));
    const BOOL ok = gDriver.unmap(handle, linear);
    Emit(hwtrace::MakeRecord(Op::kUnmap, {Id(handle)}, {uint64_t(ok)}));
    Boundary(Op::kMemoryChanged);
    return ok;
}

PHYS_ADDR PLATFORM_STDCALL AllocatePhysMemory(DWORD size, HANDLE *handle) {
    Enter(__builtin_return_address(0));
    if (gReplay) {
        uint64_t h = 0;
        const uint64_t phys = gReplay->Allocate(size, &h);
        if (handle) *handle = AsHandle(h);
        return static_cast<PHYS_ADDR>(phys);
    }
    Boundary(Op::kMemoryWritten);
    HANDLE h = nullptr;
    const PHYS_ADDR phys = gDriver.allocate(size, &h);
    if (handle) *handle = h;
    Emit(hwtrace::MakeRecord(Op::kAllocate, {size}, {uint64_t(phys), Id(h)}));
    Boundary(Op::kMemoryChanged);
    return phys;
}

BOOL PLATFORM_STDCALL FreePhysMemory(HANDLE handle) {
    Enter(__builtin_return_address(0));
    if (gReplay) return gReplay->Free(Id(handle));
    Boundary(Op::kMemoryWritten);
    const BOOL ok = gDriver.free(handle);
    Emit(hwtrace::MakeRecord(Op::kFree, {Id(handle)}, {uint64_t(ok)}));
    Boundary(Op::kMemoryChanged);
    return ok;
}

void PLATFORM_STDCALL SEG32_CALLBACK(ULONG_PTR callback, PROGRESS_ARG record) {
    Enter(__builtin_return_address(0));
#if HWIO_ARGS_BY_VALUE
    const FLUP_PROGRESS *rec = &record;
#else
    const FLUP_PROGRESS *rec = record;
#endif
    if (!rec) return;
    if (gReplay) {
        gReplay->Callback(rec->bytes);
        if (callback != 0) reinterpret_cast<FLUP_PROGRESS_FN>(callback)(rec);
        return;
    }
    Boundary(Op::kMemoryWritten);
    gDriver.callback(callback, record);
    Emit(hwtrace::MakeRecord(Op::kCallback, {callback}, {}, std::vector<uint8_t>(rec->bytes, rec->bytes + 17)));
    Boundary(Op::kMemoryChanged);
}

}  // extern "C"
