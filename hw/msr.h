// Model-specific registers as 64-bit values over HWIO_ReadMSR / HWIO_WriteMSR, which
// exchange them as 8-byte buffers, low half first.
#pragma once

#include <stdint.h>

// False, with *value untouched, when the register could not be read.
bool ReadMsr64(uint32_t index, uint64_t *value);
// False when the processor refused the write (a #GP: read-only or locked register).
bool WriteMsr64(uint32_t index, uint64_t value);
