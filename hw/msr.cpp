#include "hw/msr.h"

#include "platform/hwio.h"

bool ReadMsr64(uint32_t index, uint64_t *value) {
    BYTE buffer[8] = {};
    if (!HWIO_ReadMSR(index, buffer)) {
        return false;
    }
    uint64_t v = 0;
    // Starting at the top byte leaves buffer[0] in bits 7:0.
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | buffer[i];
    }
    *value = v;
    return true;
}

bool WriteMsr64(uint32_t index, uint64_t value) {
    BYTE buffer[8];
    for (int i = 0; i < 8; ++i) {
        buffer[i] = static_cast<BYTE>(value >> (8 * i));
    }
    return HWIO_WriteMSR(index, buffer) != 0;
}
