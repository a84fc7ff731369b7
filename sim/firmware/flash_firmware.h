// The firmware's secure-flash, flash-access and variable handlers on the software SMI
// port, the buffers it announces through the DSDT records "QFLB" and "QVAR", and the
// capsule store it keeps between calls (and, through the state file, between runs).
//
//   sim::FlashParts *fp = sim::FlashPartsOf(board);
//   fp->chip.Load(image.data());            // the running firmware
//   fp->firmware.SetSecureFlash(false);     // firmware offers no secure flash
//   fp->firmware.RefuseChunk(3);            // the third chunk from now is refused
//   fp->chip.FailErase(0x1700000);          // that block cannot be erased
//   fp->cmos.Reg(0x6E); fp->post.History(); fp->debugPort.Log();
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/devices/cmos.h"
#include "sim/devices/flash_chip.h"
#include "sim/firmware/variable_store.h"

namespace sim {

// Firmware memory for the update library's channels.
enum : uint64_t {
    kQflbRecord = 0x7FFE0000,  // RAM range "fw-flash-records" (64 KiB); DSDT "QFLB"
    kQvarRecord = 0x7FFE0100,  // DSDT "QVAR"
    kFwRecordsSize = 0x10000,
    kFwFlashRequest = 0x7FFE1000,
    kFwPolicyBuffer = 0x7FFE2000,
    kFwLoadRequest = 0x7FFE3000,
    kFwVerifyRequest = 0x7FFE4000,
    kFwVarCommand = 0x7FFE5000,
    kFwVarRequest = 0x7FFE6000,
    kFwVarName = 0x7FFE7000,
    kFwBuffersBase = 0x7FA00000,  // RAM range "fw-flash-buffers"
    kFwBuffersSize = 0x80000,
    kFwFlashData = 0x7FA00000,
    kFwChunkBuffer = 0x7FA20000,
    kFwVarData = 0x7FA40000,
};

// The records the firmware publishes and the requests it answers, as the firmware lays
// them out (little-endian, packed). Declared here on their own, not taken from the update
// library: the simulated firmware is the independent check of the library's layouts.
#pragma pack(push, 1)
struct FlashBuffersRecord {  // "QFLB"
    uint8_t reserved[8];
    uint32_t flashData, flashRequest, policyBuffer, loadRequest, chunkBuffer, verifyRequest;
};
struct VariableBuffersRecord {  // "QVAR"
    uint8_t reserved[8];
    uint32_t command, request, name, data;
};
struct PolicyAnswer {
    uint8_t present, secureFlash;
};
struct ChunkRequest {
    uint64_t chunk;
    uint32_t offset, length;
    uint8_t status;
};
struct VerifyRequest {
    uint8_t method;
    uint32_t constant;
    uint8_t reserved1[16];
    uint32_t size;
    uint8_t reserved2[4];
    uint8_t status;
    uint8_t reserved3[4];
};
struct FlashRequest {
    uint32_t dataAddress, flags, offset, length;
    uint8_t status;
};
struct VariableCommand {
    uint32_t word0;  // (function << 8) | 0xEF; answered: error code << 8
    uint32_t request;
    uint8_t reserved1[16];
    uint32_t flags;  // bit 0: failed
    uint8_t reserved2[20];
};
struct VariableRequest {
    uint8_t guid[16];
    uint32_t name, attributes, size, data;
};
#pragma pack(pop)
static_assert(sizeof(FlashBuffersRecord) == 32 && offsetof(FlashBuffersRecord, flashData) == 8 &&
              offsetof(FlashBuffersRecord, verifyRequest) == 28);
static_assert(sizeof(VariableBuffersRecord) == 24 && offsetof(VariableBuffersRecord, command) == 8 &&
              offsetof(VariableBuffersRecord, data) == 20);
static_assert(sizeof(PolicyAnswer) == 2);
static_assert(sizeof(ChunkRequest) == 17 && offsetof(ChunkRequest, offset) == 8 && offsetof(ChunkRequest, status) == 16);
static_assert(sizeof(VerifyRequest) == 34 && offsetof(VerifyRequest, constant) == 1 && offsetof(VerifyRequest, size) == 21 &&
              offsetof(VerifyRequest, status) == 29);
static_assert(sizeof(FlashRequest) == 17 && offsetof(FlashRequest, flags) == 4 && offsetof(FlashRequest, offset) == 8 &&
              offsetof(FlashRequest, length) == 12 && offsetof(FlashRequest, status) == 16);
static_assert(sizeof(VariableCommand) == 48 && offsetof(VariableCommand, request) == 4 &&
              offsetof(VariableCommand, flags) == 24);
static_assert(sizeof(VariableRequest) == 32 && offsetof(VariableRequest, name) == 16 &&
              offsetof(VariableRequest, attributes) == 20 && offsetof(VariableRequest, size) == 24 &&
              offsetof(VariableRequest, data) == 28);

// A record copied out of firmware memory, and back (memory has no alignment to rely on).
template <typename Record>
Record ReadRecord(const uint8_t *bytes) {
    Record r;
    std::memcpy(&r, bytes, sizeof r);
    return r;
}
template <typename Record>
void WriteRecord(uint8_t *bytes, const Record &r) {
    std::memcpy(bytes, &r, sizeof r);
}
// One field of a record in firmware memory, the rest left as it is: a request is
// answered in place by its answer fields alone (what the command itself changed under
// the record, an erased block, stays).
template <typename Field>
void WriteField(uint8_t *bytes, size_t offset, const Field &value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}
template <typename Record>
void AnswerStatus(uint8_t *bytes, uint8_t status) {
    WriteField(bytes, offsetof(Record, status), status);
}

// One flash command as the handler found its request (after answering).
struct FlashCommand {
    uint8_t command = 0;
    uint32_t dataAddress = 0, flags = 0, offset = 0, length = 0;
    uint8_t status = 0;
    std::string Text() const;  // "erase 0x1700000+0x1000", "write 0x864000+0x1000 record", "begin", ...
};

struct VerifyCall {
    uint8_t method = 0;
    uint32_t constant = 0, size = 0;
    bool passed = false;
};

class FlashFirmware {
public:
    static constexpr uint32_t kRecordRegion = 0x864000;
    static constexpr uint32_t kRecordRegionSize = 0x4000;

