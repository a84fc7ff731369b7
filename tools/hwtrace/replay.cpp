#include "tools/hwtrace/replay.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace hwtrace {

namespace {

Record Call(Op op, std::vector<uint64_t> in, std::vector<uint8_t> data = {}) {
    return MakeRecord(op, std::move(in), {}, std::move(data));
}

bool Matches(const Record &recorded, const Record &call) {
    if (recorded.op != call.op) return false;
    if (call.op == Op::kCallback) return recorded.data == call.data;
    return recorded.SameCall(call);
}

}  // namespace

std::string DivergenceMessage(size_t record, const std::string &expected, const std::string &got) {
    return fmt::format("trace diverges at record {}: expected {}, got {}", record, expected, got);
}

Replay::Replay(Trace trace, Diverged diverged) : trace_(std::move(trace)), diverged_(std::move(diverged)) {}

void Replay::Diverge(const std::string &expected, const std::string &got) {
    diverged_(DivergenceMessage(next_ + 1, expected, got));
    std::abort();  // the handler does not return
}

uint32_t Replay::Advance() {
    const uint32_t k = used_;
    if (++used_ >= trace_.records[next_].count) {
        ++next_;
        used_ = 0;
    }
    return k;
}

void Replay::CheckWrites() {
    // The caller's writes to mapped memory since the last call come first.
    for (const Record &w : watch_.Collect(Op::kMemoryWritten, true)) {
        const Record *want = Peek();
        if (want == nullptr || !Matches(*want, w)) Diverge(want ? Describe(*want) : "the end of the trace", Describe(w));
        Advance();
    }
}

const Record &Replay::Take(const Record &call) {
    CheckWrites();
    const Record *want = Peek();
    if (want == nullptr) Diverge("the end of the trace", Describe(call));
    if (!Matches(*want, call)) Diverge(Describe(*want), Describe(call));
    return *want;
}

void Replay::AfterCall() {
    while (const Record *change = Peek()) {
        if (change->op != Op::kMemoryChanged) break;
        if (!watch_.Apply(*change)) Diverge("a mapping open for " + Describe(*change), "none");
        Advance();
    }
}

bool Replay::GetPortVal(uint16_t port, uint32_t *value, uint8_t size) {
    const Record &r = Take(Call(Op::kGetPortVal, {port, size}));
    const bool ok = r.out[0] != 0;
    if (ok && value) *value = uint32_t(r.out[1]);
    Advance();
    AfterCall();
    return ok;
}

bool Replay::SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
    const bool ok = Take(Call(Op::kSetPortVal, {port, value, size})).out[0] != 0;
    Advance();
    AfterCall();
    return ok;
}

bool Replay::SetPortValReg(uint16_t port, uint32_t value, uint8_t size, const uint32_t *regs7) {
    std::vector<uint64_t> in{port, value, size};
    for (int i = 0; i < 7; ++i) in.push_back(regs7 ? regs7[i] : 0);
    const bool ok = Take(Call(Op::kSetPortValReg, std::move(in))).out[0] != 0;
    Advance();
    AfterCall();
    return ok;
}

bool Replay::ReadMsr(uint32_t index, uint8_t *value8) {
    const Record &r = Take(Call(Op::kReadMsr, {index}));
    const bool ok = r.out[0] != 0;
    if (ok && value8)
        for (int i = 0; i < 8; ++i) value8[i] = uint8_t(r.out[1] >> (8 * i));
    Advance();
    AfterCall();
    return ok;
}

bool Replay::WriteMsr(uint32_t index, const uint8_t *value8) {
    uint64_t v = 0;
    for (int i = 0; value8 && i < 8; ++i) v |= uint64_t(value8[i]) << (8 * i);
    const bool ok = Take(Call(Op::kWriteMsr, {index, v})).out[0] != 0;
    Advance();
    AfterCall();
    return ok;
}

uint8_t *Replay::Map(uint64_t phys, uint32_t length, uint64_t *handle) {
    const Record &r = Take(Call(Op::kMap, {phys, length}));
    uint8_t *p = nullptr;
    if (r.out[1] != 0) {
        std::vector<uint8_t> &buffer = buffers_[r.out[0]];
        if (r.out[1] == 2) {
            const std::vector<uint8_t> *last = watch_.LastSeen(phys, length);
            if (last == nullptr) Diverge(Describe(r) + " of a range mapped before", "its first mapping");
            buffer = *last;
        } else {
            buffer = r.data;
        }
        if (buffer.empty()) buffer.resize(1);  // a mapping of 0 bytes still has an address
        p = buffer.data();
        watch_.Add(r.out[0], phys, p, length);
    }
    if (handle) *handle = r.out[0];
    Advance();
    AfterCall();
    return p;
}

bool Replay::Unmap(uint64_t handle) {
    const bool ok = Take(Call(Op::kUnmap, {handle})).out[0] != 0;
    Advance();
    AfterCall();
    watch_.Remove(handle);
    buffers_.erase(handle);
    return ok;
}

uint64_t Replay::Allocate(uint32_t size, uint64_t *handle) {
    const Record &r = Take(Call(Op::kAllocate, {size}));
    const uint64_t phys = r.out[0];
    if (handle) *handle = r.out[1];
    Advance();
    AfterCall();
    return phys;
}

bool Replay::Free(uint64_t handle) {
    const bool ok = Take(Call(Op::kFree, {handle})).out[0] != 0;
    Advance();
    AfterCall();
    return ok;
}

void Replay::Callback(const uint8_t *record17) {
    std::vector<uint8_t> bytes(record17, record17 + 17);
    Take(Call(Op::kCallback, {0}, std::move(bytes)));
    Advance();
    AfterCall();
}

void Replay::Sleep(uint32_t milliseconds) {
    Take(Call(Op::kSleep, {milliseconds}));
    Advance();
    AfterCall();
}

uint32_t Replay::GetTickCount() {
    const Record &r = Take(Call(Op::kGetTickCount, {}));
    const uint64_t first = r.out[0], step = r.out[1];
    const uint32_t k = Advance();
    AfterCall();
    return uint32_t(first + step * k);
}

bool Replay::FirmwareTableFound() {
    const bool found = Take(Call(Op::kFirmwareTableLookup, {})).out[0] != 0;
    Advance();
    AfterCall();
    return found;
}

uint32_t Replay::FirmwareTable(uint32_t provider, uint32_t table, void *buffer, uint32_t size) {
    const Record &r = Take(Call(Op::kFirmwareTable, {provider, table, size}));
    const uint32_t result = uint32_t(r.out[0]);
    if (buffer && !r.data.empty()) std::memcpy(buffer, r.data.data(), r.data.size());
    Advance();
    AfterCall();
    return result;
}

void Replay::Finish() {
    CheckWrites();
    if (const Record *left = Peek()) Diverge(Describe(*left), "the end of the run");
}

}  // namespace hwtrace
