// A board that answers from a trace: the same calls in the same order get the recorded
// answers, mapped memory holds the recorded bytes and time comes from the trace. The
// first call that differs (another operation or argument, a write to mapped memory the
// trace does not have, a call past its end) is reported once through the divergence
// handler, which does not return.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/hwtrace/memory_watch.h"
#include "tools/hwtrace/trace.h"

namespace hwtrace {

class Replay {
public:
    using Diverged = std::function<void(const std::string &message)>;
    Replay(Trace trace, Diverged diverged);

    bool GetPortVal(uint16_t port, uint32_t *value, uint8_t size);
    bool SetPortVal(uint16_t port, uint32_t value, uint8_t size);
    bool SetPortValReg(uint16_t port, uint32_t value, uint8_t size, const uint32_t *regs7);
    bool ReadMsr(uint32_t index, uint8_t *value8);
    bool WriteMsr(uint32_t index, const uint8_t *value8);
    uint8_t *Map(uint64_t phys, uint32_t length, uint64_t *handle);
    bool Unmap(uint64_t handle);
    uint64_t Allocate(uint32_t size, uint64_t *handle);
    bool Free(uint64_t handle);
    // The progress record is checked; the callback value is the caller's own (a function
    // of this process), so it is not compared.
    void Callback(const uint8_t *record17);
    void Sleep(uint32_t milliseconds);
    uint32_t GetTickCount();
    bool FirmwareTableFound();
    uint32_t FirmwareTable(uint32_t provider, uint32_t table, void *buffer, uint32_t size);
    // At the end of the run: recorded calls the run did not make are a divergence too.
    void Finish();

private:
    void CheckWrites();
    const Record &Take(const Record &call);
    void AfterCall();
    [[noreturn]] void Diverge(const std::string &expected, const std::string &got);
    const Record *Peek() const { return next_ < trace_.records.size() ? &trace_.records[next_] : nullptr; }
    uint32_t Advance();  // returns the repeat now consumed (0-based)

    Trace trace_;
    Diverged diverged_;
    size_t next_ = 0;
    uint32_t used_ = 0;
    MemoryWatch watch_;
    std::map<uint64_t, std::vector<uint8_t>> buffers_;
};

// The divergence line: "trace diverges at record 812: expected ..., got ...".
std::string DivergenceMessage(size_t record, const std::string &expected, const std::string &got);

}  // namespace hwtrace
