#include "sim/firmware/flash_firmware.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/firmware/acpi_tables.h"
#include "sim/firmware/capsule_image.h"
#include "sim/firmware/firmware.h"
#include "sim/le_bytes.h"
#include "sim/state_file_io.h"

#if defined(_WIN32)
#include "platform/winapi.h"
// The kernel32 declarations of the console events the crash hook sends.
extern "C" {
typedef BOOL(PLATFORM_STDCALL *BK_CTRL_HANDLER)(DWORD event);
typedef DWORD(PLATFORM_STDCALL *BK_THREAD_START)(void *argument);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL GenerateConsoleCtrlEvent(DWORD event, DWORD processGroup);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL SetConsoleCtrlHandler(BK_CTRL_HANDLER handler, BOOL add);
PLATFORM_DLLIMPORT HANDLE PLATFORM_STDCALL CreateThread(void *security, size_t stackSize, BK_THREAD_START start, void *argument,
                                            DWORD flags, DWORD *threadId);
PLATFORM_DLLIMPORT HANDLE PLATFORM_STDCALL OpenThread(DWORD access, BOOL inherit, DWORD threadId);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL WaitForSingleObject(HANDLE handle, DWORD milliseconds);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetCurrentThreadId(void);
PLATFORM_DLLIMPORT HMODULE PLATFORM_STDCALL GetModuleHandleA(const char *name);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL CloseHandle(HANDLE handle);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetLastError(void);
}
constexpr DWORD kCtrlCEvent = 0, kCtrlBreakEvent = 1;
#endif

namespace sim {

namespace {

// Bytes from the state file's hex text; what names them in the error.
std::vector<uint8_t> FromHex(const std::string &s, const std::string &what) {
    // Only the digits are checked here; callers compare the length with the 4096-byte header or
    // the flash block size.
    std::optional<std::vector<uint8_t>> bytes = StateHexBytes(s);
    if (!bytes) throw std::invalid_argument(what + ": hex digits expected");
    return std::move(*bytes);
}

constexpr uint8_t kLoad = 0x1D, kPolicy = 0x1E, kVerify = 0x1F, kBegin = 0x20, kClearNv = 0x21, kErase = 0x22,
                  kWrite = 0x23, kEnd = 0x24, kVariable = 0xEF;
// loaded_ holds one flag per 4 KiB of capsule: 0x1801000 / 0x1000 gives 6145 flags.
constexpr uint32_t kTrackGrain = 0x1000;

}  // namespace

std::string FlashCommand::Text() const {
    switch (command) {
    case kBegin: return "begin";
    case kEnd: return "end";
    case kClearNv: return "clear-nv";
    case kErase: return "erase " + Hex(offset) + "+" + Hex(length);
    case kWrite: return "write " + Hex(offset) + "+" + Hex(length) + (flags & 0x80000000u ? " record" : "");
    default: return "command " + Hex(command);
    }
}

// The capsule's bytes, and the integrity value of the image they hold at an image offset
// (computed when first asked for, forgotten when a byte it covers changes).
struct FlashFirmware::CapsuleStore {
    uint8_t bytes[kCapsuleSize];
    struct Integrity {
        uint16_t imageOffset;
        uint64_t value;
    };
    // Belongs to the image offset stored with it, since the same bytes read from another offset
    // are a different image.
    std::optional<Integrity> integrity;

