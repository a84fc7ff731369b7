// Native boardctl: the simulated board, or a replay whose trace stands in for it behind
// the HWIO functions and the kernel32 shim.
#include <memory>

#include "sim/hwio_backend.h"
#include "tools/boardctl/board.h"
#include "tools/hwtrace/replay.h"

namespace boardctl {

namespace detail {
// Defined in board.cpp and declared here instead of in board.h, so code that includes the header
// gets only the const view.
void SetCurrentBoard(const BoardInfo &info);
}

namespace {

// A trace's handles are numbers, carried in the HANDLE's bits and never dereferenced; HandleId
// turns them back for Unmap and Free.
HANDLE AsHandle(uint64_t h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
uint64_t HandleId(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

// Passes each HWIO call on to the replay and converts only the types that differ, so answers come
// from the trace and not from the simulator.
class TraceBoard : public sim::HwioBackend {
public:
    // ReplayDiverged ends the process, so once the replay calls it, the method that was running
    // here does not return to its caller.
    explicit TraceBoard(hwtrace::Trace trace) : replay_(std::move(trace), &ReplayDiverged) {}
    BOOL GetPortVal(WORD port, DWORD *value, BYTE size) override {
        uint32_t v = 0;
        const bool ok = replay_.GetPortVal(port, &v, size);
        // A failed read leaves the caller's variable as it was.
        if (ok && value) *value = v;
        return ok;
    }
    BOOL SetPortVal(WORD port, DWORD value, BYTE size) override { return replay_.SetPortVal(port, value, size); }
    BOOL SetPortValReg(WORD port, DWORD value, BYTE size, const DWORD *regs7) override {
        uint32_t regs[7] = {};
        // A null regs7 reaches the replay as seven zeros.
        for (int i = 0; regs7 && i < 7; ++i) regs[i] = regs7[i];
        return replay_.SetPortValReg(port, value, size, regs);
    }
    BOOL ReadMsr(DWORD index, BYTE *value8) override { return replay_.ReadMsr(index, value8); }
    BOOL WriteMsr(DWORD index, BYTE *value8) override { return replay_.WriteMsr(index, value8); }
    BYTE *Map(PHYS_ADDR phys, DWORD length, HANDLE *handle) override {
        uint64_t h = 0;
        BYTE *p = replay_.Map(phys, length, &h);
        if (handle) *handle = AsHandle(h);
        return p;
    }
    BOOL Unmap(HANDLE handle, BYTE *) override { return replay_.Unmap(HandleId(handle)); }
    PHYS_ADDR Allocate(DWORD size, HANDLE *handle) override {
        uint64_t h = 0;
        const uint64_t phys = replay_.Allocate(size, &h);
        if (handle) *handle = AsHandle(h);
        return static_cast<PHYS_ADDR>(phys);
    }
    BOOL Free(HANDLE handle) override { return replay_.Free(HandleId(handle)); }
    void Callback(ULONG_PTR callback, const FLUP_PROGRESS *record) override {
        // The replay gets the record's bytes before the caller's own function runs; a callback of
        // 0 means there is no function to call.
        if (!record) return;
        replay_.Callback(record->bytes);
        if (callback != 0) reinterpret_cast<FLUP_PROGRESS_FN>(callback)(record);
    }
    void Sleep(DWORD milliseconds) override { replay_.Sleep(milliseconds); }
    DWORD GetTickCount() override { return replay_.GetTickCount(); }
    bool FirmwareTableFound() override { return replay_.FirmwareTableFound(); }
    DWORD FirmwareTable(DWORD provider, DWORD table, void *buffer, DWORD size) override {
        return replay_.FirmwareTable(provider, table, buffer, size);
    }
    void Finish() { replay_.Finish(); }

private:
    hwtrace::Replay replay_;
};

std::unique_ptr<TraceBoard> gTrace;

}  // namespace

bool OpenBoard(const BoardChoice &choice, BoardInfo &info, std::string &error) {
    if (choice.wanted == "hardware") {
        error = "the native boardctl drives only the simulated board; on hardware run boardctl.exe beside its HWIO.dll";
        return false;
    }
    if (choice.wanted == "sim" && !choice.replayTrace.empty()) {
        error = "--board sim: a replay answers from its trace, not from the simulated board";
        return false;
    }
    // The refusals above leave info untouched; from here on it starts from defaults, so nothing of
    // an earlier choice survives.
    info = BoardInfo{};
    if (!choice.replayTrace.empty()) {
        hwtrace::Trace trace;
        if (!hwtrace::ReadTraceFile(choice.replayTrace, trace, error)) return false;
        info.kind = BoardKind::kReplay;
        info.tracePath = choice.replayTrace;
        gTrace = std::make_unique<TraceBoard>(std::move(trace));
        // The simulator gets a bare pointer while gTrace keeps ownership, so gTrace must live as
        // long as HWIO calls can come. Without a trace no backend is set here.
        sim::SetHwioBackend(gTrace.get());
    }
    info.open = true;
    // Stored last, so a trace that cannot be read never becomes the current board.
    detail::SetCurrentBoard(info);
    return true;
}

void CloseBoard() {
    // gTrace is not reset here, because the pointer given to SetHwioBackend is still registered.
    if (gTrace) gTrace->Finish();
}

}  // namespace boardctl
