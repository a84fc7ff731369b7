// The module's import table is walked in its image: DOS header -> PE header -> import
// directory -> per-DLL name and address thunks.
#include "tools/peimports/pe_imports.h"

#if defined(_WIN32)

#include <cctype>
#include <cstdint>
#include <cstring>

extern "C" PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL VirtualProtect(void *address, ULONG_PTR size, DWORD protect, DWORD *oldProtect);

namespace peimports {

namespace {

constexpr DWORD kPageReadWrite = 0x04;
constexpr uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;

template <class T>
T At(const uint8_t *base, DWORD offset) {
    T v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}

bool SameNoCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

bool Store(ULONG_PTR *slot, ULONG_PTR value) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, kPageReadWrite, &old)) return false;
    *slot = value;
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
    return true;
}

}  // namespace

int PatchImports(HMODULE module, const char *dll, const ImportPatch *patches, size_t count) {
    const uint8_t *base = static_cast<const uint8_t *>(module);
    if (!base || base[0] != 'M' || base[1] != 'Z') return 0;
    const DWORD pe = At<DWORD>(base, 0x3C);
    if (std::memcmp(base + pe, "PE\0\0", 4) != 0) return 0;
    const DWORD optional = pe + 24;
    const uint16_t magic = At<uint16_t>(base, optional);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) return 0;
    const bool wide = magic == kPe32PlusMagic;
    // Data directory 1 (imports): RVA and size.
    const DWORD importRva = At<DWORD>(base, optional + (wide ? 120 : 104));
    if (importRva == 0) return 0;

    int rewritten = 0;
    // Import descriptors of 20 bytes: name-thunk RVA, time stamp, forwarder chain, DLL
    // name RVA, address-thunk RVA; a zero name ends the list.
    for (DWORD d = importRva;; d += 20) {
        const DWORD nameRva = At<DWORD>(base, d + 12);
        if (nameRva == 0) break;
        if (!SameNoCase(reinterpret_cast<const char *>(base + nameRva), dll)) continue;
        DWORD names = At<DWORD>(base, d);
        const DWORD slots = At<DWORD>(base, d + 16);
        if (names == 0) names = slots;
        const DWORD step = wide ? 8 : 4;
        for (DWORD i = 0;; i += step) {
            const uint64_t thunk = wide ? At<uint64_t>(base, names + i) : At<DWORD>(base, names + i);
            if (thunk == 0) break;
            const uint64_t byOrdinal = wide ? 1ull << 63 : 1ull << 31;
            if (thunk & byOrdinal) continue;
            const char *fn = reinterpret_cast<const char *>(base + static_cast<DWORD>(thunk) + 2);  // after the hint
            ULONG_PTR *slot = reinterpret_cast<ULONG_PTR *>(const_cast<uint8_t *>(base) + slots + i);
            for (size_t p = 0; p < count; ++p) {
                if (std::strcmp(fn, patches[p].function) != 0 || *slot == patches[p].replacement) continue;
                const ULONG_PTR old = *slot;
                if (!Store(slot, patches[p].replacement)) continue;
                if (patches[p].original) *patches[p].original = old;
                ++rewritten;
            }
        }
    }
    return rewritten;
}

}  // namespace peimports

#endif