    // Stores a chunk; the integrity value stays when no byte it covers changes (a
    // capsule loaded again, or one whose BSA_ region or record area was prepared since).
    void Put(uint32_t offset, const uint8_t *src, uint32_t length) {
        if (integrity && ChangesCovered(offset, src, length)) integrity.reset();
        std::memcpy(bytes + offset, src, length);
    }
    bool ChangesCovered(uint32_t offset, const uint8_t *src, uint32_t length) const {
        if (std::memcmp(bytes + offset, src, length) == 0) return false;
        for (const ImageRange &r : kIntegrityRanges) {
            const uint32_t lo = std::max(offset, integrity->imageOffset + r.offset);
            const uint32_t hi = std::min(offset + length, integrity->imageOffset + r.offset + r.size);
            if (lo < hi && std::memcmp(bytes + lo, src + (lo - offset), hi - lo) != 0) return true;
        }
        return false;
    }
};

// One spare store shared by all instances. The atomic exchange keeps two boards on different
// threads from taking the same buffer.
std::atomic<FlashFirmware::CapsuleStore *> FlashFirmware::spareStore_{nullptr};

// Parks the released store and deletes the one parked before, so at most one spare is kept.
void FlashFirmware::StoreRecycler::operator()(CapsuleStore *store) const { delete spareStore_.exchange(store); }

// Its bytes are what an earlier capsule left: only bytes that arrived are ever read.
std::unique_ptr<FlashFirmware::CapsuleStore, FlashFirmware::StoreRecycler> FlashFirmware::NewStore() {
    // Taking the spare leaves null behind, so it has a single owner. It keeps its integrity value,
    // which still matches its old bytes, so loading the same capsule again needs no new
    // computation. A brand-new store has no value, so put() does not compare against its unset
    // bytes.
    CapsuleStore *store = spareStore_.exchange(nullptr);
    return std::unique_ptr<CapsuleStore, StoreRecycler>(store ? store : new CapsuleStore);
}

uint64_t FlashFirmware::StoreIntegrity(uint16_t imageOffset) const {
    std::optional<CapsuleStore::Integrity> &known = capsule_->integrity;
    if (!known || known->imageOffset != imageOffset)
        known = CapsuleStore::Integrity{imageOffset, CapsuleIntegrity(capsule_->bytes + imageOffset)};
    return known->value;
}

FlashFirmware::FlashFirmware(Board &board, FlashChip &chip, VariableStore &store)
    : board_(board), chip_(chip), store_(store) {}

void FlashFirmware::Attach() {
    board_.AddRam(kQflbRecord, kFwRecordsSize, "fw-flash-records");
    board_.AddRam(kFwBuffersBase, kFwBuffersSize, "fw-flash-buffers");
    // Bytes 0-7 of both records are not used (left zero).
    WriteRecord(board_.Ram(kQflbRecord, sizeof(FlashBuffersRecord)),
                FlashBuffersRecord{{}, uint32_t(kFwFlashData), uint32_t(kFwFlashRequest), uint32_t(kFwPolicyBuffer),
                                   uint32_t(kFwLoadRequest), uint32_t(kFwChunkBuffer), uint32_t(kFwVerifyRequest)});
    WriteRecord(board_.Ram(kQvarRecord, sizeof(VariableBuffersRecord)),
                VariableBuffersRecord{{}, uint32_t(kFwVarCommand), uint32_t(kFwVarRequest), uint32_t(kFwVarName),
                                      uint32_t(kFwVarData)});
    board_.AddSmiHandler([this](const SmiContext &smi) { Handle(smi); });
}

void FlashFirmware::PublishRecords(bool on) {
    uint8_t *header = board_.Ram(kDsdtAddress, 36);
    const uint32_t length = Get32(header + 4);
    uint8_t *t = board_.Ram(kDsdtAddress, length);
    const char *from[2] = {on ? "XFLB" : "QFLB", on ? "XVAR" : "QVAR"};
    const char *to[2] = {on ? "QFLB" : "XFLB", on ? "QVAR" : "XVAR"};
    for (int n = 0; n < 2; ++n)
        for (uint32_t i = 0; i + 5 <= length; ++i)
            if (t[i] == 0x08 && std::memcmp(t + i + 1, from[n], 4) == 0) std::memcpy(t + i + 1, to[n], 4);
    t[9] = 0;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = uint8_t(sum + t[i]);
    t[9] = uint8_t(-sum);
}

void FlashFirmware::Handle(const SmiContext &smi) {
    if (!smi.hasRegs) return;
    const uint64_t secureRequest = smi.regs[1] | uint64_t(smi.regs[2]) << 32;
    switch (smi.command) {
    case kLoad: LoadChunk(secureRequest); break;
    case kPolicy: QueryPolicy(secureRequest); break;
    case kVerify: Verify(secureRequest); break;
    case kBegin:
    case kClearNv:
    case kErase:
    case kWrite:
    case kEnd: Flash(smi.command, smi.regs[1]); break;
    case kVariable: Variable(smi.regs[4]); break;
    default: break;
    }
}

void FlashFirmware::QueryPolicy(uint64_t buffer) {
    uint8_t *b = board_.Ram(buffer, 512);
    if (!b) return;
    ++policyQueries_;
    WriteRecord(b, PolicyAnswer{1, uint8_t(secureFlash_ ? 1 : 0)});
}

void FlashFirmware::LoadChunk(uint64_t request) {
    uint8_t *r = board_.Ram(request, sizeof(ChunkRequest));
    if (!r) return;
    ++chunkCount_;
    if (chunkFaults_.Next()) return;  // status stays as the caller set it
    const ChunkRequest req = ReadRecord<ChunkRequest>(r);
    const uint32_t offset = req.offset, length = req.length;
    const uint8_t *src = board_.Ram(req.chunk, length);
    auto answer = [r](uint8_t status) { AnswerStatus<ChunkRequest>(r, status); };
    if (length == 0 || length > 0x10000 || offset > kCapsuleSize || length > kCapsuleSize - offset || !src)
        return answer(1);
    // Left unfilled: only bytes that arrived are ever read (the store must be complete).
    if (!capsule_) capsule_ = NewStore();
    if (offset == 0 || savedIntegrity_) {  // a new capsule begins; a restored store has only its header
        loaded_.assign(kCapsuleSize / kTrackGrain, false);
        if (savedIntegrity_ && offset != 0) loaded_[0] = true;
        savedIntegrity_.reset();
    }
    if (loaded_.empty()) loaded_.assign(kCapsuleSize / kTrackGrain, false);
    integrity_.reset();
    capsule_->Put(offset, src, length);
    for (uint32_t g = offset / kTrackGrain; g < (offset + length + kTrackGrain - 1) / kTrackGrain; ++g) loaded_[g] = true;
    answer(0);
}

void FlashFirmware::IgnoreCommands(uint8_t command, unsigned count, unsigned skip) {
    CallFaults *which = command == kVerify ? &ignoreVerify_ : command == kErase ? &ignoreErase_
                        : command == kWrite ? &ignoreWrite_ : nullptr;
    if (!which) throw std::invalid_argument("IgnoreCommands: verify, erase or write only");
    which->Clear();
    which->FailCalls(uint64_t(skip) + 1, count);
}

bool FlashFirmware::InPlanArea(uint32_t offset, uint32_t length) {
    const uint64_t end = uint64_t(offset) + length;
    return (offset >= 0x800000 && end <= 0x870000) || (offset >= 0x890000 && end <= FlashChip::kSize);
}

bool FlashFirmware::CapsuleComplete() const {
    if (loaded_.empty()) return false;
    for (bool b : loaded_)
        if (!b) return false;
    return true;
}

bool FlashFirmware::CapsuleVerifies(uint32_t requestSize) const {
    if (!CapsuleComplete() || requestSize != kCapsuleSize) return false;
    if (savedIntegrity_) {
        // A store restored from the state file holds only the header (the image bytes were
        // never filled in): the image and its identity record were checked when it was
        // loaded, the header is checked again.
        CapsuleInfo info;
        ReadCapsuleHeader(capsule_->bytes, kCapsuleHeaderSize, info);
        return info.guidOk && info.headerSize == kCapsuleHeaderSize && info.capsuleSize == kCapsuleSize &&
               info.imageOffset <= kCapsuleHeaderSize && info.hasIntegrity && info.integrity == *savedIntegrity_;
    }
    const CapsuleVerdict verdict = JudgeCapsule(capsule_->bytes, kCapsuleSize, [this](uint16_t imageOffset) {
        if (!integrity_) integrity_ = StoreIntegrity(imageOffset);
        return *integrity_;
    });
    return verdict.Ok();
}

void FlashFirmware::ForgetCapsule() {
    integrity_.reset();
    capsule_.reset();
    loaded_.clear();
    savedIntegrity_.reset();
}

void FlashFirmware::Verify(uint64_t request) {
    uint8_t *r = board_.Ram(request, sizeof(VerifyRequest));
    if (!r || ignoreVerify_.Next()) return;
    const VerifyRequest req = ReadRecord<VerifyRequest>(r);
    VerifyCall call{req.method, req.constant, req.size, false};
    call.passed = !refuseVerify_ && CapsuleVerifies(call.size);
    AnswerStatus<VerifyRequest>(r, call.passed ? 0 : 1);
    verifies_.push_back(call);
}

void FlashFirmware::Flash(uint8_t command, uint32_t request) {
    uint8_t *r = board_.Ram(request, sizeof(FlashRequest));
    if (!r) return;
    const FlashRequest req = ReadRecord<FlashRequest>(r);
    FlashCommand c{command, req.dataAddress, req.flags, req.offset, req.length, 1};
    const bool recordFlag = (c.flags & 0x80000000u) != 0;
    if ((command == kErase && ignoreErase_.Next()) || (command == kWrite && ignoreWrite_.Next())) {
        c.status = req.status;
        commands_.push_back(c);
        return;
    }
    switch (command) {
    case kBegin:
        session_ = true;
        c.status = 0;
        break;
    case kEnd:
        session_ = false;
        c.status = 0;
        break;
    case kClearNv: {
        const uint8_t *d = board_.Ram(c.dataAddress, 8);
        if (d && std::memcmp(d, "ClearNV", 8) == 0) {
            clearNv_ = true;
            c.status = 0;
        }
        break;
    }
    case kErase: {
        const bool whole = c.length != 0 && c.offset % FlashChip::kBlock == 0 && c.length % FlashChip::kBlock == 0;
        if (session_ && whole && InPlanArea(c.offset, c.length) && chip_.Erase(c.offset, c.length)) c.status = 0;
        break;
    }
    case kWrite: {
        const uint8_t *d = board_.Ram(c.dataAddress, c.length);
        // The record-region flag allows writes of that region only.
        const bool placeOk = !recordFlag || (c.offset >= kRecordRegion && c.length <= kRecordRegionSize &&
                                             c.offset - kRecordRegion <= kRecordRegionSize - c.length);
        const bool bounded = c.length != 0 && c.length <= kDataBufferSize && InPlanArea(c.offset, c.length);
        if (session_ && d && placeOk && bounded && chip_.Program(c.offset, d, c.length)) c.status = 0;
        break;
    }
    default: break;
    }
    AnswerStatus<FlashRequest>(r, c.status);
    commands_.push_back(c);
}

void FlashFirmware::Variable(uint32_t command) {
    uint8_t *c = board_.Ram(command, sizeof(VariableCommand));
    if (!c || !variableAnswering_) return;
    ++variableCalls_;
    const VariableCommand cmd = ReadRecord<VariableCommand>(c);
    auto answer = [c, &cmd](uint8_t error) {
        WriteField(c, offsetof(VariableCommand, word0), uint32_t(error) << 8);
        WriteField(c, offsetof(VariableCommand, flags), error ? (cmd.flags | 1) : (cmd.flags & ~1u));
    };
    if (variableError_) return answer(variableError_);
    if (((cmd.word0 >> 8) & 0xFF) != 3) return answer(0x86);
    const uint8_t *rb = board_.Ram(cmd.request, sizeof(VariableRequest));
    if (!rb) return answer(0x82);
    const VariableRequest r = ReadRecord<VariableRequest>(rb);
    const uint8_t *n = board_.Ram(r.name, 512);
    if (!n) return answer(0x82);
    std::u16string name;
    bool terminated = false;
    for (int i = 0; i < 256 && !terminated; ++i) {
        char16_t ch = char16_t(n[2 * i] | n[2 * i + 1] << 8);
        if (ch == 0) terminated = true;
        else name += ch;
    }
    const uint32_t size = r.size;
    const uint8_t *d = size ? board_.Ram(r.data, size) : nullptr;
    if (!terminated || name.empty() || (size && !d) || size > 0x20000) return answer(0x82);
    VarGuid guid;
    std::memcpy(guid.data(), r.guid, 16);
    if (size == 0) {
        if (!store_.Erase(VariableStore::Narrow(name), guid)) return answer(0x8E);
    } else {
        store_.Set(name, guid, std::vector<uint8_t>(d, d + size));
    }
    answer(0);
}

nlohmann::json FlashFirmware::ToJson() const {
    nlohmann::json j = nlohmann::json::object();
    if (!CapsuleComplete()) return j;
    CapsuleInfo info;
    ReadCapsuleHeader(capsule_->bytes, kCapsuleSize, info);
    j["header"] = StateHexText(capsule_->bytes, kCapsuleHeaderSize);
    const uint64_t integrity =
        savedIntegrity_ ? *savedIntegrity_
        : integrity_    ? *integrity_
                        : (info.imageOffset <= kCapsuleHeaderSize ? StoreIntegrity(info.imageOffset) : 0);
    j["imageIntegrity"] = Hex(integrity);
    return j;
}

void FlashFirmware::FromJson(const nlohmann::json &j) {
    if (!j.is_object()) throw std::invalid_argument("flash-capsule: object expected");
    if (!j.contains("header")) {
        ForgetCapsule();
        return;
    }
    std::vector<uint8_t> header = FromHex(j.at("header").get<std::string>(), "flash-capsule: header");
    if (header.size() != kCapsuleHeaderSize) throw std::invalid_argument("flash-capsule: header of 4096 bytes expected");
    const std::optional<uint64_t> integrity = StateHexNumber(j.at("imageIntegrity").get<std::string>());
    if (!integrity) throw std::invalid_argument("flash-capsule: imageIntegrity: a hex number expected");
    // Only the header is kept: the rest of the store is never read while savedIntegrity_
    // stands for the image (filling 24 MiB would cost every later run its page faults).
    capsule_ = NewStore();
    capsule_->integrity.reset();
    std::memcpy(capsule_->bytes, header.data(), header.size());
    loaded_.assign(kCapsuleSize / kTrackGrain, true);
    savedIntegrity_ = *integrity;
    integrity_.reset();
}

// ---- placement

FlashParts::FlashParts(Board &board, VariableStore &store)
    : chip(board),
      cmos(PlaceCmos(board)),
      post(PlacePostCodePort(board)),
      debugPort(PlaceDebugLogPort(board, 0xE0)),
      firmware(board, chip, store) {}

namespace {

// The chip as it leaves the factory: the standard image of version 1, built once, when
// a run first reads the chip.
const std::vector<uint8_t> &FactoryImage() {
    static const std::vector<uint8_t> image = MakeImage(1);
    return image;
}
void LoadFactoryLater(FlashChip &chip) {
    chip.LoadLater([](uint8_t *bytes) { std::memcpy(bytes, FactoryImage().data(), FlashChip::kSize); });
}
// Whether the chip holds the factory image: the only fill left pending here is the factory's.
bool HoldsFactoryImage(const FlashChip &chip) {
    return chip.Unread() || std::memcmp(chip.Data(), FactoryImage().data(), FlashChip::kSize) == 0;
}

// The flash files of a state file: "NAME.flash" (older files) and "NAME.flash.GEN".
std::string BaseName(const std::string &statePath) {
    const size_t slash = statePath.find_last_of("/\\");
    return slash == std::string::npos ? statePath : statePath.substr(slash + 1);
}
std::string FlashFileName(const std::string &statePath, uint64_t generation) {
    return BaseName(statePath) + ".flash." + std::to_string(generation);
}
bool OwnFlashFile(const std::string &statePath, const std::string &name) {
    const std::string own = BaseName(statePath) + ".flash";
    return name == own || (name.size() > own.size() + 1 && name.compare(0, own.size() + 1, own + ".") == 0 &&
                           name.find_first_not_of("0123456789", own.size() + 1) == std::string::npos);
}
std::string Beside(const std::string &statePath, const std::string &name) {
    const size_t slash = statePath.find_last_of("/\\");
    return slash == std::string::npos ? name : statePath.substr(0, slash + 1) + name;
}

// 64-bit FNV-1a over the chip's little-endian 64-bit words: tells a flash file that
// does not belong to its state file (replaced or cut short since).
uint64_t FlashChecksum(const uint8_t *bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    uint64_t words[512];  // 4 KiB at a time
    for (uint32_t i = 0; i < FlashChip::kSize; i += sizeof words) {
        // Copied out because the source bytes need not be aligned for 64-bit reads.
        std::memcpy(words, bytes + i, sizeof words);
        for (uint64_t word : words) h = (h ^ word) * 0x100000001B3ull;
    }
    return h;
}

// Size and modification time of a file; false when it cannot be had.
bool FileStamp(const std::string &path, uint64_t &size, int64_t &mtime) {
    std::error_code ec;
    const auto s = std::filesystem::file_size(path, ec);
    if (ec) return false;
    const auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return false;
    size = s;
    mtime = int64_t(t.time_since_epoch().count());
    return true;
}

#if defined(_WIN32)
// A console control event as Windows delivers it: the console starts a thread of the
// process at kernel32's CtrlRoutine, which calls the registered handlers, the last one
// registered first, until one answers TRUE. Sent by GenerateConsoleCtrlEvent, which
// needs a console (a program of a terminal has one). Wine's console delivers Ctrl-C
// only and refuses Ctrl-Break (ERROR_INVALID_HANDLE): then the thread is started here at
// CtrlRoutine, the entry the console would have used. Returns once the handlers have
// run (within ten seconds), so that what follows sees what they recorded.
std::atomic<DWORD> gControlThread{0};
BOOL PLATFORM_STDCALL NoteControlThread(DWORD) {
    gControlThread.store(GetCurrentThreadId());
    return FALSE;  // on to the program's own handlers
}

void SendConsoleEvent(DWORD event) {
    constexpr DWORD kSynchronize = 0x00100000, kWaitLimitMs = 10000;
    gControlThread.store(0);
    SetConsoleCtrlHandler(&NoteControlThread, TRUE);
    HANDLE thread = nullptr;
    if (!GenerateConsoleCtrlEvent(event, 0)) {
        const DWORD error = GetLastError();
        const auto routine = reinterpret_cast<BK_THREAD_START>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine"));
        if (event == kCtrlBreakEvent && routine != nullptr)
            thread = CreateThread(nullptr, 0, routine, reinterpret_cast<void *>(static_cast<uintptr_t>(event)), 0, nullptr);
        if (thread == nullptr)
            std::fprintf(stderr, "BK_SIM_CRASH_AT: the console refused the event (error %lu) and it could not be sent otherwise\n",
                         static_cast<unsigned long>(error));
    }
    // Bounded by the time passed, not by a count of sleeps: a Sleep(10) lasts a whole
    // timer period (15.6 ms on a default Windows timer).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
    while (thread == nullptr && gControlThread.load() == 0 && std::chrono::steady_clock::now() < deadline) Sleep(10);
    if (thread == nullptr && gControlThread.load() != 0) thread = OpenThread(kSynchronize, FALSE, gControlThread.load());
    if (thread != nullptr) {
        WaitForSingleObject(thread, kWaitLimitMs);
        CloseHandle(thread);
    }
    SetConsoleCtrlHandler(&NoteControlThread, FALSE);
}
#endif

// A test and demonstration hook: BK_SIM_CRASH_AT names a step of the commit at which
// the process ends at once, as a killed run would ("flash-file-written",
// "state-file-written"); with ":SIGINT" or ":SIGTERM" after it the process sends itself
// that signal there instead, as a user's Ctrl-C or kill would. On Windows ":SIGINT" is a
// console Ctrl-C event and ":CTRL_BREAK" a Ctrl-Break event (SIGTERM has no console
// event; it is raised as elsewhere).
void CrashPoint(const char *step) {
    const char *at = std::getenv("BK_SIM_CRASH_AT");
    const size_t n = std::strlen(step);
    if (!at || std::strncmp(at, step, n) != 0) return;
    if (at[n] == '\0') std::_Exit(137);
#if defined(_WIN32)
    if (std::strcmp(at + n, ":SIGINT") == 0) return SendConsoleEvent(kCtrlCEvent);
    if (std::strcmp(at + n, ":CTRL_BREAK") == 0) return SendConsoleEvent(kCtrlBreakEvent);
#endif
    if (std::strcmp(at + n, ":SIGINT") == 0) std::raise(SIGINT);
    if (std::strcmp(at + n, ":SIGTERM") == 0) std::raise(SIGTERM);
}

// Removes, in the state file's folder, what killed runs left: temporary files of this
// state file (its name, a dot and six characters, or ".tmp" at the end) and its flash
// files other than keep, once they are older than a few minutes (a run that is writing
// them holds the lock, so only the dead leave them that long).
void RemoveStaleFiles(const std::string &statePath, const std::string &keep) {
    namespace fs = std::filesystem;
    const std::string base = BaseName(statePath);
    const size_t slash = statePath.find_last_of("/\\");
    const fs::path folder = slash == std::string::npos ? fs::path(".") : fs::path(statePath.substr(0, slash + 1));
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= base.size() + 1 || name.compare(0, base.size() + 1, base + ".") != 0 || name == keep) continue;
        const std::string rest = name.substr(base.size() + 1);
        const bool temp = rest.size() == 6 || (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".tmp") == 0) ||
                          (rest.compare(0, 6, "flash.") == 0 && rest.find('.', 6) != std::string::npos);
        if (!temp && !OwnFlashFile(statePath, name)) continue;
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const auto t = it->last_write_time(e);
        if (!e && t < cutoff) fs::remove(it->path(), e);
    }
}