    FlashFirmware(Board &board, FlashChip &chip, VariableStore &store);

    // Backs the records and buffers with RAM, fills the records and registers the SMI
    // handler.
    void Attach();

    // The DSDT announces the records (default) or not: the names are renamed in the
    // installed DSDT, so that the library has to allocate its own buffers.
    void PublishRecords(bool on);

    // ---- secure flash
    void SetSecureFlash(bool offered) { secureFlash_ = offered; }
    unsigned PolicyQueries() const { return policyQueries_; }
    // The n-th chunk from now (1 = the next) is refused; replaces an earlier one.
    void RefuseChunk(unsigned n) {
        chunkFaults_.Clear();
        chunkFaults_.FailCalls(n);
    }
    void RefuseVerify(bool on) { refuseVerify_ = on; }
    // Commands the firmware never answers (its status byte stays as the caller sent it):
    // of the commands `command` (0x1F verify, 0x22 erase, 0x23 write) from now, `skip` are
    // answered, then `count` are not.
    void IgnoreCommands(uint8_t command, unsigned count, unsigned skip = 0);
    unsigned ChunksLoaded() const { return chunkCount_; }
    const std::vector<VerifyCall> &Verifies() const { return verifies_; }
    // Every byte of the capsule arrived (in any order).
    bool CapsuleComplete() const;
    // The firmware's rule: complete, the capsule GUID, header size 0x1000, capsule size
    // 0x1801000 (also in the request), image offset inside the header, the integrity
    // value of the header's spare area equal to the one of the loaded image, and the
    // image's identity record naming this board (project code and model).
    bool CapsuleVerifies(uint32_t requestSize) const;
    void ForgetCapsule();

