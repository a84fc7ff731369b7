// Flash transport: the buffer records the firmware announces in its DSDT, the physical
// buffers and windows, the software-SMI commands (secure flash, flash access, variables),
// the progress record and the read-back export.
#include "acpi/acpi.h"
#include "flashkit/internal.h"

namespace flashkit {


namespace {

// ---- firmware-published records in the DSDT

constexpr DWORD QFLB_RECORD_SIZE = 32;
constexpr DWORD QVAR_RECORD_SIZE = 24;
constexpr DWORD FADT_BUFFER_SIZE = 4096;

struct RecordSearch {
    Buffer fadt;
    Mapped dsdtHeader;
    Mapped dsdt;
    Mapped record;

    void release() {
        record.unmap();
        dsdt.unmap();
        dsdtHeader.unmap();
        fadt.close();
    }
};

// Finds the Name object `name` (NameOp 0x08, the four name bytes, a one-byte integer
// prefix, then the 32-bit value) in the DSDT and maps the record it points at. Only a
// declaration whose value lies wholly inside the table counts.
bool LocateRecord(const char *name, DWORD recordSize, RecordSearch &s) {
    if (!s.fadt.open(false, 0, FADT_BUFFER_SIZE) || !ReadAcpiTable(ACPI_SIG_FACP, s.fadt.data(), FADT_BUFFER_SIZE)) {
        s.release();
        return false;
    }
    const DWORD dsdt = Le32(s.fadt.data() + ACPI_FADT_DSDT);
    if (!s.dsdtHeader.map(dsdt, ACPI_HEADER_SIZE)) {
        s.release();
        return false;
    }
    const DWORD length = Le32(s.dsdtHeader.data + 4);
    if (length < ACPI_HEADER_SIZE || !s.dsdt.map(dsdt, length)) {
        s.release();
        return false;
    }
    const BYTE *t = s.dsdt.data;
    DWORD address = 0;
    bool found = false;
    for (DWORD i = 0; i + 10 <= length; ++i) {
        if (t[i] == 0x08 && t[i + 1] == BYTE(name[0]) && t[i + 2] == BYTE(name[1]) && t[i + 3] == BYTE(name[2]) &&
            t[i + 4] == BYTE(name[3])) {
            address = Le32(t + i + 6);
            found = true;
            break;
        }
    }
    if (!found || !s.record.map(address, recordSize)) {
        s.release();
        return false;
    }
    return true;
}

// ---- process-lifetime state

struct SecureFlash {
    bool setUp = false;
    bool qflbFound = false;
    RecordSearch qflb;  // stays mapped once found
    Buffer policy, load, chunk, verify;
    bool policyAsked = false;
    bool policyOffered = false;
};
SecureFlash g_secure;

FLUP_PROGRESS g_progress;

// ---- flash context of one call

struct FlashContext {
    Mapped flash;
    Mapped top;
    Buffer data;
    Buffer request;
};
FlashContext g_ctx;

constexpr DWORD POLICY_SIZE = 512;
constexpr DWORD POLICY_CLEARED = 259;
constexpr DWORD LOAD_REQUEST_SIZE = 256;
constexpr DWORD VERIFY_REQUEST_SIZE = 256;
constexpr DWORD VERIFY_CLEARED = 34;

DWORD QflbField(DWORD offset) { return Le32(g_secure.qflb.record.data + offset); }

bool SetUpSecureFlash() {
    if (g_secure.setUp) return true;
    if (!g_secure.qflbFound) g_secure.qflbFound = LocateRecord("QFLB", QFLB_RECORD_SIZE, g_secure.qflb);
    const bool rec = g_secure.qflbFound;
    if (g_secure.policy.open(rec, rec ? QflbField(16) : 0, POLICY_SIZE) &&
        g_secure.load.open(rec, rec ? QflbField(20) : 0, LOAD_REQUEST_SIZE) &&
        g_secure.chunk.open(rec, rec ? QflbField(24) : 0, CHUNK_SIZE) &&
        g_secure.verify.open(rec, rec ? QflbField(28) : 0, VERIFY_REQUEST_SIZE)) {
        g_secure.setUp = true;
        return true;
    }
    g_secure.verify.close();
    g_secure.chunk.close();
    g_secure.load.close();
    g_secure.policy.close();
    return false;
}

void SendSmi(BYTE command, const DWORD (&words)[7]) {
#if HWIO_ARGS_BY_VALUE
    SMI_REGS regs;
    for (int i = 0; i < 7; ++i) regs.regs[i] = words[i];
    SetPortValReg(SMI_PORT, command, 1, regs);
#else
    SetPortValReg(SMI_PORT, command, 1, words);
#endif
}

// Secure-flash commands: the request's address in words 1 (low) and 2 (high half, which
// only a 64-bit process can have).
void SendSecureFlash(BYTE command, PHYS_ADDR request) {
    const DWORD words[7] = {0, static_cast<DWORD>(request), static_cast<DWORD>(static_cast<DWORD64>(request) >> 32),
                            0, 0, 0, 0};
    SendSmi(command, words);
}

void SendFlash(BYTE command) {
    const DWORD words[7] = {0, static_cast<DWORD>(g_ctx.request.phys), 0, 0, 0, 0, 0};
    SendSmi(command, words);
}

void SetProgress32(DWORD offset, DWORD value) { Put32(g_progress.bytes + offset, value); }

// The progress record's checksum of a block: the complement of the 32-bit sum of its
// length / 4 little-endian words. Its own function (not inlined): the fuzz build leaves
// its per-word loop out of the coverage hooks.
__attribute__((noinline)) DWORD BlockChecksum(const BYTE *block, DWORD length) {
    DWORD sum = 0;
    for (DWORD i = 0; i < length / 4; ++i) sum += Le32(block + 4 * i);
    return ~sum;
}

// FLASH_REQUEST = {data buffer, flags, offset, length}. The status byte starts as a
// failure, so that a command nobody answered does not count as done.
void FillRequest(DWORD flags, DWORD offset, DWORD length) {
    BYTE *r = g_ctx.request.data();
    Put32(r + 0, static_cast<DWORD>(g_ctx.data.phys));
    Put32(r + 4, flags);
    Put32(r + 8, offset);
    Put32(r + 12, length);
    r[16] = 1;
}

}  // namespace

void PostCode(BYTE code) { SetPortVal(POST_PORT, code, 1); }

void WriteCmos(BYTE index, BYTE value) {
    SetPortVal(CMOS_INDEX, index, 1);
    SetPortVal(CMOS_DATA, value, 1);
}

// ---- context

DWORD OpenFlashContext() {
    SetMessage("Driver shell error.");
    const bool ok = g_ctx.flash.map(FLASH_WINDOW_BASE, FLASH_WINDOW_SIZE) && g_ctx.top.map(TOP_WINDOW_BASE, TOP_WINDOW_SIZE) &&
                    SetUpSecureFlash() &&
                    g_ctx.data.open(g_secure.qflbFound, g_secure.qflbFound ? QflbField(8) : 0, DATA_BUFFER_SIZE) &&
                    g_ctx.request.open(g_secure.qflbFound, g_secure.qflbFound ? QflbField(12) : 0, FLASH_REQUEST_SIZE);
    if (!ok) {
        CloseFlashContext();
        return FLUP_E_DRIVER;
    }
    return FLUP_OK;
}

void CloseFlashContext() {
    g_ctx.flash.unmap();
    g_ctx.top.unmap();
    g_ctx.data.close();
    g_ctx.request.close();
}

const BYTE *FlashWindow() { return g_ctx.flash.data; }
const BYTE *TopWindow() { return g_ctx.top.data; }

// ---- secure flash

bool SecureFlashOffered() {
    if (g_secure.policyAsked) return g_secure.policyOffered;
    g_secure.policyAsked = true;
    if (!g_secure.setUp) return g_secure.policyOffered = false;
    Fill(g_secure.policy.data(), 0, POLICY_CLEARED);
    SendSecureFlash(CMD_QUERY_POLICY, g_secure.policy.phys);
    const BYTE *p = g_secure.policy.data();
    g_secure.policyOffered = p[0] != 0 && p[1] != 0;
    return g_secure.policyOffered;
}

bool LoadCapsule(const BYTE *capsule, DWORD size) {
    if (!SecureFlashOffered() || capsule == nullptr || size == 0) return false;
    BYTE *req = g_secure.load.data();
    for (DWORD offset = 0; offset < size; offset += CHUNK_SIZE) {
        const DWORD length = size - offset < CHUNK_SIZE ? size - offset : CHUNK_SIZE;
        Put32(req + 8, offset);
        Put32(req + 12, length);
        req[16] = 1;
        Copy(g_secure.chunk.data(), capsule + offset, length);
        Put32(req + 0, static_cast<DWORD>(g_secure.chunk.phys));
        Put32(req + 4, static_cast<DWORD>(static_cast<DWORD64>(g_secure.chunk.phys) >> 32));
        SendSecureFlash(CMD_LOAD_CHUNK, g_secure.load.phys);
        if (req[16] != 0) return false;
        NoteLoadedChunk(offset, g_secure.chunk.data(), length);
    }
    return true;
}

bool VerifyCapsule(DWORD options, DWORD size) {
    if (!SecureFlashOffered() || size == 0) return false;
    BYTE *req = g_secure.verify.data();
    Fill(req, 0, VERIFY_CLEARED);
    req[0] = (options & FLUP_OPT_FORCE_FLASH) != 0 ? 4 : 2;
    Put32(req + 1, 7);
    Put32(req + 21, size);
    req[29] = 1;  // a verify nobody answered has not passed
    SendSecureFlash(CMD_VERIFY, g_secure.verify.phys);
    return req[29] == 0;
}

// ---- flash commands

void ReportProgress() {
    const ULONG_PTR callback = StoredCallback();
    if (callback == 0) return;
    FLUP_PROGRESS copy = g_progress;
#if HWIO_ARGS_BY_VALUE
    SEG32_CALLBACK(callback, copy);
#else
    SEG32_CALLBACK(callback, &copy);
#endif
}

void FlashBegin() {
    if (ValidationPass()) return;
    g_progress.bytes[16] = CMD_FLASH_BEGIN;
    SetProgress32(0, static_cast<DWORD>(g_ctx.data.phys));
    FillRequest(0, 0, 0);
    SendFlash(CMD_FLASH_BEGIN);
    ReportProgress();
}

void FlashEnd() {
    WriteCmos(0x78, 0);
    if (ValidationPass()) return;
    g_progress.bytes[16] = CMD_FLASH_END;
    SetProgress32(0, static_cast<DWORD>(g_ctx.data.phys));
    ReportProgress();
    FillRequest(0, 0, 0);
    SendFlash(CMD_FLASH_END);
}

bool EraseBlock(DWORD offset, DWORD length) {
    if (ValidationPass()) return true;
    SetProgress32(4, offset);
    SetProgress32(8, length);
    g_progress.bytes[16] = CMD_ERASE;
    ReportProgress();
    FillRequest(0, offset, length);
    SetPortVal(TRACE_PORT, CMD_ERASE, 1);
    SendFlash(CMD_ERASE);
    if (g_ctx.request.data()[16] == 0) return true;
    PostCode(0xCC);
    return false;
}

bool WriteBlock(DWORD offset, DWORD length, const BYTE *data, bool recordRegion) {
    if (ValidationPass()) {
        ++FLUP_block_count;
        return true;
    }
    --FLUP_block_count;
    SetProgress32(4, offset);
    SetProgress32(8, length);
    BYTE *buf = g_ctx.data.data();
    Copy(buf, data, length);
    SetProgress32(12, BlockChecksum(buf, length));
    g_progress.bytes[16] = CMD_WRITE;
    ReportProgress();
    FillRequest(recordRegion ? RECORD_REGION_FLAG : 0, offset, length);
    SetPortVal(TRACE_PORT, CMD_WRITE, 1);
    SendFlash(CMD_WRITE);
    if (g_ctx.request.data()[16] == 0) return true;
    PostCode(0xDD);
    return false;
}

void ClearNv() {
    if (ValidationPass()) return;
    Copy(g_ctx.data.data(), "ClearNV", 8);
    FillRequest(0, 0, 0);
    SendFlash(CMD_CLEAR_NV);
}


// ---- variable channel

namespace {

constexpr DWORD VAR_COMMAND_SIZE = 128;
constexpr DWORD VAR_REQUEST_SIZE = 128;
constexpr DWORD VAR_NAME_SIZE = 512;
constexpr DWORD VAR_NAME_CHARS = 255;
constexpr DWORD VAR_DATA_SIZE = 0x20000;
constexpr DWORD SET_VARIABLE = 3;

struct VariableChannel {
    RecordSearch qvar;
    bool found = false;
    Buffer command, request, name, data;

