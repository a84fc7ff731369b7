// The millisecond busy-wait of the hardware layers (overclocking mailbox, SMBus).
#pragma once

#include <stdint.h>

// Busy-waits on the system tick count until more than ms milliseconds have passed. The
// elapsed time is computed modulo 2^32, so a wrap of the tick count changes nothing.
void DelayMs(uint32_t ms);
