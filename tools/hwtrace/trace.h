// The HWIO trace: what a run of the plug-in or the update library asked of the hardware
// and what it answered, written by the recording HWIO.dll and answered from by a replay.
//
// File layout (little-endian throughout; version 1):
//   header   "BKTRACE\0" (8 bytes), u16 format version, u16 host width in bits (32 or
//            64), u16 length of the recorder's build text, that many bytes of text
//   records  until the end of the file, each:
//            u8 operation, u32 repeat count (>= 1), u8 number of inputs, u8 number of
//            outputs, u32 length of the data bytes, the inputs and outputs as u64 each,
//            then the data bytes; the last record is End, with the number of records
//            before it (a trace without it, or with records after it, was damaged)
// Each operation has a fixed number of inputs and outputs (kOps below); the data bytes
// are a mapping's contents at map time, a range of mapped memory that changed, a
// progress record or a firmware table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hwtrace {

inline constexpr char kMagic[8] = {'B', 'K', 'T', 'R', 'A', 'C', 'E', '\0'};
inline constexpr uint16_t kFormatVersion = 1;
// A mapping or a firmware table larger than this is refused as damage.
inline constexpr uint32_t kMaxData = 64u << 20;

enum class Op : uint8_t {
    kGetPortVal = 1,        // in: port, size            out: result, value
    kSetPortVal,            // in: port, value, size     out: result
    kSetPortValReg,         // in: port, value, size, seven register words  out: result
    kReadMsr,               // in: index                 out: result, value
    kWriteMsr,              // in: index, value          out: result
    kMap,                   // in: phys, length          out: handle, mapped (0 no, 1 with the bytes as
                            // data, 2 as at the last release of the same range: the changes follow)
    kUnmap,                 // in: handle                out: result
    kAllocate,              // in: size                  out: phys, handle
    kFree,                  // in: handle                out: result
    kCallback,              // in: callback value        data: the 17-byte progress record
    kSleep,                 // in: milliseconds
    kGetTickCount,          // out: first value, step between repeats
    kFirmwareTableLookup,   // out: found (GetProcAddress of the firmware-table service)
    kFirmwareTable,         // in: provider, table, size  out: result; data: the bytes it wrote
    kMemoryWritten,         // in: handle, offset        data: bytes the caller wrote since the last call
    kMemoryChanged,         // in: handle, offset        data: bytes the call changed
    kEnd,                   // out: the number of records before it; the last record of a
                            // complete trace (one without it was cut short)
};

struct OpInfo {
    Op op;
    const char *name;
    uint8_t inputs, outputs;
};
const OpInfo *FindOp(uint8_t op);

struct Record {
    Op op{};
    uint32_t count = 1;
    std::vector<uint64_t> in, out;
    std::vector<uint8_t> data;

    bool SameCall(const Record &other) const { return op == other.op && in == other.in && (!IsMemory() || data == other.data); }
    bool IsMemory() const { return op == Op::kMemoryWritten || op == Op::kMemoryChanged || op == Op::kCallback; }
};

struct Header {
    uint16_t version = kFormatVersion;
    uint16_t hostWidth = 32;
    std::string build;
};

struct Trace {
    Header header;
    std::vector<Record> records;
};

// Parses a whole trace; a damaged or truncated one is refused with the offset at which
// reading stopped ("offset 1234: record data runs past the end of the file (length 99)").
bool ParseTrace(const uint8_t *data, size_t size, Trace &trace, std::string &error);
bool ReadTraceFile(const std::string &path, Trace &trace, std::string &error);

// The bytes of a header and of one record, as the file holds them.
std::vector<uint8_t> EncodeHeader(const Header &header);
void EncodeRecord(const Record &record, std::vector<uint8_t> &out);

// A call as the divergence message shows it: "SetPortVal(0x2E, 0x87, 1)".
std::string Describe(const Record &record);

Record MakeRecord(Op op, std::vector<uint64_t> in, std::vector<uint64_t> out = {}, std::vector<uint8_t> data = {});

// The last record of a trace that holds `records` records before it.
Record EndRecord(uint64_t records);

// Builds a trace record by record: identical calls one after the other become one record
// with a count, and so do tick counts that advance by a fixed step.
class TraceBuilder {
public:
    void Add(Record record);
    // The records made final since the last call (the last one may still grow).
    std::vector<uint8_t> TakeFinished();
    // Everything, the pending record included, and the end record.
    std::vector<uint8_t> TakeAll();

private:
    uint64_t records_ = 0;  // encoded so far
    bool pending_ = false;
    Record last_;
    std::vector<uint8_t> done_;
};

}  // namespace hwtrace
