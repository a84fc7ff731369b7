#include "tools/hwtrace/trace.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace hwtrace {

namespace {

constexpr OpInfo kOps[] = {
    {Op::kGetPortVal, "GetPortVal", 2, 2},
    {Op::kSetPortVal, "SetPortVal", 3, 1},
    {Op::kSetPortValReg, "SetPortValReg", 10, 1},
    {Op::kReadMsr, "HWIO_ReadMSR", 1, 2},
    {Op::kWriteMsr, "HWIO_WriteMSR", 2, 1},
    {Op::kMap, "MapPhysToLin", 2, 2},
    {Op::kUnmap, "UnmapPhysicalMemory", 1, 1},
    {Op::kAllocate, "AllocatePhysMemory", 1, 2},
    {Op::kFree, "FreePhysMemory", 1, 1},
    {Op::kCallback, "SEG32_CALLBACK", 1, 0},
    {Op::kSleep, "Sleep", 1, 0},
    {Op::kGetTickCount, "GetTickCount", 0, 2},
    {Op::kFirmwareTableLookup, "GetProcAddress", 0, 1},
    {Op::kFirmwareTable, "GetSystemFirmwareTable", 3, 1},
    {Op::kMemoryWritten, "a write to mapped memory", 2, 0},
    {Op::kMemoryChanged, "a change of mapped memory", 2, 0},
    {Op::kEnd, "the end of the trace", 0, 1},
};

constexpr size_t kHeaderFixed = sizeof kMagic + 6;
constexpr size_t kRecordFixed = 1 + 4 + 1 + 1 + 4;
constexpr size_t kProgressRecord = 17;

// Reads little-endian fields from a byte range; every read checks the bytes left.
class Cursor {
public:
    Cursor(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    size_t Offset() const { return at_; }
    size_t Left() const { return n_ - at_; }
    bool U8(uint8_t &v) { return Take(&v, 1); }
    bool U16(uint16_t &v) { return Le(v); }
    bool U32(uint32_t &v) { return Le(v); }
    bool U64(uint64_t &v) { return Le(v); }
    bool Bytes(size_t k, const uint8_t *&out) {
        if (k > Left()) return false;
        out = p_ + at_;
        at_ += k;
        return true;
    }

private:
    template <class T>
    bool Le(T &v) {
        uint8_t b[sizeof(T)];
        if (!Take(b, sizeof b)) return false;
        v = 0;
        for (size_t i = sizeof b; i-- > 0;) v = T(v << 8) | b[i];
        return true;
    }
    bool Take(void *out, size_t k) {
        if (k > Left()) return false;
        std::memcpy(out, p_ + at_, k);
        at_ += k;
        return true;
    }
    const uint8_t *p_;
    size_t n_, at_ = 0;
};

template <class T>
void PutLe(std::vector<uint8_t> &out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}

// What an operation's data bytes must be, given its inputs and outputs; empty when fine.
std::string DataRule(const Record &r) {
    const size_t n = r.data.size();
    switch (r.op) {
    case Op::kMap:
        if (r.in[1] > kMaxData) return fmt::format("mapping length {} is beyond {}", r.in[1], kMaxData);
        if (r.out[1] > 2) return fmt::format("mapping state {} (0, 1 or 2)", r.out[1]);
        if (n != (r.out[1] == 1 ? r.in[1] : 0))
            return fmt::format("mapping of {} bytes holds {} data bytes", r.out[1] == 1 ? r.in[1] : 0, n);
        return {};
    case Op::kCallback:
        return n == kProgressRecord ? std::string() : fmt::format("progress record of {} bytes, not 17", n);
    case Op::kFirmwareTable:
        return n <= r.in[2] ? std::string() : fmt::format("table of {} bytes in a buffer of {}", n, r.in[2]);
    case Op::kMemoryWritten:
    case Op::kMemoryChanged:
        return n != 0 ? std::string() : "memory record without bytes";
    default:
        return n == 0 ? std::string() : fmt::format("{} data bytes where none belong", n);
    }
}

std::string Hex(uint64_t v) { return fmt::format("0x{:X}", v); }

std::string BytesText(const std::vector<uint8_t> &d, size_t most = 16) {
    std::string s;
    for (size_t i = 0; i < d.size() && i < most; ++i) s += fmt::format("{}{:02X}", i ? " " : "", d[i]);
    if (d.size() > most) s += " ...";
    return s;
}

}  // namespace

const OpInfo *FindOp(uint8_t op) {
    for (const OpInfo &i : kOps)
        if (uint8_t(i.op) == op) return &i;
    return nullptr;
}

bool ParseTrace(const uint8_t *data, size_t size, Trace &trace, std::string &error) {
    Cursor c(data, size);
    auto fail = [&](size_t at, const std::string &what) {
        error = fmt::format("offset {}: {}", at, what);
        return false;
    };
    trace = Trace{};
    const uint8_t *magic = nullptr;
    if (size < kHeaderFixed) return fail(size, fmt::format("file of {} bytes is shorter than a trace header", size));
    c.Bytes(sizeof kMagic, magic);
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) return fail(0, "not a boardkit HWIO trace (no BKTRACE header)");
    uint16_t buildLen = 0;
    c.U16(trace.header.version);
    c.U16(trace.header.hostWidth);
    c.U16(buildLen);
    if (trace.header.version != kFormatVersion) {
        return fail(8, fmt::format("trace format version {} is not one this reader knows (it reads version {})",
                                   trace.header.version, kFormatVersion));
    }
    if (trace.header.hostWidth != 32 && trace.header.hostWidth != 64)
        return fail(10, fmt::format("host width {} is neither 32 nor 64", trace.header.hostWidth));
    const uint8_t *build = nullptr;
    if (!c.Bytes(buildLen, build))
        return fail(c.Offset(), fmt::format("build text of {} bytes runs past the end of the file", buildLen));
    trace.header.build.assign(reinterpret_cast<const char *>(build), buildLen);

