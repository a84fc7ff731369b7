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
#include "sim/firmware/flash_firmware.h"  // the firmware's own record layouts
#include "tests/flashkit/fuzz/fuzz_board.h"

namespace fuzzboard {

namespace {
constexpr PHYS_ADDR kFlashBase = 0xFE800000;
constexpr DWORD kFlashSize = 0x1800000;
constexpr PHYS_ADDR kTopBase = 0xFFF00000;
constexpr PHYS_ADDR kPoolBase = 0x40000000;

// The software-SMI commands this firmware answers.
constexpr BYTE kCmdLoadChunk = 0x1D;
constexpr BYTE kCmdQueryPolicy = 0x1E;
constexpr BYTE kCmdVerify = 0x1F;
constexpr BYTE kCmdFlashBegin = 0x20;
constexpr BYTE kCmdErase = 0x22;
constexpr BYTE kCmdWrite = 0x23;
constexpr BYTE kCmdFlashEnd = 0x24;

struct Allocation {
    PHYS_ADDR phys;
    std::vector<uint8_t> bytes;
    bool live;
};
std::vector<Allocation> gAllocations;
PHYS_ADDR gNext = kPoolBase;
Refusal gRefusal = Refusal::kNone;
uint32_t gRefuseAt = 0;
uint32_t gCounts[static_cast<int>(Refusal::kCount)];
bool gFlashChanged = false;

// Counts a command of a kind (kChunk, kVerify, kErase, kWrite); its number from 1.
uint32_t Count(Refusal kind) { return ++gCounts[static_cast<int>(kind)]; }
// Whether the input chose this refusal for the command numbered n.
bool Chosen(uint32_t n, Refusal refusal) { return gRefusal == refusal && n == gRefuseAt; }

bool Inside(PHYS_ADDR phys, DWORD length, PHYS_ADDR base, size_t size) {
    return phys >= base && length <= size && phys - base <= size - length;
}

uint8_t *Resolve(PHYS_ADDR phys, DWORD length) {
    if (Inside(phys, length, kFlashBase, kFlashSize)) return Flash() + (phys - kFlashBase);
    if (Inside(phys, length, kDsdtBase, kDsdtSize)) return Dsdt() + (phys - kDsdtBase);
    if (Inside(phys, length, kFirmwareBase, kFirmwareSize)) return FirmwareMemory() + (phys - kFirmwareBase);
    for (auto &a : gAllocations)
        if (a.live && phys >= a.phys && length <= a.bytes.size() && phys - a.phys <= a.bytes.size() - length)
            return a.bytes.data() + (phys - a.phys);
    return nullptr;
}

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
    gRefusal = kind;
    gRefuseAt = n;
}

void Reset() {
    for (uint32_t &c : gCounts) c = 0;
    for (Allocation &a : gAllocations) a.live = false;
    gFlashChanged = false;
}

bool FlashChanged() { return gFlashChanged; }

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
    if (command == kCmdQueryPolicy) {
        if (uint8_t *b = Resolve(w[1], sizeof(sim::PolicyAnswer)))
            sim::WriteRecord(b, sim::PolicyAnswer{1, uint8_t(gRefusal == Refusal::kNoSecureFlash ? 0 : 1)});
    } else if (command == kCmdLoadChunk) {
        if (uint8_t *r = Resolve(w[1], sizeof(sim::ChunkRequest)))
            sim::AnswerStatus<sim::ChunkRequest>(r, Chosen(Count(Refusal::kChunk), Refusal::kChunk) ? 1 : 0);
    } else if (command == kCmdVerify) {
        const uint32_t n = Count(Refusal::kVerify);
        if (uint8_t *r = Resolve(w[1], sizeof(sim::VerifyRequest)); r && !Chosen(n, Refusal::kVerifyUnanswered))
            sim::AnswerStatus<sim::VerifyRequest>(r, Chosen(n, Refusal::kVerify) ? 1 : 0);
    } else if (command >= kCmdFlashBegin && command <= kCmdFlashEnd) {
        uint8_t *r = Resolve(w[1], sizeof(sim::FlashRequest));
        if (!r) return TRUE;
        const sim::FlashRequest request = sim::ReadRecord<sim::FlashRequest>(r);
        const DWORD offset = request.offset, length = request.length;
        if (command == kCmdErase || command == kCmdWrite) {
            const bool erase = command == kCmdErase;
            const uint32_t n = Count(erase ? Refusal::kErase : Refusal::kWrite);
            if (Chosen(n, erase ? Refusal::kEraseUnanswered : Refusal::kWriteUnanswered))
                return TRUE;  // never answered: the status stays as the library sent it
            if (Chosen(n, erase ? Refusal::kErase : Refusal::kWrite)) {
                sim::AnswerStatus<sim::FlashRequest>(r, 1);
                return TRUE;
            }
            gFlashChanged = true;
        }
        if (command == kCmdWrite && offset < kFlashSize && length <= kFlashSize - offset) {
            if (const uint8_t *d = Resolve(request.dataAddress, length)) {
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
        } else if (command == kCmdErase && offset < kFlashSize && length <= kFlashSize - offset) {
            std::memset(Flash() + offset, 0xFF, length);
        }
        sim::AnswerStatus<sim::FlashRequest>(r, 0);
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
    for (size_t i = 0; i < gAllocations.size(); ++i) {
        if (!gAllocations[i].live && gAllocations[i].bytes.size() == size) {
            gAllocations[i].live = true;
            std::memset(gAllocations[i].bytes.data(), 0, size);
            *handle = reinterpret_cast<HANDLE>(i + 1);
            return gAllocations[i].phys;
        }
    }
    gAllocations.push_back({gNext, std::vector<uint8_t>(size, 0), true});
    gNext += (size + 0xFFF) & ~0xFFFu;
    *handle = reinterpret_cast<HANDLE>(gAllocations.size());
    return gAllocations.back().phys;
}

BOOL PLATFORM_STDCALL FreePhysMemory(HANDLE handle) {
    const size_t i = reinterpret_cast<size_t>(handle) - 1;
    if (i >= gAllocations.size()) return FALSE;
    gAllocations[i].live = false;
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
