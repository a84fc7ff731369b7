#include "acpi/acpi.h"

#include "hw/phys_mapping.h"
#include "platform/hwio.h"
#include "platform/winapi.h"

namespace {

// Process-wide caches; all start at 0.
DWORD g_rsdtAddress = 0;
WORD g_pm1aEventBlock = 0;
DWORD g_smiCommandPort = 0;
DWORD g_mailboxAddress = 0;
BYTE g_fadtCopy[ACPI_FADT_COPY_SIZE];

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
    PhysMapping header(address, ACPI_HEADER_SIZE);
    return header.IsMapped() && Le32(header.Data()) == signature;
}

bool FindRsdt() {
    if (g_rsdtAddress != 0) {
        return true;
    }
    PhysMapping area(ACPI_BIOS_AREA_BASE, ACPI_BIOS_AREA_SIZE);
    if (!area.IsMapped()) {
        return false;
    }
    // A match counts only when its RSDT address field lies inside the area as well.
    int32_t at = AcpiByteSearch(area.Data(), ACPI_BIOS_AREA_SIZE - (ACPI_RSDP_RSDT_ADDRESS + 4 - kRsdPtrLength),
                                kRsdPtr, kRsdPtrLength);
    if (at < 0) {
        return false;
    }
    g_rsdtAddress = Le32(area.Data() + at + ACPI_RSDP_RSDT_ADDRESS);
    return g_rsdtAddress != 0;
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
    PhysMapping rsdt(g_rsdtAddress, ACPI_RSDT_MAP_SIZE);
    if (!rsdt.IsMapped()) {
        return 0;
    }
    DWORD length = Le32(rsdt.Data() + 4);
    DWORD entries = length > ACPI_HEADER_SIZE ? (length - ACPI_HEADER_SIZE) / 4 : 0;
    if (entries > ACPI_RSDT_MAX_ENTRIES) {
        entries = ACPI_RSDT_MAX_ENTRIES;
    }
    const BYTE *entry = rsdt.Data() + ACPI_HEADER_SIZE;

    // Firmware leaves a table that does not exist at address 0; physical 0 is never
    // mapped (on a PC it holds the interrupt vectors).
    for (DWORD i = 0; i < entries; ++i) {
        DWORD address = Le32(entry + 4 * i);
        if (address == 0) {
            continue;
        }
        PhysMapping header(address, ACPI_HEADER_SIZE);
        if (!header.IsMapped()) {
            break;
        }
        if (Le32(header.Data()) == signature) {
            return address;
        }
    }

    if (signature == ACPI_SIG_FACP) {
        // A table whose DSDT pointer leads to a DSDT is the FADT, whatever its signature.
        for (DWORD i = 0; i < entries; ++i) {
            DWORD address = Le32(entry + 4 * i);
            if (address == 0) {
                continue;
            }
            PhysMapping header(address, ACPI_DSDT_HEADER_MAP_SIZE);
            if (!header.IsMapped()) {
                break;
            }
            if (HeaderHasSignature(Le32(header.Data() + ACPI_FADT_DSDT), ACPI_SIG_DSDT)) {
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
        DWORD got = service(ACPI_PROVIDER_ACPI, signature, buffer, size);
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
    if (g_pm1aEventBlock == 0 && AcpiReadFadtCopy()) {
        g_pm1aEventBlock = static_cast<WORD>(AcpiFadtField(ACPI_FADT_PM1A_EVT_BLK) & 0xFFFF);
    }
    return g_pm1aEventBlock;
}

DWORD GetMailboxAddress() {
    if (g_mailboxAddress != 0 && g_smiCommandPort != 0) {
        return g_mailboxAddress;
    }
    DWORD fadt = FindAcpiTable(ACPI_SIG_FACP);
    if (fadt == 0) {
        return ACPI_NO_MAILBOX;
    }
    DWORD dsdt = 0;
    {
        PhysMapping fadtMap(fadt, ACPI_FADT_MAP_SIZE);
        if (!fadtMap.IsMapped()) {
            return ACPI_NO_MAILBOX;
        }
        g_smiCommandPort = Le32(fadtMap.Data() + ACPI_FADT_SMI_CMD);
        dsdt = Le32(fadtMap.Data() + ACPI_FADT_DSDT);
    }
    if (dsdt == 0) {
        return ACPI_NO_MAILBOX;  // no DSDT the 32-bit pointer reaches (hardware-reduced FADT)
    }
    DWORD length = 0;
    {
        PhysMapping header(dsdt, ACPI_DSDT_HEADER_MAP_SIZE);
        if (!header.IsMapped()) {
            return ACPI_NO_MAILBOX;
        }
        length = Le32(header.Data() + 4);
    }
    PhysMapping body(dsdt, length);
    if (!body.IsMapped()) {
        return ACPI_NO_MAILBOX;
    }
    // Only a "RAMB" whose four value bytes lie inside the table counts: one in the last
    // bytes of the table is no declaration and is treated as absent.
    DWORD mailbox = 0;
    if (AcpiFindNameValue(body.Data(), length, "RAMB", false, &mailbox) < 0) {
        g_mailboxAddress = 0;
        return ACPI_NO_MAILBOX;
    }
    g_mailboxAddress = mailbox;
    // A mailbox at 0 is none: mapping 64 KiB there would hand the interrupt vectors to
    // the firmware channel.
    return g_mailboxAddress != 0 ? g_mailboxAddress : ACPI_NO_MAILBOX;
}

DWORD AcpiSmiCommandPort() { return g_smiCommandPort; }

BYTE *AcpiFadtCopy() { return g_fadtCopy; }

BOOL AcpiReadFadtCopy() {
    // A short table must not leave fields of an earlier read behind.
    for (DWORD i = 0; i < ACPI_FADT_COPY_SIZE; ++i) {
        reinterpret_cast<volatile BYTE *>(g_fadtCopy)[i] = 0;
    }
    return ReadAcpiTable(ACPI_SIG_FACP, g_fadtCopy, ACPI_FADT_COPY_SIZE);
}

DWORD AcpiFadtField(DWORD offset) {
    return offset <= ACPI_FADT_COPY_SIZE - 4 ? Le32(g_fadtCopy + offset) : 0;
}

void AcpiResetForTests() {
    g_rsdtAddress = 0;
    g_pm1aEventBlock = 0;
    g_smiCommandPort = 0;
    g_mailboxAddress = 0;
    for (DWORD i = 0; i < ACPI_FADT_COPY_SIZE; ++i) {
        reinterpret_cast<volatile BYTE *>(g_fadtCopy)[i] = 0;
    }
}
