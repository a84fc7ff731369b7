#include "acpi/acpi.h"

#include "hw/phys_mapping.h"
#include "platform/hwio.h"
#include "platform/winapi.h"

namespace {

// Process-wide caches; all start at 0.
DWORD gRsdtAddress = 0;
WORD gPm1aEventBlock = 0;
DWORD gSmiCommandPort = 0;
DWORD gMailboxAddress = 0;
BYTE gFadtCopy[kAcpiFadtCopySize];

const char16_t kRsdPtr[] = u"RSD PTR";
constexpr DWORD kRsdPtrLength = 7;
// The name bytes, the integer prefix byte, then the 32-bit value.
constexpr DWORD kNameValueOffset = 5;
constexpr DWORD kNameDeclarationSize = kNameValueOffset + 4;
constexpr BYTE kAmlNameOp = 0x08;

// Tables may sit at any byte address: read multi-byte fields byte by byte.
DWORD Le32(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// The table header at address has the given signature (an address of 0 is no table).
bool HeaderHasSignature(DWORD address, DWORD signature) {
    if (address == 0) {
        return false;
    }
    PhysMapping header(address, kAcpiHeaderSize);
    return header.IsMapped() && Le32(header.Data()) == signature;
}

bool FindRsdt() {
    if (gRsdtAddress != 0) {
        return true;
    }
    PhysMapping area(kAcpiBiosAreaBase, kAcpiBiosAreaSize);
    if (!area.IsMapped()) {
        return false;
    }
    // A match counts only when its RSDT address field lies inside the area as well.
    int32_t at = AcpiByteSearch(area.Data(), kAcpiBiosAreaSize - (kAcpiRsdpRsdtAddress + 4 - kRsdPtrLength),
                                kRsdPtr, kRsdPtrLength);
    if (at < 0) {
        return false;
    }
    gRsdtAddress = Le32(area.Data() + at + kAcpiRsdpRsdtAddress);
    return gRsdtAddress != 0;
}

}  // namespace

int32_t AcpiByteSearch(const BYTE *data, DWORD length, const char16_t *pattern, DWORD patternLength) {
    if (data == nullptr || patternLength == 0 || length < patternLength) {
        return -1;
    }
    for (DWORD i = 0; i <= length - patternLength; ++i) {
        DWORD k = 0;
        while (k < patternLength && data[i + k] == static_cast<BYTE>(pattern[k] & 0xFF)) {
            ++k;
        }
        if (k == patternLength) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t AcpiFindNameValue(const BYTE *table, DWORD length, const char *name, bool nameOp, DWORD *value) {
    const DWORD first = nameOp ? 1 : 0;
    if (table == nullptr || length < first + kNameDeclarationSize) {
        return -1;
    }
    for (DWORD at = first; at + kNameDeclarationSize <= length; ++at) {
        if ((!nameOp || table[at - 1] == kAmlNameOp) && table[at] == static_cast<BYTE>(name[0]) &&
            table[at + 1] == static_cast<BYTE>(name[1]) && table[at + 2] == static_cast<BYTE>(name[2]) &&
            table[at + 3] == static_cast<BYTE>(name[3])) {
            *value = Le32(table + at + kNameValueOffset);
            return static_cast<int32_t>(at);
        }
    }
    return -1;
}

DWORD FindAcpiTable(DWORD signature) {
    if (!FindRsdt()) {
        return 0;
    }
    PhysMapping rsdt(gRsdtAddress, kAcpiRsdtMapSize);
    if (!rsdt.IsMapped()) {
        return 0;
    }
    DWORD length = Le32(rsdt.Data() + 4);
    DWORD entries = length > kAcpiHeaderSize ? (length - kAcpiHeaderSize) / 4 : 0;
    if (entries > kAcpiRsdtMaxEntries) {
        entries = kAcpiRsdtMaxEntries;
    }
    const BYTE *entry = rsdt.Data() + kAcpiHeaderSize;

    // Firmware leaves a table that does not exist at address 0; physical 0 is never
    // mapped (on a PC it holds the interrupt vectors).
    for (DWORD i = 0; i < entries; ++i) {
        DWORD address = Le32(entry + 4 * i);
        if (address == 0) {
            continue;
        }
        PhysMapping header(address, kAcpiHeaderSize);
        if (!header.IsMapped()) {
            break;
        }
        if (Le32(header.Data()) == signature) {
            return address;
        }
    }

    if (signature == kAcpiSigFacp) {
        // A table whose DSDT pointer leads to a DSDT is the FADT, whatever its signature.
        for (DWORD i = 0; i < entries; ++i) {
            DWORD address = Le32(entry + 4 * i);
            if (address == 0) {
                continue;
            }
            PhysMapping header(address, kAcpiDsdtHeaderMapSize);
            if (!header.IsMapped()) {
                break;
            }
            if (HeaderHasSignature(Le32(header.Data() + kAcpiFadtDsdt), kAcpiSigDsdt)) {
                return address;
            }
        }
    }
    return 0;
}

BOOL ReadAcpiTable(DWORD signature, void *buffer, DWORD size) {
    HMODULE kernel32 = LoadLibraryA("kernel32.dll");
    if (kernel32 == nullptr) {
        return 0;
    }
    GET_SYSTEM_FIRMWARE_TABLE service =
        reinterpret_cast<GET_SYSTEM_FIRMWARE_TABLE>(GetProcAddress(kernel32, "GetSystemFirmwareTable"));
    if (service != nullptr) {
        DWORD got = service(kAcpiProviderAcpi, signature, buffer, size);
        // 0 is the service's failure answer and a larger number the size it would need:
        // neither filled the buffer, so fall back to the tables in physical memory.
        if (got != 0 && got <= size) {
            return 1;
        }
    }

    DWORD address = FindAcpiTable(signature);
    if (address == 0) {
        return 0;
    }
    PhysMapping table(address, size);
    if (!table.IsMapped()) {
        return 0;
    }
    DWORD copy = size;
    if (size >= 8) {
        DWORD length = Le32(table.Data() + 4);
        if (length < copy) {
            copy = length;
        }
    }
    BYTE *out = static_cast<BYTE *>(buffer);
    const volatile BYTE *in = table.Data();
    for (DWORD i = 0; i < copy; ++i) {
        out[i] = in[i];
    }
    return 1;
}

WORD GetPm1aEventBlock() {
    if (gPm1aEventBlock == 0 && AcpiReadFadtCopy()) {
        gPm1aEventBlock = static_cast<WORD>(AcpiFadtField(kAcpiFadtPm1aEvtBlk) & 0xFFFF);
    }
    return gPm1aEventBlock;
}

DWORD GetMailboxAddress() {
    if (gMailboxAddress != 0 && gSmiCommandPort != 0) {
        return gMailboxAddress;
    }
    DWORD fadt = FindAcpiTable(kAcpiSigFacp);
    if (fadt == 0) {
        return kAcpiNoMailbox;
    }
    DWORD dsdt = 0;
    {
        PhysMapping fadtMap(fadt, kAcpiFadtMapSize);
        if (!fadtMap.IsMapped()) {
            return kAcpiNoMailbox;
        }
        gSmiCommandPort = Le32(fadtMap.Data() + kAcpiFadtSmiCmd);
        dsdt = Le32(fadtMap.Data() + kAcpiFadtDsdt);
    }
    if (dsdt == 0) {
        return kAcpiNoMailbox;  // no DSDT the 32-bit pointer reaches (hardware-reduced FADT)
    }
    DWORD length = 0;
    {
        PhysMapping header(dsdt, kAcpiDsdtHeaderMapSize);
        if (!header.IsMapped()) {
            return kAcpiNoMailbox;
        }
        length = Le32(header.Data() + 4);
    }
    PhysMapping body(dsdt, length);
    if (!body.IsMapped()) {
        return kAcpiNoMailbox;
    }
    // Only a "RAMB" whose four value bytes lie inside the table counts: one in the last
    // bytes of the table is no declaration and is treated as absent.
    DWORD mailbox = 0;
    if (AcpiFindNameValue(body.Data(), length, "RAMB", false, &mailbox) < 0) {
        gMailboxAddress = 0;
        return kAcpiNoMailbox;
    }
    gMailboxAddress = mailbox;
    // A mailbox at 0 is none: mapping 64 KiB there would hand the interrupt vectors to
    // the firmware channel.
    return gMailboxAddress != 0 ? gMailboxAddress : kAcpiNoMailbox;
}

DWORD AcpiSmiCommandPort() { return gSmiCommandPort; }

BYTE *AcpiFadtCopy() { return gFadtCopy; }

BOOL AcpiReadFadtCopy() {
    // A short table must not leave fields of an earlier read behind.
    for (DWORD i = 0; i < kAcpiFadtCopySize; ++i) {
        reinterpret_cast<volatile BYTE *>(gFadtCopy)[i] = 0;
    }
    return ReadAcpiTable(kAcpiSigFacp, gFadtCopy, kAcpiFadtCopySize);
}

DWORD AcpiFadtField(DWORD offset) {
    return offset <= kAcpiFadtCopySize - 4 ? Le32(gFadtCopy + offset) : 0;
}

void AcpiResetForTests() {
    gRsdtAddress = 0;
    gPm1aEventBlock = 0;
    gSmiCommandPort = 0;
    gMailboxAddress = 0;
    for (DWORD i = 0; i < kAcpiFadtCopySize; ++i) {
        reinterpret_cast<volatile BYTE *>(gFadtCopy)[i] = 0;
    }
}