    while (c.Left() != 0) {
        const size_t start = c.Offset();
        if (c.Left() < kRecordFixed)
            return fail(start, fmt::format("record {} is truncated ({} bytes left)", trace.records.size() + 1, c.Left()));
        uint8_t op = 0, nin = 0, nout = 0;
        uint32_t count = 0, dataLen = 0;
        c.U8(op);
        c.U32(count);
        c.U8(nin);
        c.U8(nout);
        c.U32(dataLen);
        const OpInfo *info = FindOp(op);
        if (info == nullptr) return fail(start, fmt::format("unknown operation {}", op));
        if (count == 0) return fail(start + 1, "repeat count 0");
        if (nin != info->inputs || nout != info->outputs) {
            return fail(start + 5, fmt::format("{} with {} inputs and {} outputs (it has {} and {})", info->name, nin,
                                               nout, info->inputs, info->outputs));
        }
        if (dataLen > kMaxData) return fail(start + 7, fmt::format("data length {} is beyond {}", dataLen, kMaxData));
        if (size_t(8) * (nin + nout) + dataLen > c.Left()) {
            return fail(start, fmt::format("record {} ({}) runs past the end of the file (needs {} bytes, {} left)",
                                           trace.records.size() + 1, info->name,
                                           kRecordFixed + size_t(8) * (nin + nout) + dataLen, c.Left() + kRecordFixed));
        }
        Record r;
        r.op = info->op;
        r.count = count;
        r.in.resize(nin);
        r.out.resize(nout);
        for (uint64_t &v : r.in) c.U64(v);
        for (uint64_t &v : r.out) c.U64(v);
        const uint8_t *bytes = nullptr;
        c.Bytes(dataLen, bytes);
        r.data.assign(bytes, bytes + dataLen);
        if (const std::string why = DataRule(r); !why.empty()) return fail(start, why);
        if (r.op == Op::kEnd) {
            if (r.out[0] != trace.records.size() || r.count != 1) {
                return fail(start, fmt::format("end record counts {} records, the trace has {}", r.out[0],
                                               trace.records.size()));
            }
            if (c.Left() != 0) return fail(c.Offset(), fmt::format("{} bytes after the end record", c.Left()));
            return true;
        }
        trace.records.push_back(std::move(r));
    }
    return fail(size, fmt::format("the trace ends after record {} without its end record (cut short)",
                                  trace.records.size()));
}

Record MakeRecord(Op op, std::vector<uint64_t> in, std::vector<uint64_t> out, std::vector<uint8_t> data) {
    Record r;
    r.op = op;
    r.in = std::move(in);
    r.out = std::move(out);
    r.data = std::move(data);
    return r;
}

Record EndRecord(uint64_t records) { return MakeRecord(Op::kEnd, {}, {records}); }

bool ReadTraceFile(const std::string &path, Trace &trace, std::string &error) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        error = fmt::format("cannot open trace '{}'", path);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    if (std::ferror(f.get())) {
        error = fmt::format("cannot read trace '{}'", path);
        return false;
    }
    std::string why;
    if (!ParseTrace(bytes.data(), bytes.size(), trace, why)) {
        error = fmt::format("trace '{}' refused at {}", path, why);
        return false;
    }
    return true;
}