nlohmann::json StoredJson(const FlashParts::StoredFile &f) {
    return nlohmann::json{{"file", f.name},           {"generation", f.generation}, {"size", f.size},
                          {"mtime", std::to_string(f.mtime)}, {"checksum", Hex(f.checksum)}};
}

// Loads the flash file a state file names into the chip. When the file has the size and
// modification time recorded at write time it is read only when something first reads
// the chip (most commands never do); otherwise it is read and checked now.
void LoadFlashFile(const std::string &statePath, const nlohmann::json &j, FlashParts &p) {
    if (!j.at("file").is_string() || !j.contains("checksum") || !j.at("checksum").is_string())
        throw std::invalid_argument("flash: \"file\" and \"checksum\" strings expected");
    const std::string name = j.at("file").get<std::string>();
    // Only a file in the state file's own folder: the name comes from the file.
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..")
        throw std::invalid_argument("flash: bad file name '" + name + "'");
    if (statePath.empty()) throw std::invalid_argument("flash: '" + name + "' is kept beside a state file; none given");
    const std::string sumText = j.at("checksum").get<std::string>();
    const std::optional<uint64_t> checksum = StateHexNumber(sumText);
    if (!checksum) throw std::invalid_argument("flash: bad checksum " + sumText);
    FlashParts::StoredFile f;
    f.name = name;
    f.checksum = *checksum;
    if (j.contains("generation") && j.at("generation").is_number_unsigned()) f.generation = j.at("generation").get<uint64_t>();
    std::optional<int64_t> recordedTime;
    if (j.contains("mtime") && j.at("mtime").is_string()) {
        try {
            recordedTime = std::stoll(j.at("mtime").get<std::string>());
        } catch (const std::exception &) {
            throw std::invalid_argument("flash: bad mtime");
        }
    }
    const std::string path = Beside(statePath, name);
    const std::string missing = "flash: '" + name + "' is missing (the flash contents this state file names; a copied"
                                " state file needs the file beside it)";
    if (!FileStamp(path, f.size, f.mtime)) {
        if (StateFileKindOf(path) == StateFileKind::kMissing) throw std::runtime_error(missing);
        throw std::runtime_error("flash: cannot read '" + name + "'");
    }
    if (recordedTime && *recordedTime == f.mtime && f.size == FlashChip::kSize) {
        // Read when first needed, checked then (a file changed without its time is no
        // board: the run ends as a state file error would).
        std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rb"), [](std::FILE *fp) {
            if (fp) std::fclose(fp);
        });
        if (!file) throw std::runtime_error("flash: cannot read '" + name + "'");
        const uint64_t want = f.checksum;
        p.chip.LoadLater([file, want, name](uint8_t *bytes) mutable {
            const bool read = std::fread(bytes, 1, FlashChip::kSize, file.get()) == FlashChip::kSize;
            file.reset();
            if (!read || FlashChecksum(bytes) != want) {
                std::fprintf(stderr, "boardctl: flash: '%s' does not match the state file (checksum)\n", name.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    } else {
        std::string bytes, why;
        bool exists = false;
        if (!ReadStateFile(path, bytes, exists, why)) throw std::runtime_error("flash: cannot read '" + name + "': " + why);
        if (!exists) throw std::runtime_error(missing);
        const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes.data());
        if (bytes.size() != FlashChip::kSize || FlashChecksum(data) != f.checksum)
            throw std::runtime_error("flash: '" + name + "' does not match the state file (size or checksum)");
        p.chip.Load(data);
    }
    f.chipChanges = p.chip.Changes();
    p.flashFile = f;
    RemoveStaleFiles(statePath, name);
}

}  // namespace

