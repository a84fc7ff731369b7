// libFuzzer target for the HWIO trace reader: any input is either refused with an offset
// inside it, or read into records that encode back to exactly the input (nothing read
// outside the buffer, no length taken on trust).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/hwtrace/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    hwtrace::Trace trace;
    std::string error;
    if (!hwtrace::ParseTrace(data, size, trace, error)) {
        if (error.rfind("offset ", 0) != 0 || std::stoull(error.substr(7)) > size) std::abort();
        return 0;
    }
    std::vector<uint8_t> again = hwtrace::EncodeHeader(trace.header);
    for (const hwtrace::Record &r : trace.records) {
        hwtrace::EncodeRecord(r, again);
        (void)hwtrace::Describe(r);
    }
    hwtrace::EncodeRecord(hwtrace::EndRecord(trace.records.size()), again);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    return 0;
}
