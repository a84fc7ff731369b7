// The fuzz target's board (see fuzz_board.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzboard {

// The 24 MiB flash contents behind the flash window.
uint8_t *Flash();

// The DSDT the firmware tables announce (at most kDsdtSize bytes, header included);
// the FADT names it.
constexpr size_t kDsdtSize = 0x1000;
constexpr uint32_t kDsdtBase = 0x30000000;
// Firmware memory the DSDT's records may point into (records, request buffers).
constexpr uint32_t kFirmwareBase = 0x31000000;
constexpr uint32_t kFirmwareSize = 0x40000;
uint8_t *Dsdt();
uint8_t *FirmwareMemory();

// What the firmware refuses in this run: the n-th command of a kind (counted from 1).
enum class Refusal : uint8_t {
    kNone,
    kNoSecureFlash,    // the policy answer offers none
    kChunk,            // the n-th chunk refused
    kVerify,           // the n-th verification fails
    kVerifyUnanswered, // ... is never answered (status left as sent)
    kErase,            // the n-th erase refused
    kWrite,            // the n-th write refused
    kEraseUnanswered,
    kWriteUnanswered,
    kCount
};
void SetRefusal(Refusal kind, uint32_t n);
// Forgets the commands counted and every allocation (the library's state is reset too).
void Reset();
// Whether a write or erase reached the flash since Reset.
bool FlashChanged();

}  // namespace fuzzboard
