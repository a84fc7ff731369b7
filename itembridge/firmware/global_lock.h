// The ACPI global lock: the lock word in the FACS, shared with the operating system's
// ACPI driver and the firmware. Item operations take it around accesses to state the
// firmware also drives.
#pragma once

#include <stdint.h>

#include "platform/types.h"

constexpr uint32_t kGlobalLockPending = 0x1;
constexpr uint32_t kGlobalLockOwned = 0x2;
constexpr uint32_t kFacsGlobalLock = 16;   // offset of the lock word in the FACS
constexpr uint32_t kFacsMapSize = 24;
constexpr uint32_t kPm1GblEnBit = 1u << 21;  // GBL_EN in the 32-bit word at PM1a_EVT_BLK
constexpr uint32_t kGlobalLockEnablePolls = 10000;
constexpr uint32_t kGlobalLockAttempts = 3000;

// Waits for GBL_EN, sleeping 1 ms between reads, for at most count polls and count ms
// on the tick count, whichever ends first (count 0 waits without limit). 0 at once when
// the board has no PM1a event block, and when the register cannot be read.
BOOL WaitGlobalLockEnable(uint32_t count);
// 1 when the caller now owns the lock, 0 when not: at most count attempts 1 ms apart and
// count ms on the tick count, whichever ends first (count 0: without limit).
BOOL AcquireGlobalLock(uint32_t count);
void ReleaseGlobalLock();

// Forgets the cached FACS address (native tests).
void GlobalLockResetForTests();
