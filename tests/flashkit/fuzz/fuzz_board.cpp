// A minimal board for the fuzz target, at the HWIO boundary: the flash window backed by
// one 24 MiB array (the top window is its last MiB), physical buffers from a pool, the
// firmware tables (a FADT naming a DSDT the input writes, and firmware memory its
// records may point into), and a firmware that offers secure flash, accepts chunks and
// verifications and programs the array on write commands unless the input chose a
// refusal. Nothing else is mapped, so a read or write outside these buffers is an
// address-sanitizer report.
#include <cstring>
#include <vector>

#include "platform/hwio.h"
#include "platform/winapi.h"
#include "tests/flashkit/fuzz/fuzz_board.h"

namespace fuzzboard {

namespace {
constexpr PHYS_ADDR kFlashBase = 0xFE800000;
constexpr DWORD kFlashSize = 0x1800000;
constexpr PHYS_ADDR kTopBase = 0xFFF00000;
constexpr PHYS_ADDR kPoolBase = 0x40000000;

struct Allocation {
    PHYS_ADDR phys;
    std::vector<uint8_t> bytes;
    bool live;
};
std::vector<Allocation> g_allocations;
PHYS_ADDR g_next = kPoolBase;
Refusal g_refusal = Refusal::None;
uint32_t g_refuseAt = 0;
uint32_t g_counts[static_cast<int>(Refusal::Count)];
bool g_flashChanged = false;

// Counts a command of a kind; true when it is the one to refuse.
bool Refused(Refusal kind) { return ++g_counts[static_cast<int>(kind)] == g_refuseAt && g_refusal == kind; }

bool Inside(PHYS_ADDR phys, DWORD length, PHYS_ADDR base, size_t size) {
    return phys >= base && length <= size && phys - base <= size - length;
}

uint8_t *Resolve(PHYS_ADDR phys, DWORD length) {
    if (Inside(phys, length, kFlashBase, kFlashSize)) return Flash() + (phys - kFlashBase);
    if (Inside(phys, length, kDsdtBase, kDsdtSize)) return Dsdt() + (phys - kDsdtBase);
    if (Inside(phys, length, kFirmwareBase, kFirmwareSize)) return FirmwareMemory() + (phys - kFirmwareBase);
    for (auto &a : g_allocations)
        if (a.live && phys >= a.phys && length <= a.bytes.size() && phys - a.phys <= a.bytes.size() - length)
            return a.bytes.data() + (phys - a.phys);
    return nullptr;
}

DWORD Get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | DWORD(p[3]) << 24; }
}  // namespace

uint8_t *Flash() {
    static std::vector<uint8_t> flash(kFlashSize, 0xFF);
    return flash.data();
}
uint8_t *Dsdt() {
    static std::vector<uint8_t> dsdt(kDsdtSize, 0);
    return dsdt.data();
}
uint8_t *FirmwareMemory() {
    static std::vector<uint8_t> memory(kFirmwareSize, 0);
    return memory.data();
}

void SetRefusal(Refusal kind, uint32_t n) {
    g_refusal = kind;
    g_refuseAt = n;
}

void Reset() {
    for (uint32_t &c : g_counts) c = 0;
    for (Allocation &a : g_allocations) a.live = false;
    g_flashChanged = false;
}

bool FlashChanged() { return g_flashChanged; }

}  // namespace fuzzboard

using namespace fuzzboard;

