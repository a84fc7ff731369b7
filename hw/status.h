// The result words of the hardware layers, in the UEFI status encoding (errors have the
// top bit set). Every hardware layer returns these and no others; what a word means for
// one operation is said where that operation is declared.
#pragma once

#include <stdint.h>

constexpr uint32_t kHwSuccess = 0;
// The request names a kind or an interface the layer does not implement (a warning: the
// top bit is clear, and nothing was touched).
constexpr uint32_t kHwUnsupported = 1;
// A parameter the operation refuses before touching the hardware, or an answer that
// cannot be trusted.
constexpr uint32_t kHwInvalidParameter = 0x80000002;
// The physical page of a memory or PCI access could not be mapped.
constexpr uint32_t ERR_MAP_FAILED = kHwInvalidParameter;
// Another user holds the device (a semaphore or a run bit) and kept it for the whole wait.
constexpr uint32_t kHwBusy = 0x80000006;
// The device reported a failure (no acknowledgement, an error status) or could not be read.
constexpr uint32_t kHwDeviceError = 0x80000007;
// The device took the request and did not finish it within the wait's bound.
constexpr uint32_t kHwTimeout = 0x80000012;