uint64_t FlashParts::Checksum() {
    if (checksumAt_ != chip.Changes()) {
        checksum_ = FlashChecksum(chip.Data());
        checksumAt_ = chip.Changes();
    }
    return checksum_;
}

FlashParts &PlaceFlashParts(Board &board, const BoardProfile &) {
    FirmwareModels *fw = FirmwareOf(board);
    if (!fw) throw std::logic_error("PlaceFlashParts: the firmware models must be placed first");
    FlashParts &p = board.Make<FlashParts>(board, fw->store);
    LoadFactoryLater(p.chip);
    p.firmware.Attach();

    // Flash contents across runs. Beside a state file, a chip that differs from the
    // factory image is kept whole in a binary file next to it ("STATE.flash.GEN"), which
    // the JSON names; without a state file (and in older files), the blocks that differ
    // are kept inline as hex.
    auto inSync = [&p] { return !p.flashFile.name.empty() && p.chip.Changes() == p.flashFile.chipChanges; };
    board.AddStateSection(
        "flash",
        [&p, &board, inSync] {
            nlohmann::json j = nlohmann::json::object();
            if (inSync()) return StoredJson(p.flashFile);
            if (HoldsFactoryImage(p.chip)) return j;
            const std::string &statePath = board.StateFilePath();
            if (!statePath.empty()) {  // the file to be written (the sidecar below)
                j["file"] = FlashFileName(statePath, p.flashFile.generation + 1);
                j["checksum"] = Hex(p.Checksum());
                return j;
            }
            const uint8_t *factory = FactoryImage().data();
            const uint8_t *now = p.chip.Data();
            for (uint32_t b = 0; b < FlashChip::kSize; b += FlashChip::kBlock)
                if (std::memcmp(now + b, factory + b, FlashChip::kBlock) != 0)
                    j[Hex(b)] = StateHexText(now + b, FlashChip::kBlock);
            return j;
        },
        [&p, &board](const nlohmann::json &j) {
            if (!j.is_object()) throw std::invalid_argument("flash: object of blocks expected");
            p.flashFile = FlashParts::StoredFile{};
            if (j.contains("file")) return LoadFlashFile(board.StateFilePath(), j, p);
            if (j.empty()) return LoadFactoryLater(p.chip);
            std::vector<uint8_t> image = FactoryImage();
            for (const auto &[key, value] : j.items()) {
                const std::optional<uint64_t> offset = StateHexNumber(key);
                std::vector<uint8_t> bytes = FromHex(value.get<std::string>(), "flash: block " + key);
                if (!offset || *offset % FlashChip::kBlock || *offset >= FlashChip::kSize ||
                    bytes.size() != FlashChip::kBlock)
                    throw std::invalid_argument("flash: bad block " + key);
                std::memcpy(&image[*offset], bytes.data(), bytes.size());
            }
            p.chip.Load(image.data());
        });
    board.AddStateSidecar([&p, inSync](const std::string &statePath, std::string &error) {
        if (inSync() && StateFileKindOf(Beside(statePath, p.flashFile.name)) == StateFileKind::kFile) return true;
        if (HoldsFactoryImage(p.chip)) {
            p.flashFile.previous = p.flashFile.name;
            p.flashFile.name.clear();
            return true;
        }
        // A new file of the next generation; the one the state names now stays until
        // the new state file is in place.
        FlashParts::StoredFile f;
        f.generation = p.flashFile.generation + 1;
        f.name = FlashFileName(statePath, f.generation);
        f.checksum = p.Checksum();
        f.previous = p.flashFile.name;
        const std::string path = Beside(statePath, f.name);
        const std::string bytes(reinterpret_cast<const char *>(p.chip.Data()), FlashChip::kSize);
        if (!ReplaceStateFile(path, bytes, error) || !FileStamp(path, f.size, f.mtime)) {
            error = f.name + ": " + (error.empty() ? "cannot read it back" : error);
            return false;
        }
        f.chipChanges = p.chip.Changes();
        p.flashFile = f;
        CrashPoint("flash-file-written");
        return true;
    });
    board.AddStateCommitted([&p](const std::string &statePath) {
        CrashPoint("state-file-written");
        // Only this state file's own files: a copied state file may name the original's.
        const std::string previous = p.flashFile.previous;
        p.flashFile.previous.clear();
        if (!previous.empty() && previous != p.flashFile.name && OwnFlashFile(statePath, previous)) {
            std::error_code ec;
            std::filesystem::remove(Beside(statePath, previous), ec);
        }
        RemoveStaleFiles(statePath, p.flashFile.name);
    });
    board.AddStateSection("flash-capsule", p.firmware);
    return p;
}

FlashParts *FlashPartsOf(Board &board) { return board.Find<FlashParts>(); }

}  // namespace sim