std::vector<uint8_t> EncodeHeader(const Header &header) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    PutLe(out, header.version);
    PutLe(out, header.hostWidth);
    const size_t n = header.build.size() < 0xFFFF ? header.build.size() : 0xFFFF;
    PutLe(out, uint16_t(n));
    out.insert(out.end(), header.build.begin(), header.build.begin() + std::ptrdiff_t(n));
    return out;
}

void EncodeRecord(const Record &r, std::vector<uint8_t> &out) {
    out.push_back(uint8_t(r.op));
    PutLe(out, r.count);
    out.push_back(uint8_t(r.in.size()));
    out.push_back(uint8_t(r.out.size()));
    PutLe(out, uint32_t(r.data.size()));
    for (uint64_t v : r.in) PutLe(out, v);
    for (uint64_t v : r.out) PutLe(out, v);
    out.insert(out.end(), r.data.begin(), r.data.end());
}

std::string Describe(const Record &r) {
    const auto &i = r.in;
    switch (r.op) {
    case Op::kGetPortVal: return fmt::format("GetPortVal({}, {})", Hex(i[0]), i[1]);
    case Op::kSetPortVal: return fmt::format("SetPortVal({}, {}, {})", Hex(i[0]), Hex(i[1]), i[2]);
    case Op::kSetPortValReg: {
        std::string regs;
        for (size_t k = 3; k < 10; ++k) regs += (k > 3 ? ", " : "") + Hex(i[k]);
        return fmt::format("SetPortValReg({}, {}, {}, {{{}}})", Hex(i[0]), Hex(i[1]), i[2], regs);
    }
    case Op::kReadMsr: return fmt::format("HWIO_ReadMSR({})", Hex(i[0]));
    case Op::kWriteMsr: return fmt::format("HWIO_WriteMSR({}, {})", Hex(i[0]), Hex(i[1]));
    case Op::kMap: return fmt::format("MapPhysToLin({}, {})", Hex(i[0]), i[1]);
    case Op::kUnmap: return fmt::format("UnmapPhysicalMemory({})", i[0]);
    case Op::kAllocate: return fmt::format("AllocatePhysMemory({})", i[0]);
    case Op::kFree: return fmt::format("FreePhysMemory({})", i[0]);
    case Op::kCallback: return fmt::format("SEG32_CALLBACK({}, {{{}}})", Hex(i[0]), BytesText(r.data, 17));
    case Op::kSleep: return fmt::format("Sleep({})", i[0]);
    case Op::kGetTickCount: return "GetTickCount()";
    case Op::kFirmwareTableLookup: return "GetProcAddress(kernel32, \"GetSystemFirmwareTable\")";
    case Op::kFirmwareTable: return fmt::format("GetSystemFirmwareTable({}, {}, {})", Hex(i[0]), Hex(i[1]), i[2]);
    case Op::kEnd: return "the end of the trace";
    case Op::kMemoryWritten:
    case Op::kMemoryChanged:
        return fmt::format("{} of mapping {} at offset {}: {}", r.op == Op::kMemoryWritten ? "write" : "change", i[0],
                           Hex(i[1]), BytesText(r.data));
    }
    return "?";
}

void TraceBuilder::Add(Record r) {
    if (pending_ && r.op == last_.op && r.in == last_.in && r.data == last_.data && last_.count < 0xFFFFFFFFu) {
        if (r.op == Op::kGetTickCount) {
            // One record for ticks that advance by one step: first, first + step, ...
            const uint64_t step = r.out[0] - last_.out[0];
            if (last_.count == 1 && r.out[0] >= last_.out[0]) {
                last_.out[1] = step;
                ++last_.count;
                return;
            }
            if (r.out[0] == last_.out[0] + uint64_t(last_.count) * last_.out[1]) {
                ++last_.count;
                return;
            }
        } else if (r.out == last_.out) {
            ++last_.count;
            return;
        }
    }
    if (pending_) EncodeRecord(last_, done_), ++records_;
    last_ = std::move(r);
    if (last_.op == Op::kGetTickCount) last_.out.resize(2), last_.out[1] = 0;
    pending_ = true;
}

std::vector<uint8_t> TraceBuilder::TakeFinished() { return std::exchange(done_, {}); }

std::vector<uint8_t> TraceBuilder::TakeAll() {
    if (pending_) EncodeRecord(last_, done_), ++records_;
    pending_ = false;
    EncodeRecord(EndRecord(records_), done_);
    return std::exchange(done_, {});
}

}  // namespace hwtrace
