// The firmware's ACPI tables in simulated physical memory, laid out as a real firmware
// does: an RSDP in the BIOS area, an RSDT and an XSDT, an HPET table, the FADT, the FACS
// with the global lock word and the DSDT compiled from dsdt.asl by iasl. Builders for
// single tables let tests lay out odd tables of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"

namespace sim {

// Memory plan of the firmware's reserved memory on the standard board.
enum : uint64_t {
    kAcpiTablesBase = 0x7FF00000,  // RAM range "acpi-tables"
    kAcpiTablesSize = 0x000E0000,
    kFwRecordsBase = 0x7FFE0000,   // DSDT "QFLB" points here, "QVAR" at +0x100 (not backed here)
    kMailboxBase = 0x7FFF0000,     // RAM range "fw-mailbox"; DSDT "RAMB"
    kMailboxSize = 0x10000,

    kRsdtAddress = kAcpiTablesBase,
    kXsdtAddress = kAcpiTablesBase + 0x080,
    kHpetAddress = kAcpiTablesBase + 0x200,
    kFadtAddress = kAcpiTablesBase + 0x300,
    kFacsAddress = kAcpiTablesBase + 0x500,  // 64-byte aligned, as ACPI requires
    kDsdtAddress = kAcpiTablesBase + 0x1000,
    kDefaultRsdpAddress = 0xF05B0,
};

constexpr uint16_t kPm1aEventBlockPort = 0x1800;
constexpr uint32_t kFacsGlobalLockOffset = 16;

// AML of the standard DSDT as iasl compiled it (generated at build time).
const std::vector<uint8_t> &StandardDsdtAml();
// AML of the hardware-reduced platform's DSDT (dsdt_hw_reduced.asl).
const std::vector<uint8_t> &HardwareReducedDsdtAml();

// ---- table builders (every length and checksum filled in) ----
// A table with the 36-byte standard header in front of body.
std::vector<uint8_t> MakeAcpiTable(const std::string &signature, const std::vector<uint8_t> &body,
                                   uint8_t revision = 1);
// Revision-2 RSDP (36 bytes, both checksums).
std::vector<uint8_t> MakeRsdp(uint32_t rsdt, uint64_t xsdt);
std::vector<uint8_t> MakeRsdt(const std::vector<uint32_t> &entries);
std::vector<uint8_t> MakeXsdt(const std::vector<uint64_t> &entries);
struct FadtFields {
    uint32_t firmwareCtrl = static_cast<uint32_t>(kFacsAddress);
    uint32_t dsdt = static_cast<uint32_t>(kDsdtAddress);
    uint32_t smiCmd = 0xB2;
    uint32_t pm1aEventBlock = kPm1aEventBlockPort;
};
// Revision-6 FADT (276 bytes).
std::vector<uint8_t> MakeFadt(const FadtFields &fields);
// Revision-6 FADT of a hardware-reduced platform (flag HW_REDUCED_ACPI): FIRMWARE_CTRL,
// the 32-bit DSDT pointer, SMI_CMD and every fixed-hardware block are 0; the DSDT is
// reached through X_DSDT and sleep goes through the sleep control and status registers.
std::vector<uint8_t> MakeHardwareReducedFadt(uint64_t xDsdt);
std::vector<uint8_t> MakeFacs();
// Recomputes the header checksum of the table at data (its Length bytes).
void FixAcpiChecksum(std::vector<uint8_t> &table);

class AcpiTables {
public:
    explicit AcpiTables(Board &board);

    // Writes the standard tables (RAM ranges must exist) and the RSDP.
    void Install(uint32_t smiCommandPort);

    // Rewrites the tables as a hardware-reduced platform's firmware lays them out: the
    // FADT of MakeHardwareReducedFadt, its DSDT, no FACS, an XSDT and, with rsdt false,
    // no RSDT (the RSDP's RsdtAddress 0). Physical 0 holds real-mode interrupt vectors,
    // as on a PC, so that a table read there is garbage rather than zeros.
    void InstallHardwareReduced(bool rsdt);

    // Moves the RSDP to phys (inside the BIOS area, any alignment); the old copy is
    // wiped so that only one "RSD PTR " remains.
    void PlaceRsdp(uint64_t phys);
    uint64_t RsdpAddress() const { return rsdp_; }

    // Raw placement for tests: copies bytes to phys (must be RAM-backed).
    void Write(uint64_t phys, const std::vector<uint8_t> &bytes);
    // Rewrites the RSDT at kRsdtAddress with these entries.
    void SetRsdtEntries(const std::vector<uint32_t> &entries);
    // Replaces the DSDT at kDsdtAddress (AML body or a whole table).
    void SetDsdt(const std::vector<uint8_t> &table);

    // The global lock word in the FACS.
    uint32_t *LockWord();

    // The operating system's firmware-table service (provider "ACPI"): it follows the
    // RSDP to the RSDT, or to the XSDT when there is no RSDT. When serving is off it
    // answers 0 for every table, as the service does under Wine.
    void SetServiceServes(bool on) { serves_ = on; }
    DWORD Serve(DWORD provider, DWORD tableId, void *buffer, DWORD size);
    unsigned ServiceCalls() const { return serviceCalls_; }

private:
    Board &board_;
    uint64_t rsdp_ = kDefaultRsdpAddress;
    uint32_t rsdpRsdt_ = static_cast<uint32_t>(kRsdtAddress);  // RsdtAddress of the RSDP
    bool serves_ = true;
    unsigned serviceCalls_ = 0;
};

}  // namespace sim
