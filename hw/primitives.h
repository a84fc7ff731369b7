// Port, physical-memory, PCI-configuration and CPUID primitives of the plug-in, and the
// two integrated-graphics probes. Item code reaches ports and physical memory only
// through these; MSRs are read and written with HWIO_ReadMSR / HWIO_WriteMSR directly.
#pragma once

#include <stdint.h>

#include "hw/status.h"
#include "platform/hwio.h"

// True when the port answered; *out is written only then (a failed read is no value).
bool IoRead8(uint16_t port, uint8_t *out);
bool IoRead32(uint16_t port, uint32_t *out);
uint32_t IoWrite8(uint16_t port, uint8_t value);

// Each maps the 4 KiB page holding the address (and the following page when the access
// runs past the page end), accesses it and unmaps it again. ERR_MAP_FAILED leaves the
// output untouched.
uint32_t MemRead8(uint32_t address, uint8_t *out);
uint32_t MemRead16(uint32_t address, uint16_t *out);
uint32_t MemRead32(uint32_t address, uint32_t *out);
uint32_t MemWrite8(uint32_t address, uint8_t value);
uint32_t MemWrite16(uint32_t address, uint16_t value);
uint32_t MemWrite32(uint32_t address, uint32_t value);

// PCI configuration space through the memory-mapped window at 0xC0000000.
constexpr uint32_t kPciConfigBase = 0xC0000000;
constexpr uint32_t PciConfigAddress(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg) {
    return kPciConfigBase | static_cast<uint32_t>(bus) << 20 | static_cast<uint32_t>(device) << 15 |
           static_cast<uint32_t>(function) << 12 | reg;
}
uint32_t PciRead8(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t *out);
uint32_t PciRead16(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint16_t *out);
uint32_t PciRead32(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint32_t *out);
uint32_t PciWrite8(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t value);
uint32_t PciWrite16(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint16_t value);
uint32_t PciWrite32(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint32_t value);

// CPUID with leaf and sub-leaf; stores through the pointers that are not null.
void Cpuid(uint32_t leaf, uint32_t subLeaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);

// Integrated graphics enabled in the host bridge (0:0.0 registers 0x50 and 0x54).
void IsIgdEnabled(uint8_t *enabled);
// Vendor identifier of the graphics device 0:2.0.
void ReadIgdVendorId(uint16_t *vendorId);
