/*
 * Passes trace lines, format and arguments unformatted, to one shared sink, or drops them without
 * one.
 */
#include "hw/trace.h"

namespace {
HW_TRACE_SINK g_sink = nullptr;
}  // namespace

void HwSetTraceSink(HW_TRACE_SINK sink) { g_sink = sink; }

void HwTrace(const char *format, ...) {
    if (g_sink == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    g_sink(format, args);
    va_end(args);
}
