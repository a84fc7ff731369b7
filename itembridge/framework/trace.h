// Trace output: every diagnostic line of the plug-in is formatted by TraceFormat into one
// static 128-byte buffer and handed straight to the debugger output.
#pragma once

#include <stdarg.h>

#include "platform/winapi.h"

// printf-like formatter for the conversions %d %u %x %X %c %s %% with an optional "0"
// fill flag and a field width. Returns the static buffer (valid until the next call), or
// the constant text "Null" for a null format. Lines longer than 127 characters are cut.
const char *TraceFormat(const char *format, ...);
const char *TraceFormatV(const char *format, va_list args);

// Lets the hardware layers' trace lines (hw/trace.h) reach the debugger output through
// TraceFormat; the module entry installs it before it builds the catalogue.
void InstallHardwareTraceSink();

// Format and send one line to the debugger output.
#define IB_TRACE(...) OutputDebugStringA(TraceFormat(__VA_ARGS__))
