#include "itembridge/firmware/mailbox.h"

#include "acpi/acpi.h"
#include "hw/phys_mapping.h"
#include "hw/primitives.h"
#include "platform/hwio.h"

namespace {

MAILBOX_COMMAND gBlock;

// Byte-wise copies: no runtime, and the mailbox is device memory shared with the
// firmware.
void CopyBytes(volatile uint8_t *to, const volatile uint8_t *from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        to[i] = from[i];
    }
}

uint32_t NameLength(const char16_t *name) {
    uint32_t n = 0;
    while (n <= kMailboxMaxNameChars && name[n] != 0) {
        ++n;
    }
    return n;
}

// Fills the block; false (block untouched) when the name does not fit.
bool FillBlock(const VAR_FIELD &field, uint32_t value, uint32_t command) {
    if (field.name == nullptr) {
        return false;
    }
    uint32_t length = NameLength(field.name);
    if (length > kMailboxMaxNameChars) {
        return false;
    }
    gBlock.offset = field.offset;
    gBlock.size = field.size;
    gBlock.value = value;
    gBlock.command = command;
    volatile uint8_t *bytes = reinterpret_cast<volatile uint8_t *>(&gBlock);
    for (uint32_t i = offsetof(MAILBOX_COMMAND, guid); i < sizeof(MAILBOX_COMMAND); ++i) {
        bytes[i] = 0;
    }
    CopyBytes(bytes + offsetof(MAILBOX_COMMAND, guid), reinterpret_cast<const uint8_t *>(&field.guid),
              sizeof(VariableGuid));
    CopyBytes(bytes + offsetof(MAILBOX_COMMAND, name), reinterpret_cast<const uint8_t *>(field.name), 2 * length);
    return true;
}

// Maps the mailbox and copies between it and buffer at position.
BOOL MailboxCopy(uint8_t *buffer, uint32_t position, uint32_t count, bool toMailbox) {
    if (position > kMailboxBytes || count > kMailboxBytes - position) {
        return 0;
    }
    DWORD address = GetMailboxAddress();
    if (address == kAcpiNoMailbox) {
        return 0;
    }
    PhysMapping mailbox(address, kMailboxBytes);
    if (!mailbox.IsMapped()) {
        return 0;
    }
    if (toMailbox) {
        CopyBytes(mailbox.Data() + position, buffer + position, count);
    } else {
        CopyBytes(buffer + position, mailbox.Data() + position, count);
    }
    return 1;
}

// SMI_CMD is a 32-bit field, but only a non-zero 16-bit I/O port can take the write.
bool SmiCommandPortUsable() {
    DWORD port = AcpiSmiCommandPort();
    return port != 0 && port <= 0xFFFF;
}

}  // namespace

BOOL MailboxWrite(const void *source, uint32_t position, uint32_t count) {
    return MailboxCopy(const_cast<uint8_t *>(static_cast<const uint8_t *>(source)), position, count, true);
}

BOOL MailboxRead(void *destination, uint32_t position, uint32_t count) {
    return MailboxCopy(static_cast<uint8_t *>(destination), position, count, false);
}

void TriggerMailboxSmi() {
    if (SmiCommandPortUsable()) {
        IoWrite8(static_cast<uint16_t>(AcpiSmiCommandPort()), kMailboxSmiValue);
    }
}

uint32_t GetVariableField(VAR_FIELD field) {
    uint32_t value = 0;
    ReadVariableField(field, &value);
    return value;
}

BOOL ReadVariableField(VAR_FIELD field, uint32_t *value) {
    *value = 0;
    if (!FillBlock(field, 0, MBOX_CMD_GET_VARIABLE)) {
        return 0;
    }
    // Without the request in the mailbox a read-back would return the answer to an
    // earlier request, for another field: the answer is 0, as without a mailbox.
    if (!MailboxWrite(&gBlock, 0, sizeof(gBlock))) {
        return 0;
    }
    const bool smi = SmiCommandPortUsable();
    TriggerMailboxSmi();
    if (!MailboxRead(&gBlock, 0, sizeof(gBlock))) {
        return 0;
    }
    *value = gBlock.value;
    return smi ? 1 : 0;
}

void SetVariableField(VAR_FIELD field, uint32_t value) {
    if (!FillBlock(field, value, MBOX_CMD_SET_VARIABLE)) {
        return;
    }
    if (MailboxWrite(&gBlock, 0, sizeof(gBlock))) {
        TriggerMailboxSmi();
    }
}

const MAILBOX_COMMAND &MailboxCommandBlock() { return gBlock; }
