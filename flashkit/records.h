// The records the update library exchanges with the firmware, as fixed byte layouts:
// the buffer records the firmware publishes through its DSDT and the request records of
// the secure-flash, flash and variable commands. All fields little-endian, no padding.
// The simulated firmware declares its own copies (sim/firmware/flash_firmware.h), so
// that it checks these layouts instead of sharing them.
#pragma once

#include <stddef.h>

#include "platform/hwio.h"
#include "platform/types.h"

namespace flashkit {

#pragma pack(push, 1)

// "QFLB": the addresses of the firmware's flash and secure-flash buffers.
struct QFLB_RECORD {
    BYTE unused[8];
    DWORD dataBuffer;     // flash data buffer (0x20000 bytes)
    DWORD flashRequest;   // FLASH_REQUEST
    DWORD policyBuffer;   // POLICY_BUFFER
    DWORD loadRequest;    // LOAD_REQUEST
    DWORD chunkBuffer;    // capsule chunks (0x10000 bytes)
    DWORD verifyRequest;  // VERIFY_REQUEST
};

// "QVAR": the addresses of the variable channel's buffers.
struct QVAR_RECORD {
    BYTE unused[8];
    DWORD command;  // VARIABLE_COMMAND
    DWORD request;  // VARIABLE_REQUEST
    DWORD name;     // UTF-16 name
    DWORD data;     // variable data
};

// The policy query's answer: secure flash is offered when both bytes are non-zero.
struct POLICY_BUFFER {
    BYTE answered;
    BYTE secureFlash;
    BYTE rest[257];  // cleared before the query too
};

// One capsule chunk handed to the firmware.
struct LOAD_REQUEST {
    DWORD chunkLow;   // physical address of the chunk buffer, low half
    DWORD chunkHigh;  // high half (0 in a 32-bit process)
    DWORD offset;     // from the first byte of the capsule
    DWORD length;     // at most 0x10000
    BYTE status;      // sent as 1; 0 when the firmware took the chunk
};

// Verification of the loaded capsule.
struct VERIFY_REQUEST {
    BYTE method;      // 2, or 4 under FLUP_OPT_FORCE_FLASH
    DWORD constant;   // 7
    BYTE zero1[16];
    DWORD size;       // capsule size
    BYTE zero2[4];
    BYTE status;      // sent as 1; 0 when verified
    BYTE zero3[4];
};

// One flash command.
struct FLASH_REQUEST {
    DWORD dataAddress;   // flash data buffer
    DWORD requestFlags;  // kRecordRegionFlag for writes of the record region
    DWORD blockOffset;
    DWORD blockLength;
    BYTE status;         // sent as 1; 0 when the firmware did it
};

// The head of a variable command (the library clears its first 48 bytes).
struct VARIABLE_COMMAND {
    DWORD function;  // (function << 8) | 0xEF; the firmware replaces the low byte, error in bits 8-15
    DWORD request;   // VARIABLE_REQUEST
    BYTE zero1[16];
    DWORD failed;    // bit 0: the command failed
    BYTE zero2[20];
};

// The variable a command names.
struct VARIABLE_REQUEST {
    BYTE guid[16];
    DWORD name;        // physical address of the UTF-16 name
    DWORD attributes;
    DWORD size;
    DWORD data;        // physical address of the data
};

// The fields of the progress record (FLUP_PROGRESS) that the callback receives.
struct PROGRESS_FIELDS {
    DWORD dataAddress;  // flash data buffer
    DWORD blockOffset;  // of the current block
    DWORD blockLength;
    DWORD checksum;     // of the block written
    BYTE commandCode;   // the flash command now being issued
};

#pragma pack(pop)

static_assert(sizeof(PROGRESS_FIELDS) == sizeof(FLUP_PROGRESS) && offsetof(PROGRESS_FIELDS, blockOffset) == 4 &&
                  offsetof(PROGRESS_FIELDS, blockLength) == 8 && offsetof(PROGRESS_FIELDS, checksum) == 12 &&
                  offsetof(PROGRESS_FIELDS, commandCode) == 16,
              "progress record layout");
static_assert(sizeof(QFLB_RECORD) == 32 && offsetof(QFLB_RECORD, dataBuffer) == 8 &&
                  offsetof(QFLB_RECORD, flashRequest) == 12 && offsetof(QFLB_RECORD, policyBuffer) == 16 &&
                  offsetof(QFLB_RECORD, loadRequest) == 20 && offsetof(QFLB_RECORD, chunkBuffer) == 24 &&
                  offsetof(QFLB_RECORD, verifyRequest) == 28,
              "QFLB record layout");
static_assert(sizeof(QVAR_RECORD) == 24 && offsetof(QVAR_RECORD, command) == 8 && offsetof(QVAR_RECORD, request) == 12 &&
                  offsetof(QVAR_RECORD, name) == 16 && offsetof(QVAR_RECORD, data) == 20,
              "QVAR record layout");
static_assert(sizeof(POLICY_BUFFER) == 259 && offsetof(POLICY_BUFFER, secureFlash) == 1, "policy answer layout");
static_assert(sizeof(LOAD_REQUEST) == 17 && offsetof(LOAD_REQUEST, chunkHigh) == 4 && offsetof(LOAD_REQUEST, offset) == 8 &&
                  offsetof(LOAD_REQUEST, length) == 12 && offsetof(LOAD_REQUEST, status) == 16,
              "load request layout");
static_assert(sizeof(VERIFY_REQUEST) == 34 && offsetof(VERIFY_REQUEST, constant) == 1 &&
                  offsetof(VERIFY_REQUEST, size) == 21 && offsetof(VERIFY_REQUEST, status) == 29,
              "verify request layout");
static_assert(sizeof(FLASH_REQUEST) == 17 && offsetof(FLASH_REQUEST, requestFlags) == 4 &&
                  offsetof(FLASH_REQUEST, blockOffset) == 8 && offsetof(FLASH_REQUEST, blockLength) == 12 &&
                  offsetof(FLASH_REQUEST, status) == 16,
              "flash request layout");
static_assert(sizeof(VARIABLE_COMMAND) == 48 && offsetof(VARIABLE_COMMAND, request) == 4 &&
                  offsetof(VARIABLE_COMMAND, failed) == 24,
              "variable command layout");
static_assert(sizeof(VARIABLE_REQUEST) == 32 && offsetof(VARIABLE_REQUEST, name) == 16 &&
                  offsetof(VARIABLE_REQUEST, attributes) == 20 && offsetof(VARIABLE_REQUEST, size) == 24 &&
                  offsetof(VARIABLE_REQUEST, data) == 28,
              "variable request layout");

// A record over the bytes of a mapped buffer (records have alignment 1).
template <typename Record>
Record *RecordAt(BYTE *bytes) {
    return reinterpret_cast<Record *>(bytes);
}
template <typename Record>
const Record *RecordAt(const BYTE *bytes) {
    return reinterpret_cast<const Record *>(bytes);
}

// A 32-bit field of a record at any address (the DSDT names where the firmware's records
// lie): read from a copy, since access through a member pointer assumes the field's
// natural alignment, which a packed record at an odd address does not have.
template <typename Record>
DWORD FieldOf(const BYTE *bytes, DWORD Record::*field) {
    Record copy;
    __builtin_memcpy(&copy, bytes, sizeof copy);
    return copy.*field;
}

}  // namespace flashkit