    // ---- flash access
    // What the firmware accepts, as its flash handler bounds it: writes of at most its
    // data buffer, erases of whole 4 KiB blocks, both only inside the areas the update
    // plan may touch (0x800000-0x86FFFF and 0x890000 up to the end of the chip).
    static constexpr uint32_t kDataBufferSize = 0x20000;
    static bool InPlanArea(uint32_t offset, uint32_t length);
    bool InSession() const { return session_; }
    const std::vector<FlashCommand> &Commands() const { return commands_; }
    void ClearCommands() { commands_.clear(); }
    bool ClearNvRequested() const { return clearNv_; }

    // ---- variable channel
    void SetVariableAnswering(bool on) { variableAnswering_ = on; }
    // Every variable command fails with this error code (bits 8-15 of the answer); 0: off.
    void SetVariableError(uint8_t code) { variableError_ = code; }
    unsigned VariableCalls() const { return variableCalls_; }

    // State file form of the capsule store.
    nlohmann::json ToJson() const;
    void FromJson(const nlohmann::json &j);

private:
    void Handle(const SmiContext &smi);
    void LoadChunk(uint64_t request);
    void QueryPolicy(uint64_t buffer);
    void Verify(uint64_t request);
    void Flash(uint8_t command, uint32_t request);
    void Variable(uint32_t command);

    Board &board_;
    FlashChip &chip_;
    VariableStore &store_;

    bool secureFlash_ = true;
    unsigned policyQueries_ = 0;
    unsigned chunkCount_ = 0;
    CallFaults chunkFaults_;
    bool refuseVerify_ = false;
    CallFaults ignoreVerify_, ignoreErase_, ignoreWrite_;  // commands left unanswered
    // A store given up goes to the next board's firmware (tests build a board per case):
    // its 24 MiB stay mapped, so that a new store costs no page faults, and the integrity
    // value of the image it holds goes with it, so that the same capsule loaded again
    // is not hashed again.
    struct CapsuleStore;
    struct StoreRecycler {
        void operator()(CapsuleStore *store) const;
    };
    static std::unique_ptr<CapsuleStore, StoreRecycler> NewStore();
    static std::atomic<CapsuleStore *> spareStore_;  // one store kept for the next firmware
    uint64_t StoreIntegrity(uint16_t imageOffset) const;
    std::unique_ptr<CapsuleStore, StoreRecycler> capsule_;  // the store, made on the first chunk
    std::vector<bool> loaded_;              // per 4 KiB of the capsule
    std::optional<uint64_t> savedIntegrity_;  // integrity of a store restored from the state file
    mutable std::optional<uint64_t> integrity_;  // of the loaded image, computed once per load
    std::vector<VerifyCall> verifies_;

    bool session_ = false;
    bool clearNv_ = false;
    std::vector<FlashCommand> commands_;

    bool variableAnswering_ = true;
    uint8_t variableError_ = 0;
    unsigned variableCalls_ = 0;
};

// The update library's side of the board, placed together.
struct FlashParts {
    FlashParts(Board &board, VariableStore &store);
    FlashChip chip;
    Cmos &cmos;
    PostCodePort &post;
    DebugLogPort &debugPort;
    FlashFirmware firmware;
    // The flash file beside the state file, as loaded or last written: its name carries
    // its generation ("STATE.flash.3"); it is written once and never changed, and the
    // state file names it with the size, modification time and checksum it had then.
    struct StoredFile {
        std::string name;
        uint64_t generation = 0, checksum = 0, size = 0;
        int64_t mtime = 0;                 // file system time, as recorded
        uint64_t chipChanges = ~0ull;      // FlashChip::Changes() while the chip holds it
        std::string previous;              // the file the last state named, removed after commit
    };
    StoredFile flashFile;
    // Checksum of the chip's contents, computed once per change.
    uint64_t Checksum();

private:
    uint64_t checksumAt_ = ~0ull, checksum_ = 0;
};

// Places the flash chip (with the standard image of version 1), CMOS, ports 0x80 and
// 0xE0 and the flash firmware. Needs PlaceFirmware first (variable store, DSDT).
FlashParts &PlaceFlashParts(Board &board, const BoardProfile &profile);
FlashParts *FlashPartsOf(Board &board);

}  // namespace sim
