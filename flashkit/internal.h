// Inner interfaces of the update library: the memory helpers, the caller identities, the
// flash context and transport of one pass, the capsule checks and the region plan. A pass
// runs on its PassContext (flashkit/pass.h), on the caller's stack; what lives longer (the
// secure-flash buffers, the progress record, the last call's options, the region counts,
// the digest) is each kept by the one source file that owns it.
#pragma once

#include "flashkit/flup.h"
#include "platform/hwio.h"
#include "platform/types.h"

namespace flashkit {

struct PassContext;

// ---- memory helpers (no runtime library in the deliverable)
void Copy(void *to, const void *from, DWORD n);
void Fill(void *to, BYTE value, DWORD n);
bool Equal(const void *a, const void *b, DWORD n);
// Words read straight from bytes at any address (any alignment, any type of storage),
// as the processor stores them: little-endian on every target.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian targets only");
typedef DWORD __attribute__((__may_alias__, __aligned__(1))) AnyDword;
typedef DWORD64 __attribute__((__may_alias__, __aligned__(1))) AnyDword64;
inline DWORD Le32(const BYTE *p) { return *reinterpret_cast<const AnyDword *>(p); }
void SetMessage(const char *text);

// ---- caller identities (the low 16 bits of FLUP_caller_id decide)
constexpr DWORD kCallerClassOne = 0x01;              // bits 15:8 of a class-1 identity
constexpr DWORD kCallerClassOneDeferring = 0x0101;   // class 1, yet the firmware does the flashing
constexpr DWORD kCallerDeferring = 0x0200;           // accepted; the firmware does the flashing
constexpr DWORD kCallerDeferringAlt = 0x0202;        // the same
constexpr DWORD kCallerDeferringService = 0x2101;    // the same
constexpr DWORD kCallerStrictDeferring = 0x0300;     // the same, its update pass verifies with method 4
inline DWORD CallerIdentity() { return FLUP_caller_id & 0xFFFF; }
inline bool ClassOne(DWORD id) { return ((id >> 8) & 0xFF) == kCallerClassOne; }

// ---- SMI commands on port 0xB2
constexpr BYTE kCmdLoadChunk = 0x1D;
constexpr BYTE kCmdQueryPolicy = 0x1E;
constexpr BYTE kCmdVerify = 0x1F;
constexpr BYTE kCmdFlashBegin = 0x20;
constexpr BYTE kCmdClearNv = 0x21;
constexpr BYTE kCmdErase = 0x22;
constexpr BYTE kCmdWrite = 0x23;
constexpr BYTE kCmdFlashEnd = 0x24;
constexpr BYTE kCmdVariable = 0xEF;

constexpr WORD kSmiPort = 0xB2;
constexpr WORD kPostPort = 0x80;
constexpr WORD kTracePort = 0xE0;
constexpr WORD kCmosIndex = 0x70;
constexpr WORD kCmosData = 0x71;

// ---- physical windows
constexpr PHYS_ADDR kFlashWindowBase = 0xFE800000;
constexpr DWORD kFlashWindowSize = FLUP_IMAGE_SIZE;
constexpr PHYS_ADDR kTopWindowBase = 0xFFF00000;
constexpr DWORD kTopWindowSize = 0x100000;  // the whole top MiB is read through it
constexpr DWORD kTopWindowFlashOffset = 0x1700000;

constexpr DWORD kBlockSize = 0x1000;
constexpr DWORD kChunkSize = 0x10000;
constexpr DWORD kDataBufferSize = 0x20000;
constexpr DWORD kRecordRegionFlag = 0x80000000;

// ---- one physical mapping / allocation, released explicitly

struct Mapped {
    BYTE *data = nullptr;
    HANDLE handle = nullptr;

    bool Map(PHYS_ADDR phys, DWORD length) {
        data = phys != 0 ? MapPhysToLin(phys, length, &handle) : nullptr;
        return data != nullptr;
    }
    void Unmap() {
        if (data != nullptr) UnmapPhysicalMemory(handle, data);
        data = nullptr;
        handle = nullptr;
    }
};

// A buffer the firmware owns (record address) or that we allocated, mapped (also the
// scratch buffer of the record merge).
struct Buffer {
    PHYS_ADDR phys = 0;
    Mapped view;
    HANDLE allocation = nullptr;  // non-null when we allocated it

