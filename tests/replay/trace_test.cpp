// The HWIO trace: a damaged or truncated file is refused with the offset at which reading
// stopped; repeated calls and evenly advancing tick counts become one record; a replay
// answers from the trace and stops at the first call that differs, with the record's
// number, what the trace expected and what came.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/hwtrace/replay.h"
#include "tools/hwtrace/trace.h"

namespace {

using hwtrace::Op;
using hwtrace::Record;

Record R(Op op, std::vector<uint64_t> in, std::vector<uint64_t> out, std::vector<uint8_t> data = {}) {
    return hwtrace::MakeRecord(op, std::move(in), std::move(out), std::move(data));
}

// A small trace: a port read, a mapping of 4 bytes, a write into it, a port write, unmap.
std::vector<Record> Calls() {
    return {R(Op::kGetPortVal, {0x2E, 1}, {1, 0x87}),
            R(Op::kMap, {0xFED40000, 4}, {7, 1}, {1, 2, 3, 4}),
            R(Op::kMemoryWritten, {7, 1}, {}, {0xAA}),
            R(Op::kSetPortVal, {0xB2, 0x90, 1}, {1}),
            R(Op::kMemoryChanged, {7, 2}, {}, {0x55, 0x66}),
            R(Op::kUnmap, {7}, {1})};
}

std::vector<uint8_t> Bytes(const std::vector<Record> &records) {
    hwtrace::TraceBuilder b;
    for (const Record &r : records) b.Add(r);
    std::vector<uint8_t> out = hwtrace::EncodeHeader(hwtrace::Header{});
    const std::vector<uint8_t> body = b.TakeAll();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(TraceReader, ReadsBackWhatWasWritten) {
    const std::vector<uint8_t> bytes = Bytes(Calls());
    hwtrace::Trace t;
    std::string error;
    ASSERT_TRUE(hwtrace::ParseTrace(bytes.data(), bytes.size(), t, error)) << error;
    ASSERT_EQ(t.records.size(), Calls().size());
    for (size_t i = 0; i < t.records.size(); ++i) {
        EXPECT_EQ(t.records[i].op, Calls()[i].op) << i;
        EXPECT_EQ(t.records[i].in, Calls()[i].in) << i;
        EXPECT_EQ(t.records[i].out, Calls()[i].out) << i;
        EXPECT_EQ(t.records[i].data, Calls()[i].data) << i;
    }
}

// Every cut of the file short of its end is refused, at an offset inside what is left.
TEST(TraceReader, RefusesEveryTruncation) {
    const std::vector<uint8_t> bytes = Bytes(Calls());
    const size_t header = hwtrace::EncodeHeader(hwtrace::Header{}).size();
    (void)header;
    for (size_t n = 0; n < bytes.size(); ++n) {
        hwtrace::Trace t;
        std::string error;
        EXPECT_FALSE(hwtrace::ParseTrace(bytes.data(), n, t, error)) << "cut at " << n;
        const size_t offset = std::stoul(error.substr(error.find(' ') + 1));
        EXPECT_LE(offset, n) << error;
        EXPECT_EQ(error.rfind("offset ", 0), 0u) << error;
    }
}

struct Damage {
    const char *name;
    size_t at;        // byte to change (from the start of the file)
    uint8_t value;
    const char *says; // part of the message
    size_t offset;    // where the reader stopped
};

TEST(TraceReader, RefusesDamageWithTheOffset) {
    const std::vector<uint8_t> good = Bytes(Calls());
    const size_t first = hwtrace::EncodeHeader(hwtrace::Header{}).size();  // first record
    const size_t second = first + 11 + 8 * 4;                              // the mapping
    const Damage cases[] = {
        {"magic", 0, 'X', "not a boardkit HWIO trace", 0},
        {"version", 8, 2, "trace format version 2 is not one this reader knows (it reads version 1)", 8},
        {"width", 10, 16, "host width 16 is neither 32 nor 64", 10},
        {"build length", 13, 0xFF, "bytes runs past the end of the file", 14},
        {"operation", first, 99, "unknown operation 99", first},
        {"count", first + 1, 0, "repeat count 0", first + 1},  // count 1 -> 0 (low byte)
        {"inputs", first + 5, 3, "GetPortVal with 3 inputs and 2 outputs (it has 2 and 2)", first + 5},
        {"data length", second + 10, 1, "runs past the end of the file", second},
        {"mapping state", second + 11 + 3 * 8, 3, "mapping state 3", second},
        {"mapping bytes", second + 11 + 3 * 8, 0, "mapping of 0 bytes holds 4 data bytes", second},
    };
    for (const Damage &c : cases) {
        std::vector<uint8_t> bytes = good;
        bytes[c.at] = c.value;
        hwtrace::Trace t;
        std::string error;
        EXPECT_FALSE(hwtrace::ParseTrace(bytes.data(), bytes.size(), t, error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.rfind("offset " + std::to_string(c.offset) + ":", 0), 0u) << c.name << ": " << error;
    }
}

TEST(TraceBuilder, StoresRepeatsOnce) {
    hwtrace::TraceBuilder b;
    for (int i = 0; i < 5; ++i) b.Add(R(Op::kGetPortVal, {0x295, 1}, {1, 0x80}));  // a busy poll
    b.Add(R(Op::kGetPortVal, {0x295, 1}, {1, 0x00}));                              // done
    for (uint64_t t : {10, 12, 14, 16}) b.Add(R(Op::kGetTickCount, {}, {t, 0}));   // a timed wait
    b.Add(R(Op::kGetTickCount, {}, {17, 0}));
    std::vector<uint8_t> bytes = hwtrace::EncodeHeader(hwtrace::Header{});
    const std::vector<uint8_t> body = b.TakeAll();
    bytes.insert(bytes.end(), body.begin(), body.end());
    hwtrace::Trace t;
    std::string error;
    ASSERT_TRUE(hwtrace::ParseTrace(bytes.data(), bytes.size(), t, error)) << error;
    ASSERT_EQ(t.records.size(), 4u);
    EXPECT_EQ(t.records[0].count, 5u);
    EXPECT_EQ(t.records[1].count, 1u);
    EXPECT_EQ(t.records[2].count, 4u);
    EXPECT_EQ(t.records[2].out, (std::vector<uint64_t>{10, 2}));
    EXPECT_EQ(t.records[3].out[0], 17u);

    // The replay gives every repeat its own answer.
    hwtrace::Replay replay(t, [](const std::string &m) { throw std::runtime_error(m); });
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(replay.GetPortVal(0x295, &v, 1));
        EXPECT_EQ(v, 0x80u);
    }
    ASSERT_TRUE(replay.GetPortVal(0x295, &v, 1));
    EXPECT_EQ(v, 0u);
    for (uint32_t want : {10u, 12u, 14u, 16u, 17u}) EXPECT_EQ(replay.GetTickCount(), want);
    EXPECT_NO_THROW(replay.Finish());
}

hwtrace::Trace Parsed(const std::vector<Record> &records) {
    const std::vector<uint8_t> bytes = Bytes(records);
    hwtrace::Trace t;
    std::string error;
    EXPECT_TRUE(hwtrace::ParseTrace(bytes.data(), bytes.size(), t, error)) << error;
    return t;
}

// The run of Calls(), with `write` as the byte written into the mapping and `port` as the
// value sent to port 0xB2; returns the divergence message, or "" when the run matched.
std::string RunCalls(uint8_t write, uint32_t value, bool finish = true) {
    hwtrace::Replay replay(Parsed(Calls()), [](const std::string &m) { throw std::runtime_error(m); });
    try {
        uint32_t v = 0;
        replay.GetPortVal(0x2E, &v, 1);
        EXPECT_EQ(v, 0x87u);
        uint64_t handle = 0;
        uint8_t *p = replay.Map(0xFED40000, 4, &handle);
        EXPECT_EQ(handle, 7u);
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
        p[1] = write;
        replay.SetPortVal(0xB2, value, 1);
        // The firmware's answer in mapped memory, as recorded.
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{1, write, 0x55, 0x66}));
        if (finish) replay.Unmap(handle);
        replay.Finish();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(Replay, StopsAtTheFirstCallThatDiffers) {
    struct Case {
        const char *name;
        uint8_t write;
        uint32_t value;
        bool finish;
        const char *message;
    } cases[] = {
        {"same run", 0xAA, 0x90, true, ""},
        {"another value written", 0xAA, 0x91, true,
         "trace diverges at record 4: expected SetPortVal(0xB2, 0x90, 1), got SetPortVal(0xB2, 0x91, 1)"},
        {"another byte in mapped memory", 0xAB, 0x90, true,
         "trace diverges at record 3: expected write of mapping 7 at offset 0x1: AA, got write of mapping 7 at offset "
         "0x1: AB"},
        {"a call left out", 0xAA, 0x90, false,
         "trace diverges at record 6: expected UnmapPhysicalMemory(7), got the end of the run"},
    };
    for (const Case &c : cases) EXPECT_EQ(RunCalls(c.write, c.value, c.finish), c.message) << c.name;
}

TEST(Replay, ACallPastTheEndDiverges) {
    hwtrace::Replay replay(Parsed({R(Op::kSleep, {1}, {})}), [](const std::string &m) { throw std::runtime_error(m); });
    replay.Sleep(1);
    try {
        replay.Sleep(1);
        FAIL() << "no divergence";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "trace diverges at record 2: expected the end of the trace, got Sleep(1)");
    }
}

}  // namespace
