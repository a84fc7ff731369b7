#include "hw/primitives.h"

#include "hw/phys_mapping.h"
#include "hw/trace.h"
#include "platform/cpuid.h"

namespace {

constexpr uint32_t kPageSize = 0x1000;

// One whole-width access to device memory (registers expect full-width accesses).
template <class T>
void Copy(uint8_t *mem, void *buffer, bool write) {
    // Volatile keeps the compiler from dropping or merging an access, which matters where reading
    // or writing a register has effects.
    volatile T *p = reinterpret_cast<volatile T *>(mem);
    T *v = static_cast<T *>(buffer);
    if (write) {
        *p = *v;
    } else {
        *v = *p;
    }
}

// Maps the page(s) covering [address, address + width) and copies width bytes between
// the mapping and buffer. A naturally aligned access never leaves its page; an unaligned
// one near the page end maps the following page too, so nothing outside the mapping is
// ever touched.
uint32_t PhysAccess(uint32_t address, void *buffer, uint32_t width, bool write) {
    uint32_t pageBase = address & ~(kPageSize - 1);
    uint32_t pageOffset = address & (kPageSize - 1);
    uint32_t length = pageOffset + width > kPageSize ? 2 * kPageSize : kPageSize;
    PhysMapping page(pageBase, length);
    if (!page.IsMapped()) {
        return ERR_MAP_FAILED;
    }
    uint8_t *mem = page.Data() + pageOffset;
    bool aligned = (address & (width - 1)) == 0;
    if (aligned && width == 2) {
        Copy<uint16_t>(mem, buffer, write);
    } else if (aligned && width == 4) {
        Copy<uint32_t>(mem, buffer, write);
    } else {
        // Single bytes, and unaligned wider accesses byte by byte.
        for (uint32_t i = 0; i < width; ++i) {
            Copy<uint8_t>(mem + i, static_cast<uint8_t *>(buffer) + i, write);
        }
    }
    return kHwSuccess;
}

uint32_t PciResult(uint32_t r) { return r == kHwSuccess ? kHwSuccess : ERR_MAP_FAILED; }

// The CPUID instruction; native builds ask the host they are linked into.
void PlatformCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx) {
#if defined(_WIN32)
    __asm__ volatile("cpuid" : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx) : "a"(leaf), "c"(subLeaf));
#else
    DWORD regs[4] = {0, 0, 0, 0};
    HostCpuid(leaf, subLeaf, regs);
    *eax = regs[0];
    *ebx = regs[1];
    *ecx = regs[2];
    *edx = regs[3];
#endif
}

}  // namespace

bool IoRead8(uint16_t port, uint8_t *out) {
    DWORD value = 0;
    if (!GetPortVal(port, &value, 1)) {
        return false;
    }
    *out = static_cast<uint8_t>(value & 0xFF);
    return true;
}

bool IoRead32(uint16_t port, uint32_t *out) {
    DWORD value = 0;
    if (!GetPortVal(port, &value, 4)) {
        return false;
    }
    *out = value;
    return true;
}

// The result comes straight from SetPortVal and is not translated into HW_SUCCESS or
// ERR_MAP_FAILED.
uint32_t IoWrite8(uint16_t port, uint8_t value) { return static_cast<uint32_t>(SetPortVal(port, value, 1)); }

// When the mapping fails, the reads leave *out as the caller set it.
uint32_t MemRead8(uint32_t address, uint8_t *out) { return PhysAccess(address, out, 1, false); }
uint32_t MemRead16(uint32_t address, uint16_t *out) { return PhysAccess(address, out, 2, false); }
uint32_t MemRead32(uint32_t address, uint32_t *out) { return PhysAccess(address, out, 4, false); }
// The writes pass the address of their own parameter, because PhysAccess takes one buffer pointer
// for both directions.
uint32_t MemWrite8(uint32_t address, uint8_t value) { return PhysAccess(address, &value, 1, true); }
uint32_t MemWrite16(uint32_t address, uint16_t value) { return PhysAccess(address, &value, 2, true); }
uint32_t MemWrite32(uint32_t address, uint32_t value) { return PhysAccess(address, &value, 4, true); }

uint32_t PciRead8(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t *out) {
    return PciResult(MemRead8(PciConfigAddress(bus, device, function, reg), out));
}
uint32_t PciRead16(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint16_t *out) {
    return PciResult(MemRead16(PciConfigAddress(bus, device, function, reg), out));
}
uint32_t PciRead32(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint32_t *out) {
    return PciResult(MemRead32(PciConfigAddress(bus, device, function, reg), out));
}
uint32_t PciWrite8(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t value) {
    return PciResult(MemWrite8(PciConfigAddress(bus, device, function, reg), value));
}
uint32_t PciWrite16(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint16_t value) {
    return PciResult(MemWrite16(PciConfigAddress(bus, device, function, reg), value));
}
uint32_t PciWrite32(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint32_t value) {
    return PciResult(MemWrite32(PciConfigAddress(bus, device, function, reg), value));
}

// The locals take all four registers, so a caller may pass null for those it does not need.
void Cpuid(uint32_t leaf, uint32_t subLeaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx) {
    uint32_t a, b, c, d;
    PlatformCpuid(leaf, subLeaf, &a, &b, &c, &d);
    if (eax != nullptr) *eax = a;
    if (ebx != nullptr) *ebx = b;
    if (ecx != nullptr) *ecx = c;
    if (edx != nullptr) *edx = d;
}

// Gives 1 only when bit 1 of register 0x50 is clear and bit 4 of register 0x54 is set, as with 0
// and 0x10. A failed read of 0x54 therefore gives 0.
void IsIgdEnabled(uint8_t *enabled) {
    // A failed read counts as 0.
    uint32_t reg50 = 0;
    uint32_t reg54 = 0;
    PciRead32(0, 0, 0, 0x50, &reg50);
    HW_TRACE("Reg50 = 0x%x.\n", reg50);
    PciRead32(0, 0, 0, 0x54, &reg54);
    HW_TRACE("Reg54 = 0x%x.\n", reg54);
    *enabled = ((reg50 & 0x2) == 0 && (reg54 & 0x10) != 0) ? 1 : 0;
}

// Reads the first word of bus 0, device 2, function 0. On PCI an absent device normally reads as
// 0xFFFF, while 0 here means that the read failed.
void ReadIgdVendorId(uint16_t *vendorId) {
    uint16_t id = 0;
    PciRead16(0, 2, 0, 0, &id);
    HW_TRACE("IGD Present = 0x%x.\n", id);
    *vendorId = id;
}
