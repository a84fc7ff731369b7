// Diagnostic lines of the hardware layers. The formatter and the debugger output belong
// to the plug-in above, so the lines go to a sink that the plug-in installs when it
// loads; without a sink (and in programs that install none) they are dropped.
#pragma once

#include <stdarg.h>

// Formats and sends one line: format and arguments as for the plug-in's trace formatter.
typedef void (*HwTraceSink)(const char *format, va_list args);

// Installs the sink (null: drop the lines).
void HwSetTraceSink(HwTraceSink sink);

// One trace line through the installed sink.
void HwTrace(const char *format, ...);

#define HW_TRACE(...) HwTrace(__VA_ARGS__)