    // From a firmware record address, or allocated when fromRecord is false.
    bool Open(bool fromRecord, DWORD recordAddress, DWORD size) {
        if (fromRecord) {
            phys = recordAddress;
        } else {
            phys = AllocatePhysMemory(size, &allocation);
            if (phys == 0) allocation = nullptr;
        }
        if (phys == 0 || !view.Map(phys, size)) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        view.Unmap();
        if (allocation != nullptr) FreePhysMemory(allocation);
        allocation = nullptr;
        phys = 0;
    }
    BYTE *Bytes() const { return view.data; }
};

// ---- the flash context of one exported call: the windows and the flash command buffers
struct FlashContext {
    Mapped flash;   // flash offset x is byte x
    Mapped top;     // the top MiB: flash offsets 0x1700000 ... 0x17FFFFF
    Buffer data;    // flash data buffer
    Buffer request; // FLASH_REQUEST
};
DWORD OpenFlashContext(FlashContext &context);
void CloseFlashContext(FlashContext &context);

// ---- secure flash (process-lifetime buffers)
bool SecureFlashOffered();
bool LoadCapsule(const BYTE *capsule, DWORD size);
bool VerifyCapsule(DWORD options, DWORD size);

// Hands the progress record to the callback (none when callback is 0).
void ReportProgress(ULONG_PTR callback);
// Ends flash access: CMOS 0x78 := 0 in every pass, then the transport's end command.
void FlashEnd(PassContext &pass);
void PostCode(BYTE code);
void WriteCmos(BYTE index, BYTE value);

// UEFI status words of the variable channel (64-bit in both builds).
constexpr DWORD64 EFI_SUCCESS = 0;
constexpr DWORD64 EFI_INVALID_PARAMETER = 0x8000000000000002ull;
constexpr DWORD64 EFI_UNSUPPORTED = 0x8000000000000003ull;
constexpr DWORD64 EFI_BUFFER_TOO_SMALL = 0x8000000000000005ull;
constexpr DWORD64 EFI_DEVICE_ERROR = 0x8000000000000007ull;
constexpr DWORD64 EFI_NOT_FOUND = 0x800000000000000Eull;
constexpr DWORD64 EFI_ABORTED = 0x8000000000000015ull;
// Not a UEFI status: the answer when nobody handled the command.
constexpr DWORD64 kVariableNoAnswer = 0xFFFFFFFFFFFFFFFFull;
constexpr DWORD kVariableDataLimit = 0x1A000;

DWORD64 SetVariable(const char16_t *name, const BYTE *guid, DWORD attributes, DWORD size, const BYTE *data);

// ---- capsule checks
// Steps up to the image pointer: policy, header, size, load, verification.
DWORD CheckCapsule(const PassContext &pass, BYTE *capsule, BYTE **image);
// True when the caller identity leaves the flashing to the firmware (update pass).
bool FirmwareFlashes(const PassContext &pass);
DWORD CheckBoardIdentity(const PassContext &pass);
bool CheckLayout(const PassContext &pass);
// Offset of the first "$BOOTEFI$" whose whole record lies in the top window, or -1.
int32_t FindBootRecord(const BYTE *top, DWORD size);

// ---- digest of the validated capsule (capsule_digest.cpp)
// Each chunk the validation pass loads, as the firmware received it.
void NoteLoadedChunk(DWORD offset, const BYTE *bytes, DWORD length);
// After a passed validation: the digest of the capsule as handed in (the loaded chunks)
// and as the pass left it (the chunks of the capsule ranges it changed recomputed;
// {offset, size} pairs, size 0 for none).
void NoteValidatedCapsule(const BYTE *capsule, const DWORD (&changed)[2][2]);
void ForgetValidatedCapsule();
// Whether the FLUP_CAPSULE_SIZE bytes at capsule have one of the two digests.
bool IsValidatedCapsule(const BYTE *capsule);
void ResetDigestForTests();

// ---- region plan
DWORD RunRegionPlan(PassContext &pass, BYTE *image);
bool CarryOverBsa(const PassContext &pass, BYTE *image);
bool MergeSicf(const PassContext &pass, BYTE *image);
// FLUP_block_count := 0 (a validation pass counts from there).
void ClearBlockCount();
// Record-area walk over the 0x4000 bytes at area (kept for tests and the tools).
constexpr DWORD kRecordAreaOffset = 0x864000;
constexpr DWORD kRecordAreaSize = 0x4000;
// The range of the image the BSA_ carry-over may change.
constexpr DWORD kBsaRegion = 0x990000;
constexpr DWORD kBsaRegionSize = 0x40000;

// Forgets every static word and process-lifetime resource (native tests start every
// case on a fresh board). Not part of the DLL.
void ResetForTests();
// The parts ResetForTests puts back, one per source file.
void ResetCallState();
void ResetTransportForTests();
void ResetPlanForTests();

}  // namespace flashkit
