#include "sim/firmware/acpi_tables.h"

#include <cstring>
#include <stdexcept>

#include "sim/le_bytes.h"

namespace sim {

namespace {

uint8_t Checksum(const uint8_t *p, size_t n) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    return static_cast<uint8_t>(-sum);
}

void PutText(std::vector<uint8_t> &v, size_t at, const char *text, size_t n) {
    for (size_t i = 0; i < n; ++i) v[at + i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

void FixAcpiChecksum(std::vector<uint8_t> &table) {
    if (table.size() < 36) return;
    table[9] = 0;
    table[9] = Checksum(table.data(), table.size());
}

std::vector<uint8_t> MakeAcpiTable(const std::string &signature, const std::vector<uint8_t> &body, uint8_t revision) {
    std::vector<uint8_t> t(36 + body.size(), 0);
    for (size_t i = 0; i < 4 && i < signature.size(); ++i) t[i] = static_cast<uint8_t>(signature[i]);
    Put32(t, 4, static_cast<uint32_t>(t.size()));  // Length
    t[8] = revision;
    PutText(t, 10, "VEXA  ", 6);                     // OEMID
    PutText(t, 16, "KESTRA  ", 8);                   // OEM Table ID
    Put32(t, 24, 0x00000807);                        // OEM Revision
    PutText(t, 28, "VEXA", 4);                       // Creator ID
    Put32(t, 32, 0x00010013);                        // Creator Revision
    std::copy(body.begin(), body.end(), t.begin() + 36);
    FixAcpiChecksum(t);
    return t;
}

std::vector<uint8_t> MakeRsdp(uint32_t rsdt, uint64_t xsdt) {
    std::vector<uint8_t> r(36, 0);
    PutText(r, 0, "RSD PTR ", 8);
    PutText(r, 9, "VEXA  ", 6);  // OEMID
    r[15] = 2;                    // Revision: ACPI 2.0+
    Put32(r, 16, rsdt);           // RsdtAddress
    Put32(r, 20, 36);             // Length
    Put64(r, 24, xsdt);           // XsdtAddress
    r[8] = Checksum(r.data(), 20);    // checksum of the first 20 bytes
    r[32] = Checksum(r.data(), 36);   // extended checksum of all 36
    return r;
}

std::vector<uint8_t> MakeRsdt(const std::vector<uint32_t> &entries) {
    std::vector<uint8_t> body(4 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) Put32(body, 4 * i, entries[i]);
    return MakeAcpiTable("RSDT", body, 1);
}

std::vector<uint8_t> MakeXsdt(const std::vector<uint64_t> &entries) {
    std::vector<uint8_t> body(8 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) Put64(body, 8 * i, entries[i]);
    return MakeAcpiTable("XSDT", body, 1);
}

std::vector<uint8_t> MakeFadt(const FadtFields &f) {
    std::vector<uint8_t> body(276 - 36, 0);
    auto at = [](size_t tableOffset) { return tableOffset - 36; };
    Put32(body, at(36), f.firmwareCtrl);   // FIRMWARE_CTRL
    Put32(body, at(40), f.dsdt);           // DSDT
    body[at(45)] = 1;                      // Preferred_PM_Profile: desktop
    body[at(46)] = 9;                      // SCI_INT
    Put32(body, at(48), f.smiCmd);         // SMI_CMD
    body[at(52)] = 0xA0;                   // ACPI_ENABLE
    body[at(53)] = 0xA1;                   // ACPI_DISABLE
    Put32(body, at(56), f.pm1aEventBlock);          // PM1a_EVT_BLK
    Put32(body, at(64), f.pm1aEventBlock + 0x04);   // PM1a_CNT_BLK
    Put32(body, at(68), f.pm1aEventBlock + 0x50);   // PM2_CNT_BLK
    Put32(body, at(76), f.pm1aEventBlock + 0x08);   // PM_TMR_BLK
    Put32(body, at(80), f.pm1aEventBlock + 0x60);   // GPE0_BLK
    body[at(88)] = 4;    // PM1_EVT_LEN
    body[at(89)] = 2;    // PM1_CNT_LEN
    body[at(90)] = 1;    // PM2_CNT_LEN
    body[at(91)] = 4;    // PM_TMR_LEN
    body[at(92)] = 32;   // GPE0_BLK_LEN
    body[at(108)] = 0x32;  // CENTURY (CMOS index)
    Put32(body, at(112), 0x000084A5);  // Flags: WBINVD, C1, PWR_BUTTON, RTC_S4, TMR_VAL_EXT, RESET_REG_SUP
    body[at(116)] = 1;                 // RESET_REG: system I/O
    body[at(117)] = 8;                 // bit width
    Put64(body, at(120), 0xCF9);       // reset register address
    body[at(128)] = 0x06;              // RESET_VALUE
    body[at(131)] = 0;                 // FADT minor version
    Put64(body, at(140), f.dsdt);      // X_DSDT
    return MakeAcpiTable("FACP", body, 6);
}

std::vector<uint8_t> MakeHardwareReducedFadt(uint64_t xDsdt) {
    std::vector<uint8_t> body(276 - 36, 0);
    auto at = [](size_t tableOffset) { return tableOffset - 36; };
    // FIRMWARE_CTRL, DSDT, SCI_INT, SMI_CMD, the PM and GPE blocks and their X_ forms
    // stay 0: the platform has none of this fixed hardware.
    body[at(45)] = 2;                          // Preferred_PM_Profile: mobile
    // Flags: HW_REDUCED_ACPI, LOW_POWER_S0_IDLE_CAPABLE, RESET_REG_SUP, WBINVD.
    Put32(body, at(112), (1u << 20) | (1u << 21) | (1u << 10) | 1u);
    body[at(116)] = 1;                         // RESET_REG: system I/O
    body[at(117)] = 8;
    Put64(body, at(120), 0xCF9);
    body[at(128)] = 0x06;                      // RESET_VALUE
    body[at(131)] = 3;                         // FADT minor version
    Put64(body, at(140), xDsdt);               // X_DSDT
    for (size_t reg : {size_t(244), size_t(256)}) {  // SLEEP_CONTROL_REG, SLEEP_STATUS_REG
        body[at(reg)] = 1;                     // system I/O
        body[at(reg) + 1] = 8;                 // bit width
        body[at(reg) + 3] = 1;                 // byte access
    }
    Put64(body, at(244 + 4), 0x1854);
    Put64(body, at(256 + 4), 0x1855);
    return MakeAcpiTable("FACP", body, 6);
}

std::vector<uint8_t> MakeFacs() {
    std::vector<uint8_t> f(64, 0);
    PutText(f, 0, "FACS", 4);
    Put32(f, 4, 64);           // Length
    Put32(f, 8, 0x4B455354);   // Hardware Signature
    Put32(f, 16, 0);           // Global Lock: free
    f[32] = 2;                 // Version
    return f;
}

// ---- the model

AcpiTables::AcpiTables(Board &board) : board_(board) {}

void AcpiTables::Write(uint64_t phys, const std::vector<uint8_t> &bytes) {
    uint8_t *p = board_.Ram(phys, bytes.size());
    if (!p) throw std::logic_error("AcpiTables: " + Hex(phys) + " is not RAM-backed for " + Hex(bytes.size()) + " bytes");
    std::memcpy(p, bytes.data(), bytes.size());
}

void AcpiTables::Install(uint32_t smiCommandPort) {
    // An HPET table before the FADT, so that the RSDT walk has something to pass over.
    std::vector<uint8_t> hpetBody(20, 0);
    Put32(hpetBody, 0, 0x8086A201);                 // event timer block ID
    hpetBody[4] = 0;                                  // GAS: system memory
    hpetBody[5] = 64;
    Put64(hpetBody, 8, 0xFED00000);                  // base address
    hpetBody[18] = 0x80;                              // minimum clock tick
    Write(kHpetAddress, MakeAcpiTable("HPET", hpetBody, 1));

    FadtFields fadt;
    fadt.smiCmd = smiCommandPort;
    Write(kFadtAddress, MakeFadt(fadt));
    Write(kFacsAddress, MakeFacs());
    Write(kDsdtAddress, StandardDsdtAml());
    SetRsdtEntries({static_cast<uint32_t>(kHpetAddress), static_cast<uint32_t>(kFadtAddress)});
    Write(kXsdtAddress, MakeXsdt({kHpetAddress, kFadtAddress}));
    PlaceRsdp(rsdp_);
}

void AcpiTables::InstallHardwareReduced(bool rsdt) {
    // Real-mode interrupt vectors F000:FF53 at physical 0, as a PC's low memory holds.
    if (uint8_t *ivt = board_.Ram(0, 0x400))
        for (size_t i = 0; i < 0x400; i += 4) {
            ivt[i] = 0x53, ivt[i + 1] = 0xFF, ivt[i + 2] = 0x00, ivt[i + 3] = 0xF0;
        }

    if (uint8_t *old = board_.Ram(kHpetAddress, kDsdtAddress - kHpetAddress))
        std::memset(old, 0, kDsdtAddress - kHpetAddress);  // no HPET, no FACS
    Write(kFadtAddress, MakeHardwareReducedFadt(kDsdtAddress));
    Write(kDsdtAddress, HardwareReducedDsdtAml());
    Write(kXsdtAddress, MakeXsdt({kFadtAddress}));
    if (rsdt) {
        SetRsdtEntries({static_cast<uint32_t>(kFadtAddress)});
        rsdpRsdt_ = static_cast<uint32_t>(kRsdtAddress);
    } else {
        if (uint8_t *old = board_.Ram(kRsdtAddress, kXsdtAddress - kRsdtAddress))
            std::memset(old, 0, kXsdtAddress - kRsdtAddress);
        rsdpRsdt_ = 0;
    }
    PlaceRsdp(rsdp_);
}

void AcpiTables::PlaceRsdp(uint64_t phys) {
    if (uint8_t *old = board_.Ram(rsdp_, 36)) std::memset(old, 0, 36);
    rsdp_ = phys;
    Write(rsdp_, MakeRsdp(rsdpRsdt_, kXsdtAddress));
}

void AcpiTables::SetRsdtEntries(const std::vector<uint32_t> &entries) { Write(kRsdtAddress, MakeRsdt(entries)); }

void AcpiTables::SetDsdt(const std::vector<uint8_t> &table) { Write(kDsdtAddress, table); }

uint32_t *AcpiTables::LockWord() {
    return reinterpret_cast<uint32_t *>(board_.Ram(kFacsAddress + kFacsGlobalLockOffset, 4));
}

DWORD AcpiTables::Serve(DWORD provider, DWORD tableId, void *buffer, DWORD size) {
    ++serviceCalls_;
    if (!serves_ || provider != 0x41435049) return 0;  // "ACPI"
    // The service keeps its own view of the tables: follow the RSDP to the RSDT (or the
    // XSDT when the RSDP has no RSDT) as they are in memory now.
    const uint8_t *rsdp = board_.Ram(rsdp_, 36);
    if (!rsdp) return 0;
    const bool wide = Get32(rsdp + 16) == 0;
    const uint64_t root = wide ? Get64(rsdp + 24) : Get32(rsdp + 16);
    const uint8_t *header = root ? board_.Ram(root, 36) : nullptr;
    if (!header) return 0;
    const uint32_t length = Get32(header + 4);
    const uint8_t *all = board_.Ram(root, length);
    if (!all || length < 36) return 0;
    const uint32_t step = wide ? 8 : 4;
    uint64_t found = 0;
    for (uint32_t off = 36; off + step <= length && !found; off += step) {
        const uint64_t entry = wide ? Get64(all + off) : Get32(all + off);
        const uint8_t *t = board_.Ram(entry, 36);
        if (!t) continue;
        if (Get32(t) == tableId) found = entry;
        // The DSDT is reached through the FADT (X_DSDT when the 32-bit pointer is 0).
        if (tableId == 0x54445344 && Get32(t) == 0x50434146) {
            const uint8_t *fadt = board_.Ram(entry, 148);
            const uint64_t dsdt = fadt ? (Get32(fadt + 40) ? Get32(fadt + 40) : Get64(fadt + 140)) : 0;
            const uint8_t *d = dsdt ? board_.Ram(dsdt, 36) : nullptr;
            if (d && Get32(d) == tableId) found = dsdt;
        }
    }
    if (!found) return 0;
    const uint32_t tableLength = Get32(board_.Ram(found, 36) + 4);
    // Windows semantics: too small a buffer gets the size needed and no bytes.
    if (!buffer || size < tableLength) return tableLength;
    const uint8_t *whole = board_.Ram(found, tableLength);
    if (!whole) return 0;
    std::memcpy(buffer, whole, tableLength);
    return tableLength;
}

}  // namespace sim
