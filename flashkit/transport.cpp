// Flash transport: the buffer records the firmware announces in its DSDT, the physical
// buffers and windows, the software-SMI commands (secure flash, flash access, variables)
// and the progress record.
#include "acpi/acpi.h"
#include "flashkit/internal.h"
#include "flashkit/pass.h"
#include "flashkit/records.h"

namespace flashkit {

namespace {

// ---- firmware-published records in the DSDT

constexpr DWORD kFadtBufferSize = 4096;

struct RecordSearch {
    Buffer fadt;
    Mapped dsdtHeader;
    Mapped dsdt;
    Mapped record;

    void Release() {
        record.Unmap();
        dsdt.Unmap();
        dsdtHeader.Unmap();
        fadt.Close();
    }
};

// Finds the Name object `name` (NameOp 0x08, the four name bytes, a one-byte integer
// prefix, then the 32-bit value) in the DSDT and maps the record it points at. Only a
// declaration whose value lies wholly inside the table counts.
bool LocateRecord(const char *name, DWORD recordSize, RecordSearch &s) {
    if (!s.fadt.Open(false, 0, kFadtBufferSize) || !ReadAcpiTable(kAcpiSigFacp, s.fadt.Bytes(), kFadtBufferSize)) {
        s.Release();
        return false;
    }
    const DWORD dsdt = Le32(s.fadt.Bytes() + kAcpiFadtDsdt);
    if (!s.dsdtHeader.Map(dsdt, kAcpiHeaderSize)) {
        s.Release();
        return false;
    }
    const DWORD length = Le32(s.dsdtHeader.data + 4);
    if (length < kAcpiHeaderSize || !s.dsdt.Map(dsdt, length)) {
        s.Release();
        return false;
    }
    DWORD address = 0;
    if (AcpiFindNameValue(s.dsdt.data, length, name, true, &address) < 0 || !s.record.Map(address, recordSize)) {
        s.Release();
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
SecureFlash gSecure;

FLUP_PROGRESS gProgress;

constexpr DWORD kPolicySize = 512;
constexpr DWORD kLoadRequestSize = 256;
constexpr DWORD kVerifyRequestSize = 256;

// A buffer address of the "QFLB" record, or 0 when the record was not found.
DWORD QflbAddress(DWORD QFLB_RECORD::*field) { return gSecure.qflbFound ? FieldOf(gSecure.qflb.record.data, field) : 0; }

bool SetUpSecureFlash() {
    if (gSecure.setUp) return true;
    if (!gSecure.qflbFound) gSecure.qflbFound = LocateRecord("QFLB", sizeof(QFLB_RECORD), gSecure.qflb);
    const bool rec = gSecure.qflbFound;
    if (gSecure.policy.Open(rec, QflbAddress(&QFLB_RECORD::policyBuffer), kPolicySize) &&
        gSecure.load.Open(rec, QflbAddress(&QFLB_RECORD::loadRequest), kLoadRequestSize) &&
        gSecure.chunk.Open(rec, QflbAddress(&QFLB_RECORD::chunkBuffer), kChunkSize) &&
        gSecure.verify.Open(rec, QflbAddress(&QFLB_RECORD::verifyRequest), kVerifyRequestSize)) {
        gSecure.setUp = true;
        return true;
    }
    gSecure.verify.Close();
    gSecure.chunk.Close();
    gSecure.load.Close();
    gSecure.policy.Close();
    return false;
}

void SendSmi(BYTE command, const DWORD (&words)[7]) {
#if HWIO_ARGS_BY_VALUE
    SMI_REGS regs;
    for (int i = 0; i < 7; ++i) regs.regs[i] = words[i];
    SetPortValReg(kSmiPort, command, 1, regs);
#else
    SetPortValReg(kSmiPort, command, 1, words);
#endif
}

// Secure-flash commands: the request's address in words 1 (low) and 2 (high half, which
// only a 64-bit process can have).
void SendSecureFlash(BYTE command, PHYS_ADDR request) {
    // The address is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // An address of 0x123456000 gives 0x23456000 in word 1 and 1 in word 2.
    const DWORD words[7] = {0, static_cast<DWORD>(request), static_cast<DWORD>(static_cast<DWORD64>(request) >> 32),
                            0, 0, 0, 0};
    SendSmi(command, words);
}

PROGRESS_FIELDS &Progress() { return *RecordAt<PROGRESS_FIELDS>(gProgress.bytes); }

// The progress record's checksum of a block: the complement of the 32-bit sum of its
// length / 4 little-endian words. Its own function (not inlined): the fuzz build leaves
// its per-word loop out of the coverage hooks.
__attribute__((noinline)) DWORD BlockChecksum(const BYTE *block, DWORD length) {
    DWORD sum = 0;
    for (DWORD i = 0; i < length / 4; ++i) sum += Le32(block + 4 * i);
    return ~sum;
}

}  // namespace

void PostCode(BYTE code) { SetPortVal(kPostPort, code, 1); }

void WriteCmos(BYTE index, BYTE value) {
    SetPortVal(kCmosIndex, index, 1);
    SetPortVal(kCmosData, value, 1);
}

// ---- context

DWORD OpenFlashContext(FlashContext &context) {
    SetMessage("Driver shell error.");
    const bool ok = context.flash.Map(kFlashWindowBase, kFlashWindowSize) && context.top.Map(kTopWindowBase, kTopWindowSize) &&
                    SetUpSecureFlash() &&
                    context.data.Open(gSecure.qflbFound, QflbAddress(&QFLB_RECORD::dataBuffer), kDataBufferSize) &&
                    context.request.Open(gSecure.qflbFound, QflbAddress(&QFLB_RECORD::flashRequest), sizeof(FLASH_REQUEST));
    if (!ok) {
        CloseFlashContext(context);
        return FLUP_E_DRIVER;
    }
    return FLUP_OK;
}

void CloseFlashContext(FlashContext &context) {
    context.flash.Unmap();
    context.top.Unmap();
    context.data.Close();
    context.request.Close();
}

// ---- secure flash

bool SecureFlashOffered() {
    if (gSecure.policyAsked) return gSecure.policyOffered;
    gSecure.policyAsked = true;
    if (!gSecure.setUp) return gSecure.policyOffered = false;
    POLICY_BUFFER &p = *RecordAt<POLICY_BUFFER>(gSecure.policy.Bytes());
    Fill(&p, 0, sizeof p);
    SendSecureFlash(kCmdQueryPolicy, gSecure.policy.phys);
    gSecure.policyOffered = p.answered != 0 && p.secureFlash != 0;
    return gSecure.policyOffered;
}

bool LoadCapsule(const BYTE *capsule, DWORD size) {
    if (!SecureFlashOffered() || capsule == nullptr || size == 0) return false;
    LOAD_REQUEST &req = *RecordAt<LOAD_REQUEST>(gSecure.load.Bytes());
    for (DWORD offset = 0; offset < size; offset += kChunkSize) {
        const DWORD length = size - offset < kChunkSize ? size - offset : kChunkSize;
        req.offset = offset;
        req.length = length;
        req.status = 1;
        Copy(gSecure.chunk.Bytes(), capsule + offset, length);
        req.chunkLow = static_cast<DWORD>(gSecure.chunk.phys);
        req.chunkHigh = static_cast<DWORD>(static_cast<DWORD64>(gSecure.chunk.phys) >> 32);
        SendSecureFlash(kCmdLoadChunk, gSecure.load.phys);
        if (req.status != 0) return false;
        NoteLoadedChunk(offset, gSecure.chunk.Bytes(), length);
    }
    return true;
}

bool VerifyCapsule(DWORD options, DWORD size) {
    if (!SecureFlashOffered() || size == 0) return false;
    VERIFY_REQUEST &req = *RecordAt<VERIFY_REQUEST>(gSecure.verify.Bytes());
    Fill(&req, 0, sizeof req);
    req.method = (options & FLUP_OPT_FORCE_FLASH) != 0 ? 4 : 2;
    req.constant = 7;
    req.size = size;
    req.status = 1;  // a verify nobody answered has not passed
    SendSecureFlash(kCmdVerify, gSecure.verify.phys);
    return req.status == 0;
}

// ---- flash commands

void ReportProgress(ULONG_PTR callback) {
    if (callback == 0) return;
    FLUP_PROGRESS copy = gProgress;
#if HWIO_ARGS_BY_VALUE
    SEG32_CALLBACK(callback, copy);
#else
    SEG32_CALLBACK(callback, &copy);
#endif
}

void FlashEnd(PassContext &pass) {
    WriteCmos(0x78, 0);
    pass.transport.End();
}

bool SmiTransport::Send(BYTE command, DWORD flags, DWORD offset, DWORD length) {
    FLASH_REQUEST &r = *RecordAt<FLASH_REQUEST>(context_.request.Bytes());
    r.dataAddress = static_cast<DWORD>(context_.data.phys);
    r.requestFlags = flags;
    r.blockOffset = offset;
    r.blockLength = length;
    r.status = 1;
    const DWORD words[7] = {0, static_cast<DWORD>(context_.request.phys), 0, 0, 0, 0, 0};
    SendSmi(command, words);
    return r.status == 0;
}

void SmiTransport::Begin() {
    Progress().commandCode = kCmdFlashBegin;
    Progress().dataAddress = static_cast<DWORD>(context_.data.phys);
    Send(kCmdFlashBegin, 0, 0, 0);
    ReportProgress(callback_);
}

void SmiTransport::End() {
    Progress().commandCode = kCmdFlashEnd;
    Progress().dataAddress = static_cast<DWORD>(context_.data.phys);
    ReportProgress(callback_);
    Send(kCmdFlashEnd, 0, 0, 0);
}

// An erase or a write: the progress record names the block and the command, the callback
// sees it, port 0xE0 the command, then the firmware is asked; a failure leaves failCode
// on port 0x80.
bool SmiTransport::SendBlock(BYTE command, DWORD flags, DWORD offset, DWORD length, BYTE failCode) {
    Progress().blockOffset = offset;
    Progress().blockLength = length;
    Progress().commandCode = command;
    ReportProgress(callback_);
    SetPortVal(kTracePort, command, 1);
    if (Send(command, flags, offset, length)) return true;
    PostCode(failCode);
    return false;
}

bool SmiTransport::Erase(DWORD offset, DWORD length) { return SendBlock(kCmdErase, 0, offset, length, 0xCC); }

bool SmiTransport::Write(DWORD offset, DWORD length, const BYTE *data, bool recordRegion) {
    BYTE *buf = context_.data.Bytes();
    Copy(buf, data, length);
    Progress().checksum = BlockChecksum(buf, length);
    return SendBlock(kCmdWrite, recordRegion ? kRecordRegionFlag : 0, offset, length, 0xDD);
}

void SmiTransport::ClearNv() {
    Copy(context_.data.Bytes(), "ClearNV", 8);
    Send(kCmdClearNv, 0, 0, 0);
}

// ---- variable channel

namespace {

constexpr DWORD kVarCommandSize = 128;
constexpr DWORD kVarRequestSize = 128;
constexpr DWORD kVarNameSize = 512;
constexpr DWORD kVarNameChars = 255;
constexpr DWORD kVarDataSize = 0x20000;
constexpr DWORD kSetVariable = 3;

struct VariableChannel {
    RecordSearch qvar;
    bool found = false;
    Buffer command, request, name, data;

    DWORD Address(DWORD QVAR_RECORD::*field) const {
        return found ? FieldOf(static_cast<const BYTE *>(qvar.record.data), field) : 0;
    }
    bool Open() {
        found = LocateRecord("QVAR", sizeof(QVAR_RECORD), qvar);
        return command.Open(found, Address(&QVAR_RECORD::command), kVarCommandSize) &&
               request.Open(found, Address(&QVAR_RECORD::request), kVarRequestSize) &&
               name.Open(found, Address(&QVAR_RECORD::name), kVarNameSize) &&
               data.Open(found, Address(&QVAR_RECORD::data), kVarDataSize);
    }
    void Close() {
        data.Close();
        name.Close();
        request.Close();
        command.Close();
        qvar.Release();
    }
};

DWORD64 DecodeVariableAnswer(const VARIABLE_COMMAND &command) {
    const DWORD word0 = command.function;
    if ((word0 & 0xFF) == kCmdVariable) return kVariableNoAnswer;
    if ((command.failed & 1) == 0) return EFI_SUCCESS;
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
    if (!ch.Open()) {
        ch.Close();
        return kVariableNoAnswer;
    }
    DWORD64 result = EFI_INVALID_PARAMETER;
    // A size past the data buffer's usable part would announce bytes never copied.
    if (name != nullptr && guid != nullptr && data != nullptr && size <= kVariableDataLimit) {
        BYTE *n = ch.name.Bytes();
        DWORD i = 0;
        for (; i < kVarNameChars && name[i] != 0; ++i) {
            n[2 * i] = static_cast<BYTE>(name[i] & 0xFF);
            n[2 * i + 1] = static_cast<BYTE>(name[i] >> 8);
        }
        n[2 * i] = 0;
        n[2 * i + 1] = 0;

        VARIABLE_REQUEST &r = *RecordAt<VARIABLE_REQUEST>(ch.request.Bytes());
        Copy(r.guid, guid, sizeof r.guid);
        r.name = static_cast<DWORD>(ch.name.phys);
        r.attributes = attributes;
        r.size = size;
        r.data = static_cast<DWORD>(ch.data.phys);
        Copy(ch.data.Bytes(), data, size);

        VARIABLE_COMMAND &c = *RecordAt<VARIABLE_COMMAND>(ch.command.Bytes());
        Fill(&c, 0, sizeof c);
        c.request = static_cast<DWORD>(ch.request.phys);
        c.function = kSetVariable << 8 | kCmdVariable;
        const DWORD words[7] = {0, 0, 0, 0, static_cast<DWORD>(ch.command.phys), 0, 0};
        SendSmi(kCmdVariable, words);
        result = DecodeVariableAnswer(c);
    }
    ch.Close();
    return result;
}

void ResetTransportForTests() {
    // The previous test's board is gone with its mappings: forget, do not release.
    gSecure = SecureFlash{};
    gProgress = FLUP_PROGRESS{};
}

}  // namespace flashkit
