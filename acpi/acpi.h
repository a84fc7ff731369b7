// ACPI table discovery: finds the firmware's tables through the RSDP in the BIOS area
// and the RSDT (or the operating system's firmware-table service), and extracts what the
// firmware channel needs from them: the SMI command port, the PM1a event block, the FACS
// address (through the FADT copy) and the variable mailbox announced in the DSDT.
//
// A table address of 0 (an RSDT entry, the RSDP's RSDT, the FADT's DSDT or FIRMWARE_CTRL,
// a mailbox at 0) means the table is absent: physical address 0 is never mapped.
//
// Shared by the plug-in and both builds of the update library: plain C++ with no runtime,
// no tracing, pointer-width clean. Every mapping a routine makes is released before it
// returns; nothing is read outside a mapping.
#pragma once

#include "platform/hwio.h"
#include "platform/types.h"

// Table signatures as 32-bit little-endian words.
constexpr DWORD kAcpiSigFacp = 0x50434146;   // "FACP" (the FADT)
constexpr DWORD kAcpiSigDsdt = 0x54445344;   // "DSDT"
constexpr DWORD kAcpiSigFacs = 0x53434146;   // "FACS"
constexpr DWORD kAcpiSigRsdt = 0x54445352;   // "RSDT"
constexpr DWORD kAcpiProviderAcpi = 0x41435049;  // firmware-table provider "ACPI"

// Where the RSDP is searched for.
constexpr DWORD kAcpiBiosAreaBase = 0xE0000;
constexpr DWORD kAcpiBiosAreaSize = 0x20000;

// Offsets used in the tables.
constexpr DWORD kAcpiHeaderSize = 36;
constexpr DWORD kAcpiRsdpRsdtAddress = 16;
constexpr DWORD kAcpiRsdtMapSize = 1060;     // header + 256 entries
constexpr DWORD kAcpiRsdtMaxEntries = 256;
constexpr DWORD kAcpiFadtFirmwareCtrl = 36;
constexpr DWORD kAcpiFadtDsdt = 40;
constexpr DWORD kAcpiFadtSmiCmd = 48;
constexpr DWORD kAcpiFadtPm1aEvtBlk = 56;
constexpr DWORD kAcpiFadtMapSize = 127;
constexpr DWORD kAcpiDsdtHeaderMapSize = 44;

// The FADT copy that ReadAcpiTable fills for GetPm1aEventBlock and the global lock.
constexpr DWORD kAcpiFadtCopySize = 4096;

constexpr DWORD kAcpiNoMailbox = 0xFFFFFFFF;

// First byte offset at which the low bytes of the UTF-16 pattern match data, or -1.
// Only offsets where the whole pattern fits inside length are tried.
int32_t AcpiByteSearch(const BYTE *data, DWORD length, const char16_t *pattern, DWORD patternLength);

// Offset of the first declaration of the DSDT name `name` (four bytes) whose one-byte
// integer prefix and 32-bit value that follow lie wholly inside the table's length bytes,
// or -1; with nameOp, only a name right after the AML NameOp byte 0x08 counts. On a match
// *value holds the 32-bit value (the prefix byte is not examined).
int32_t AcpiFindNameValue(const BYTE *table, DWORD length, const char *name, bool nameOp, DWORD *value);

// Physical address of the first RSDT entry with this signature, or 0. For "FACP" a table
// whose pointer at offset 40 leads to a DSDT header counts too (second pass).
DWORD FindAcpiTable(DWORD signature);

// Copies the table into buffer (at most size bytes). 1 when filled, 0 when not. The
// firmware-table service is preferred; when it is missing, or answers 0 or more than
// size, the table is taken from physical memory instead.
BOOL ReadAcpiTable(DWORD signature, void *buffer, DWORD size);

// The PM1a event block port (cached once non-zero), or 0 when the FADT cannot be read.
WORD GetPm1aEventBlock();

// Physical address of the firmware's variable mailbox ("RAMB" in the DSDT), or
// kAcpiNoMailbox. Also caches the FADT's SMI command port.
DWORD GetMailboxAddress();

// The SMI command port cached by GetMailboxAddress (0 until then, or when the FADT has
// none).
DWORD AcpiSmiCommandPort();

// The 4096-byte FADT copy (as the last ReadAcpiTable of the FADT left it).
BYTE *AcpiFadtCopy();
// Clears the FADT copy and reads the FADT into it; 1 when read. A short table leaves the
// fields past its end zero.
BOOL AcpiReadFadtCopy();
// 32-bit little-endian field of the FADT copy at offset (0 past the copy's end).
DWORD AcpiFadtField(DWORD offset);

// Forgets every cache, as if the library had just been loaded (native tests).
void AcpiResetForTests();
