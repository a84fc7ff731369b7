#include "itembridge/framework/trace.h"

#include <stdint.h>

#include "hw/trace.h"

namespace {

constexpr uint32_t kTraceCapacity = 128;  // bytes, including the terminating NUL

char gTraceBuffer[kTraceCapacity];
uint32_t gTraceLength;

// Appends one byte unless the line is full; the last byte is kept for the NUL.
void Put(char c) {
    if (gTraceLength < kTraceCapacity - 1) {
        gTraceBuffer[gTraceLength++] = c;
    }
}

// Digits of value in the given base, most significant first, preceded by fill
// characters up to width digits.
void PutNumber(uint32_t value, uint32_t base, uint32_t width, bool zeroFill) {
    char digits[10];
    uint32_t n = 0;
    do {
        uint32_t d = value % base;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        value /= base;
    } while (value != 0);
    // Stop filling once the line is full: a huge width must not spin on a full buffer.
    for (uint32_t i = n; i < width && gTraceLength < kTraceCapacity - 1; ++i) {
        Put(zeroFill ? '0' : ' ');
    }
    while (n > 0) {
        Put(digits[--n]);
    }
}

// The hardware layers' lines, formatted and sent as the plug-in's own.
void HardwareTraceSink(const char *format, va_list args) { OutputDebugStringA(TraceFormatV(format, args)); }

}  // namespace

const char *TraceFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const char *text = TraceFormatV(format, args);
    va_end(args);
    return text;
}

void InstallHardwareTraceSink() { HwSetTraceSink(&HardwareTraceSink); }

const char *TraceFormatV(const char *format, va_list args) {
    if (format == nullptr) {
        return "Null";
    }
    gTraceLength = 0;
    const char *p = format;
    while (*p != '\0') {
        char c = *p++;
        if (c == '\n') {
            Put('\r');
            Put('\n');
            continue;
        }
        if (c == '\r') {
            continue;
        }
        if (c != '%') {
            Put(c);
            continue;
        }
        bool zeroFill = false;
        uint32_t width = 0;
        c = *p;
        while (c == '0') {
            zeroFill = true;
            c = *++p;
        }
        while (c >= '0' && c <= '9') {
            width = width * 10 + static_cast<uint32_t>(c - '0');
            c = *++p;
        }
        if (c == '\0') {
            break;  // the format ends inside a conversion
        }
        ++p;
        switch (c) {
        case '%':
            Put('%');
            break;
        case 'd': {
            int32_t v = va_arg(args, int32_t);
            uint32_t magnitude = static_cast<uint32_t>(v);
            if (v < 0) {
                Put('-');
                magnitude = 0u - magnitude;
            }
            PutNumber(magnitude, 10, width, zeroFill);
            break;
        }
        case 'u':
            PutNumber(va_arg(args, uint32_t), 10, width, zeroFill);
            break;
        case 'x':
        case 'X':
            PutNumber(va_arg(args, uint32_t), 16, width, zeroFill);
            break;
        case 'c':
            Put(static_cast<char>(va_arg(args, uint32_t) & 0xFF));
            break;
        case 's': {
            const char *s = va_arg(args, const char *);
            if (s == nullptr) {
                s = "(null)";
            }
            while (*s != '\0') {
                Put(*s++);
            }
            break;
        }
        default:
            break;  // unknown conversion: nothing appended, no argument taken
        }
    }
    gTraceBuffer[gTraceLength] = '\0';
    return gTraceBuffer;
}
