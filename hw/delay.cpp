/*
 * Spins without sleeping until the unsigned tick difference exceeds the request.
 */
#include "hw/delay.h"

#include "platform/winapi.h"

void DelayMs(uint32_t ms) {
    const DWORD start = GetTickCount();
    while (static_cast<DWORD>(GetTickCount() - start) <= ms) {
    }
}
