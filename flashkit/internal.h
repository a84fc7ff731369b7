// Inner interfaces of the update library: the flash transport (buffers, windows, SMI
// commands, progress), the capsule checks and the region plan. Everything lives in
// static storage; one call at a time.
#pragma once

#include "flashkit/flup.h"
#include "platform/hwio.h"
#include "platform/types.h"

namespace flashkit {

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
void Put32(BYTE *p, DWORD v);
void SetMessage(const char *text);

// ---- call state
// Options word and callback of the last update or validation call.
DWORD StoredOptions();
void StoreCall(DWORD options, ULONG_PTR callback);
ULONG_PTR StoredCallback();
inline bool ValidationPass() { return (StoredOptions() & FLUP_OPT_VALIDATE_ONLY) != 0; }
// Caller identities of class 1 (bits 15:8 of the identity are 0x01).
inline bool ClassOne(DWORD id) { return ((id >> 8) & 0xFF) == 0x01; }

// ---- SMI commands on port 0xB2
constexpr BYTE CMD_LOAD_CHUNK = 0x1D;
constexpr BYTE CMD_QUERY_POLICY = 0x1E;
constexpr BYTE CMD_VERIFY = 0x1F;
constexpr BYTE CMD_FLASH_BEGIN = 0x20;
constexpr BYTE CMD_CLEAR_NV = 0x21;
constexpr BYTE CMD_ERASE = 0x22;
constexpr BYTE CMD_WRITE = 0x23;
constexpr BYTE CMD_FLASH_END = 0x24;
constexpr BYTE CMD_VARIABLE = 0xEF;

constexpr WORD SMI_PORT = 0xB2;
constexpr WORD POST_PORT = 0x80;
constexpr WORD TRACE_PORT = 0xE0;
constexpr WORD CMOS_INDEX = 0x70;
constexpr WORD CMOS_DATA = 0x71;

// ---- physical windows
constexpr PHYS_ADDR FLASH_WINDOW_BASE = 0xFE800000;
constexpr DWORD FLASH_WINDOW_SIZE = FLUP_IMAGE_SIZE;
constexpr PHYS_ADDR TOP_WINDOW_BASE = 0xFFF00000;
constexpr DWORD TOP_WINDOW_SIZE = 0x100000;     // the whole top MiB is read through it
constexpr DWORD TOP_WINDOW_FLASH_OFFSET = 0x1700000;

constexpr DWORD BLOCK_SIZE = 0x1000;
constexpr DWORD CHUNK_SIZE = 0x10000;
constexpr DWORD DATA_BUFFER_SIZE = 0x20000;
constexpr DWORD FLASH_REQUEST_SIZE = 17;
constexpr DWORD RECORD_REGION_FLAG = 0x80000000;

// ---- flash context (one exported call)
DWORD OpenFlashContext();
void CloseFlashContext();
const BYTE *FlashWindow();  // flash offset x is byte x
const BYTE *TopWindow();    // the top MiB: flash offsets 0x1700000 ... 0x17FFFFF

bool SecureFlashOffered();
bool LoadCapsule(const BYTE *capsule, DWORD size);
bool VerifyCapsule(DWORD options, DWORD size);

void FlashBegin();
void FlashEnd();
// True when the firmware answered the command with success (also in the validation
// pass, which sends nothing). A command nobody answered has failed.
bool EraseBlock(DWORD offset, DWORD length);
bool WriteBlock(DWORD offset, DWORD length, const BYTE *data, bool recordRegion);
void ClearNv();
void ReportProgress();
void PostCode(BYTE code);
void WriteCmos(BYTE index, BYTE value);

// ---- one physical mapping / allocation, released explicitly

struct Mapped {
    BYTE *data = nullptr;
    HANDLE handle = nullptr;

    bool map(PHYS_ADDR phys, DWORD length) {
        data = phys != 0 ? MapPhysToLin(phys, length, &handle) : nullptr;
        return data != nullptr;
    }
    void unmap() {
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

    // From a firmware record address, or allocated when record is false.
    bool open(bool fromRecord, DWORD recordAddress, DWORD size) {
        if (fromRecord) {
            phys = recordAddress;
        } else {
            phys = AllocatePhysMemory(size, &allocation);
            if (phys == 0) allocation = nullptr;
        }
        if (phys == 0 || !view.map(phys, size)) {
            close();
            return false;
        }
        return true;
    }
    void close() {
        view.unmap();
        if (allocation != nullptr) FreePhysMemory(allocation);
        allocation = nullptr;
        phys = 0;
    }
    BYTE *data() const { return view.data; }
};

// UEFI status words of the variable channel.
constexpr DWORD64 EFI_SUCCESS = 0;
constexpr DWORD64 EFI_INVALID_PARAMETER = 0x8000000000000002ull;
constexpr DWORD64 EFI_UNSUPPORTED = 0x8000000000000003ull;
constexpr DWORD64 EFI_BUFFER_TOO_SMALL = 0x8000000000000005ull;
constexpr DWORD64 EFI_DEVICE_ERROR = 0x8000000000000007ull;
constexpr DWORD64 EFI_NOT_FOUND = 0x800000000000000Eull;
constexpr DWORD64 EFI_ABORTED = 0x8000000000000015ull;
constexpr DWORD64 EFI_NO_ANSWER = 0xFFFFFFFFFFFFFFFFull;
constexpr DWORD VARIABLE_DATA_LIMIT = 0x1A000;

DWORD64 SetVariable(const char16_t *name, const BYTE *guid, DWORD attributes, DWORD size, const BYTE *data);

// ---- capsule checks
// Steps up to the image pointer: policy, header, size, load, verification.
DWORD CheckCapsule(BYTE *capsule, BYTE **image);
// True when the caller identity leaves the flashing to the firmware (update pass).
bool FirmwareFlashes();
DWORD CheckBoardIdentity();
bool CheckLayout();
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
DWORD RunRegionPlan(BYTE *image);
bool CarryOverBsa(BYTE *image);
bool MergeSicf(BYTE *image);
// Record-area walk over the 0x4000 bytes at area (kept for tests and the tools).
constexpr DWORD RECORD_AREA_OFFSET = 0x864000;
constexpr DWORD RECORD_AREA_SIZE = 0x4000;
// The range of the image the BSA_ carry-over may change.
constexpr DWORD BSA_REGION = 0x990000;
constexpr DWORD BSA_REGION_SIZE = 0x40000;

// Forgets every static word and process-lifetime resource (native tests start every
// case on a fresh board). Not part of the DLL.
void ResetForTests();
// The parts ResetForTests puts back, one per source file.
void ResetCallState();
void ResetTransportForTests();
void ResetPlanForTests();

}  // namespace flashkit
