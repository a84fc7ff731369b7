#include "hw/trace.h"

namespace {
HwTraceSink gSink = nullptr;
}  // namespace

void HwSetTraceSink(HwTraceSink sink) { gSink = sink; }

void HwTrace(const char *format, ...) {
    if (gSink == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    gSink(format, args);
    va_end(args);
}