extern "C" {

BOOL PLATFORM_STDCALL SetPortVal(WORD, DWORD, BYTE) { return TRUE; }

BOOL PLATFORM_STDCALL SetPortValReg(WORD, DWORD value, BYTE, SMI_REGS_ARG regs) {
#if HWIO_ARGS_BY_VALUE
    const DWORD *w = regs.regs;
#else
    const DWORD *w = regs;
#endif
    const BYTE command = BYTE(value);
    if (command == 0x1E) {
        if (uint8_t *b = Resolve(w[1], 2)) b[0] = 1, b[1] = g_refusal == Refusal::NoSecureFlash ? 0 : 1;
    } else if (command == 0x1D) {
        if (uint8_t *r = Resolve(w[1], 17)) r[16] = Refused(Refusal::Chunk) ? 1 : 0;
    } else if (command == 0x1F) {
        const bool refused = Refused(Refusal::Verify);
        const bool unanswered = g_refusal == Refusal::VerifyUnanswered && g_counts[int(Refusal::Verify)] == g_refuseAt;
        if (uint8_t *r = Resolve(w[1], 34); r && !unanswered) r[29] = refused ? 1 : 0;
    } else if (command >= 0x20 && command <= 0x24) {
        uint8_t *r = Resolve(w[1], 17);
        if (!r) return TRUE;
        const DWORD offset = Get32(r + 8), length = Get32(r + 12);
        if (command == 0x22 || command == 0x23) {
            const bool erase = command == 0x22;
            const bool refused = Refused(erase ? Refusal::Erase : Refusal::Write);
            const int count = g_counts[int(erase ? Refusal::Erase : Refusal::Write)];
            if (g_refusal == (erase ? Refusal::EraseUnanswered : Refusal::WriteUnanswered) && DWORD(count) == g_refuseAt)
                return TRUE;  // never answered: the status stays as the library sent it
            if (refused) {
                r[16] = 1;
                return TRUE;
            }
            g_flashChanged = true;
        }
        if (command == 0x23 && offset < kFlashSize && length <= kFlashSize - offset) {
            if (const uint8_t *d = Resolve(Get32(r), length)) {
                // New = old AND data, eight bytes at a time.
                uint8_t *to = Flash() + offset;
                DWORD i = 0;
                for (uint64_t old, add; length - i >= 8; i += 8) {
                    std::memcpy(&old, to + i, 8);
                    std::memcpy(&add, d + i, 8);
                    old &= add;
                    std::memcpy(to + i, &old, 8);
                }
                for (; i < length; ++i) to[i] &= d[i];
            }
        } else if (command == 0x22 && offset < kFlashSize && length <= kFlashSize - offset) {
            std::memset(Flash() + offset, 0xFF, length);
        }
        r[16] = 0;
    }
    return TRUE;
}

BYTE *PLATFORM_STDCALL MapPhysToLin(PHYS_ADDR phys, DWORD length, HANDLE *handle) {
    *handle = reinterpret_cast<HANDLE>(1);
    if (phys == kTopBase && length <= 0x100000) return Flash() + (kTopBase - kFlashBase);
    return Resolve(phys, length);
}

BOOL PLATFORM_STDCALL UnmapPhysicalMemory(HANDLE, BYTE *) { return TRUE; }

PHYS_ADDR PLATFORM_STDCALL AllocatePhysMemory(DWORD size, HANDLE *handle) {
    for (size_t i = 0; i < g_allocations.size(); ++i) {
        if (!g_allocations[i].live && g_allocations[i].bytes.size() == size) {
            g_allocations[i].live = true;
            std::memset(g_allocations[i].bytes.data(), 0, size);
            *handle = reinterpret_cast<HANDLE>(i + 1);
            return g_allocations[i].phys;
        }
    }
    g_allocations.push_back({g_next, std::vector<uint8_t>(size, 0), true});
    g_next += (size + 0xFFF) & ~0xFFFu;
    *handle = reinterpret_cast<HANDLE>(g_allocations.size());
    return g_allocations.back().phys;
}

BOOL PLATFORM_STDCALL FreePhysMemory(HANDLE handle) {
    const size_t i = reinterpret_cast<size_t>(handle) - 1;
    if (i >= g_allocations.size()) return FALSE;
    g_allocations[i].live = false;
    return TRUE;
}

void PLATFORM_STDCALL SEG32_CALLBACK(ULONG_PTR, PROGRESS_ARG) {}

// The firmware-table service: the FADT, which names the DSDT.
DWORD PLATFORM_STDCALL FuzzFirmwareTable(DWORD provider, DWORD table, void *buffer, DWORD size) {
    if (provider != 0x41435049 || table != 0x50434146 || buffer == nullptr) return 0;  // "ACPI", "FACP"
    uint8_t fadt[276] = {'F', 'A', 'C', 'P', 20, 1};
    const DWORD dsdt = kDsdtBase;
    std::memcpy(fadt + 40, &dsdt, 4);
    if (size < sizeof fadt) return sizeof fadt;
    std::memcpy(buffer, fadt, sizeof fadt);
    return sizeof fadt;
}

HMODULE PLATFORM_STDCALL LoadLibraryA(const char *) { return reinterpret_cast<HMODULE>(1); }
FARPROC PLATFORM_STDCALL GetProcAddress(HMODULE, const char *name) {
    return std::strcmp(name, "GetSystemFirmwareTable") == 0 ? reinterpret_cast<FARPROC>(&FuzzFirmwareTable) : nullptr;
}

}  // extern "C"
