// The firmware's variable mailbox: a 272-byte command block placed at the start of the
// 64 KiB physical mailbox announced in the DSDT, served by the firmware in the software
// SMI raised by writing 0x90 to the FADT's SMI command port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/types.h"

constexpr uint32_t MBOX_CMD_GET_VARIABLE = 0x80000006;
constexpr uint32_t MBOX_CMD_SET_VARIABLE = 0x80000007;
constexpr uint8_t kMailboxSmiValue = 0x90;
constexpr uint32_t kMailboxBytes = 0x10000;
// Longest variable name the block carries, so that a zero character always follows it.
constexpr uint32_t kMailboxMaxNameChars = 119;

// A vendor GUID in its standard 16-byte layout.
struct VariableGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(VariableGuid) == 16, "GUID is 16 bytes");

struct MAILBOX_COMMAND {
    uint32_t offset;     // byte offset of the field within the variable
    uint32_t size;       // field size in bytes
    uint32_t value;      // get: 0 in, the field's value back; set: the value to write
    uint32_t command;    // MBOX_CMD_GET_VARIABLE / MBOX_CMD_SET_VARIABLE
    VariableGuid guid;   // the variable's vendor GUID
    char16_t name[120];  // UTF-16 name without terminator, the rest zero
};
static_assert(sizeof(MAILBOX_COMMAND) == 272, "mailbox command block is 272 bytes");
static_assert(offsetof(MAILBOX_COMMAND, guid) == 16 && offsetof(MAILBOX_COMMAND, name) == 32,
              "mailbox command block layout");

// One field of a firmware variable.
struct VAR_FIELD {
    const char16_t *name;  // NUL-terminated UTF-16 variable name
    VariableGuid guid;
    uint32_t offset;
    uint32_t size;
};

// The value word the firmware answered; 0 without a mailbox or for a name longer than
// kMailboxMaxNameChars (nothing is sent then).
uint32_t GetVariableField(VAR_FIELD field);
// The same get, also telling whether the firmware was reached: 1 when the request went
// into the mailbox, the SMI was raised and the answer was read back; 0 otherwise, with
// *value 0 (or, without an SMI port, what the mailbox held). Callers that merge bits
// into the field they read skip the write on 0.
BOOL ReadVariableField(VAR_FIELD field, uint32_t *value);
// Writes the field; nothing is sent without a mailbox or for a name that is too long.
void SetVariableField(VAR_FIELD field, uint32_t value);

// Copy count bytes between the same position of a local buffer and of the mailbox.
// 1 on success, 0 without a mailbox, when the mapping fails, or when the range does not
// lie inside the 64 KiB mailbox.
BOOL MailboxWrite(const void *source, uint32_t position, uint32_t count);
BOOL MailboxRead(void *destination, uint32_t position, uint32_t count);

// Writes 0x90 to the SMI command port, when the FADT gave one.
void TriggerMailboxSmi();

// The static command block (as the last request left it).
const MAILBOX_COMMAND &MailboxCommandBlock();
