// The firmware's variable store and the SMI handler of its variable mailbox.
//
// Variables are named by a UTF-16 name and a vendor GUID and hold bytes. The handler
// runs on the software SMI 0x90: it takes the 272-byte command block at the start of the
// mailbox, reads (0x80000006) or writes (0x80000007) the field it names and answers in
// the block's value word. An unknown variable, a field past the variable's end or a
// field size other than 1 to 4 leaves the store unchanged and answers 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/board.h"

namespace sim {

// A vendor GUID in its standard 16-byte layout.
using VarGuid = std::array<uint8_t, 16>;
// "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9" (braces allowed); throws std::invalid_argument.
VarGuid ParseGuid(const std::string &text);
std::string GuidText(const VarGuid &guid);

// The GUIDs of the variables this board's firmware keeps.
extern const VarGuid kSetupGuid;          // "Setup", "VexaKelvoSetupData", "VexaFanSetupFeatures", "SetupLedData"
extern const VarGuid kCpuSetupGuid;
extern const VarGuid kPchSetupGuid;
extern const VarGuid kSaSetupGuid;
extern const VarGuid kOcmrGuid;           // both OCMR variables
extern const VarGuid kGlobalVariableGuid; // "OsIndications"

// GUID of a variable of the standard set by name; throws std::out_of_range for others.
const VarGuid &StandardVariableGuid(const std::string &name);

// Size of a standard variable: the four big setup variables take theirs from the
// generated setup layout tables, the others are this board's own. 0 for other names.
uint32_t StandardVariableSize(const std::string &name);

class VariableStore {
public:
    using Key = std::pair<std::u16string, VarGuid>;

    // Names are ASCII in the std::string forms (every variable of this board is).
    static std::u16string Wide(const std::string &ascii);
    static std::string Narrow(const std::u16string &name);  // non-ASCII as '?'

    void Set(const std::string &name, const VarGuid &guid, std::vector<uint8_t> bytes);
    void Set(const std::u16string &name, const VarGuid &guid, std::vector<uint8_t> bytes);
    bool Erase(const std::string &name, const VarGuid &guid);
    void Clear() { vars_.clear(); }
    // Null when absent.
    std::vector<uint8_t> *Find(const std::u16string &name, const VarGuid &guid);
    std::vector<uint8_t> *Find(const std::string &name, const VarGuid &guid) { return Find(Wide(name), guid); }
    const std::map<Key, std::vector<uint8_t>> &All() const { return vars_; }

    // Little-endian field access for tests and tools; throw std::out_of_range when the
    // variable is absent or the field does not fit.
    uint32_t Field(const std::string &name, const VarGuid &guid, uint32_t offset, uint32_t size) const;
    void SetField(const std::string &name, const VarGuid &guid, uint32_t offset, uint32_t size, uint32_t value);
    // Same, for the standard variables by name alone.
    uint32_t Field(const std::string &name, uint32_t offset, uint32_t size = 1) const {
        return Field(name, StandardVariableGuid(name), offset, size);
    }
    void SetField(const std::string &name, uint32_t offset, uint32_t size, uint32_t value) {
        SetField(name, StandardVariableGuid(name), offset, size, value);
    }

    // The board's factory defaults for every variable the catalogue uses.
    void SeedDefaults();

    // State file form: [{"name": "...", "guid": "...", "data": "hex"}, ...].
    nlohmann::json ToJson() const;
    // Replaces the whole store; throws on bad data (the store is then unchanged).
    void FromJson(const nlohmann::json &j);

private:
    std::map<Key, std::vector<uint8_t>> vars_;
};

// One command the mailbox handler received, as it found the block.
struct MailboxRequest {
    std::array<uint8_t, 272> block{};
    uint32_t offset = 0, size = 0, value = 0, command = 0;
    std::u16string name;
    VarGuid guid{};
    uint32_t answer = 0;       // value word after handling
    bool handled = false;      // variable found and field inside it
    uint32_t lockWord = 0;     // the global lock word while the SMI ran
};

class MailboxFirmware {
public:
    static constexpr uint8_t kSmiValue = 0x90;
    static constexpr uint32_t kCmdGet = 0x80000006;
    static constexpr uint32_t kCmdSet = 0x80000007;

    MailboxFirmware(Board &board, VariableStore &store, uint64_t mailbox);

    // Registers the SMI handler with the board.
    void Attach();
    // The handler stops answering (the block stays as the caller wrote it).
    void SetAnswering(bool on) { answering_ = on; }
    // Reads the lock word for the request log (none: 0).
    void SetLockWordProbe(std::function<uint32_t()> probe) { lockProbe_ = std::move(probe); }

    const std::vector<MailboxRequest> &Requests() const { return requests_; }
    void ClearRequests() { requests_.clear(); }

private:
    void Handle();

    Board &board_;
    VariableStore &store_;
    uint64_t mailbox_;
    bool answering_ = true;
    std::function<uint32_t()> lockProbe_;
    std::vector<MailboxRequest> requests_;
};

}  // namespace sim
