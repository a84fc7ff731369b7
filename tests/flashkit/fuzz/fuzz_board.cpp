// A minimal board for the fuzz target, at the HWIO boundary: the flash window backed by
// one 24 MiB array (the top window is its last MiB), physical buffers from a pool, and a
// firmware that offers secure flash, accepts every chunk and verification, and programs
// the array on write commands. Nothing else is mapped, so a read or write outside these
// buffers is an address-sanitizer report. No firmware tables: the library allocates
// its own buffers.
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

uint8_t *Resolve(PHYS_ADDR phys, DWORD length) {
    if (phys >= kFlashBase && length <= kFlashSize && phys - kFlashBase <= kFlashSize - length)
        return Flash() + (phys - kFlashBase);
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

}  // namespace fuzzboard

using namespace fuzzboard;

extern "C" {

BOOL IB_STDCALL SetPortVal(WORD, DWORD, BYTE) { return TRUE; }

BOOL IB_STDCALL SetPortValReg(WORD, DWORD value, BYTE, SMI_REGS_ARG regs) {
#if HWIO_ARGS_BY_VALUE
    const DWORD *w = regs.regs;
#else
    const DWORD *w = regs;
#endif
    const BYTE command = BYTE(value);
    if (command == 0x1E) {
        if (uint8_t *b = Resolve(w[1], 2)) b[0] = b[1] = 1;
    } else if (command == 0x1D) {
        if (uint8_t *r = Resolve(w[1], 17)) r[16] = 0;
    } else if (command == 0x1F) {
        if (uint8_t *r = Resolve(w[1], 34)) r[29] = 0;
    } else if (command >= 0x20 && command <= 0x24) {
        uint8_t *r = Resolve(w[1], 17);
        if (!r) return TRUE;
        const DWORD offset = Get32(r + 8), length = Get32(r + 12);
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

BYTE *IB_STDCALL MapPhysToLin(PHYS_ADDR phys, DWORD length, HANDLE *handle) {
    *handle = reinterpret_cast<HANDLE>(1);
    if (phys == kTopBase && length <= 0x100000) return Flash() + (kTopBase - kFlashBase);
    return Resolve(phys, length);
}

BOOL IB_STDCALL UnmapPhysicalMemory(HANDLE, BYTE *) { return TRUE; }

PHYS_ADDR IB_STDCALL AllocatePhysMemory(DWORD size, HANDLE *handle) {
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

BOOL IB_STDCALL FreePhysMemory(HANDLE handle) {
    const size_t i = reinterpret_cast<size_t>(handle) - 1;
    if (i >= g_allocations.size()) return FALSE;
    g_allocations[i].live = false;
    return TRUE;
}

void IB_STDCALL SEG32_CALLBACK(ULONG_PTR, PROGRESS_ARG) {}

HMODULE IB_STDCALL LoadLibraryA(const char *) { return nullptr; }
FARPROC IB_STDCALL GetProcAddress(HMODULE, const char *) { return nullptr; }

}  // extern "C"