    bool open() {
        found = LocateRecord("QVAR", QVAR_RECORD_SIZE, qvar);
        const BYTE *r = found ? qvar.record.data : nullptr;
        return command.open(found, found ? Le32(r + 8) : 0, VAR_COMMAND_SIZE) &&
               request.open(found, found ? Le32(r + 12) : 0, VAR_REQUEST_SIZE) &&
               name.open(found, found ? Le32(r + 16) : 0, VAR_NAME_SIZE) &&
               data.open(found, found ? Le32(r + 20) : 0, VAR_DATA_SIZE);
    }
    void close() {
        data.close();
        name.close();
        request.close();
        command.close();
        qvar.release();
    }
};

DWORD64 DecodeVariableAnswer(const BYTE *command) {
    const DWORD word0 = Le32(command);
    if ((word0 & 0xFF) == CMD_VARIABLE) return EFI_NO_ANSWER;
    if ((Le32(command + 24) & 1) == 0) return EFI_SUCCESS;
    switch ((word0 >> 8) & 0xFF) {
    case 0x82: return EFI_INVALID_PARAMETER;
    case 0x85: return EFI_BUFFER_TOO_SMALL;
    case 0x86: return EFI_UNSUPPORTED;
    case 0x87: return EFI_DEVICE_ERROR;
    case 0x8E: return EFI_NOT_FOUND;
    default: return EFI_ABORTED;
    }
}

}  // namespace

DWORD64 SetVariable(const char16_t *name, const BYTE *guid, DWORD attributes, DWORD size, const BYTE *data) {
    VariableChannel ch;
    if (!ch.open()) {
        ch.close();
        return EFI_NO_ANSWER;
    }
    DWORD64 result = EFI_INVALID_PARAMETER;
    // A size past the data buffer's usable part would announce bytes never copied.
    if (name != nullptr && guid != nullptr && data != nullptr && size <= VARIABLE_DATA_LIMIT) {
        BYTE *n = ch.name.data();
        DWORD i = 0;
        for (; i < VAR_NAME_CHARS && name[i] != 0; ++i) {
            n[2 * i] = static_cast<BYTE>(name[i] & 0xFF);
            n[2 * i + 1] = static_cast<BYTE>(name[i] >> 8);
        }
        n[2 * i] = 0;
        n[2 * i + 1] = 0;

        BYTE *r = ch.request.data();
        Copy(r, guid, 16);
        Put32(r + 16, static_cast<DWORD>(ch.name.phys));
        Put32(r + 20, attributes);
        Put32(r + 24, size);
        Put32(r + 28, static_cast<DWORD>(ch.data.phys));
        Copy(ch.data.data(), data, size);

        BYTE *c = ch.command.data();
        Fill(c, 0, 48);
        Put32(c + 4, static_cast<DWORD>(ch.request.phys));
        Put32(c + 0, SET_VARIABLE << 8 | CMD_VARIABLE);
        const DWORD words[7] = {0, 0, 0, 0, static_cast<DWORD>(ch.command.phys), 0, 0};
        SendSmi(CMD_VARIABLE, words);
        result = DecodeVariableAnswer(c);
    }
    ch.close();
    return result;
}

void ResetTransportForTests() {
    // The previous test's board is gone with its mappings: forget, do not release.
    g_secure = SecureFlash{};
    g_ctx = FlashContext{};
    g_progress = FLUP_PROGRESS{};
}

}  // namespace flashkit

using namespace flashkit;

extern "C" DWORD IB_STDCALL FLUP_get_bios_image(BYTE *imageBuffer, DWORD *imageLength) {
    SetMessage("Incorrect bios size in DMI.");
    if (imageBuffer == nullptr || imageLength == nullptr || *imageLength < FLUP_IMAGE_SIZE) return FLUP_E_BUFFER_SIZE;
    if (OpenFlashContext() != FLUP_OK) return FLUP_E_DRIVER;
    if (SecureFlashOffered()) {
        SetMessage("BIOS backup is not supported due to security policy.");
        CloseFlashContext();
        return FLUP_E_BACKUP_POLICY;
    }
    FlashBegin();
    Copy(imageBuffer, FlashWindow(), FLUP_IMAGE_SIZE);
    *imageLength = FLUP_IMAGE_SIZE;
    FlashEnd();
    CloseFlashContext();
    SetMessage("Image read successfully completed.");
    return FLUP_OK;
}
