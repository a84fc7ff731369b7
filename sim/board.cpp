/*
 * Carries out software's accesses to a simulated board and saves or restores the board's state as
 * JSON. Port, mapping, allocation and MSR calls share one pattern: an AccessScope first settles
 * earlier stores through open mappings, then the call reaches a device, the address space or the
 * plain MSR table, and a snapshot closes the access on every return path. Wiring is replaced as a
 * whole: a rebuild drops hooks and handlers before the devices they may point into, then registers
 * the core state sections and runs the wiring function again. Loading a state checks the JSON
 * first, applies the profile before the sections, and reapplies a backup when applying throws.
 */
#include "sim/board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace sim {

using nlohmann::json;

// Uppercase digits without padding, so 0x1a0 gives "0x1A0". The longest result is 18 characters
// plus the terminator, which fits the buffer.
std::string Hex(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
    return buf;
}

// ---------------------------------------------------------------- board

// One access of software to the board: the register rules first take what software
// stored through open mappings since the last access; what the models change during the
// access is theirs, not a store of software.
struct Board::AccessScope {
    // Settling in the constructor means that even an access refused for its size or by an injected
    // fault first applies the register rules to earlier stores.
    explicit AccessScope(Board &b) : board(b) { board.space_.SettleMappings(); }
    // Runs after the return value is computed and also when a device or handler throws, so model
    // changes are not taken for stores of software at the next settling.
    ~AccessScope() { board.space_.SnapshotMappings(); }
    AccessScope(const AccessScope &) = delete;
    AccessScope &operator=(const AccessScope &) = delete;
    Board &board;
};

Board::Board(const BoardProfile &profile) : profile_(profile) { AddCoreStateSections(); }

// The members then go in reverse order of declaration: the state store, handlers, hooks and
// address space before owned_. Keep owned_ declared ahead of them, or callbacks would outlive the
// devices they refer to.
Board::~Board() { detail::ForgetBoard(this); }

void Board::ClearWiring() {
    // Hooks and handlers may point into owned devices: drop them before the devices.
    portHooks_.clear();
    smiHandlers_.clear();
    msrHandlers_.clear();
    msrRules_.clear();
    tables_ = nullptr;
    state_.Clear();
    clock_.Reset();
    // The address space holds plain pointers to port devices and hooks that may capture models, so
    // it too is emptied before owned_ releases them.
    space_.Clear();
    msrs_.clear();
    cpuid_.clear();
    owned_.clear();
    log_.Clear();
    debug_.clear();
    lastSmi_ = 0;
    mapCalls_ = 0;
    allocCalls_ = 0;
    ClearFaults();
}

// The wiring function itself survives ClearWiring, which is what allows it to run again. The core
// sections must be added anew because clearing the state store dropped them, and the wiring is
// given the stored profile_, not the caller's reference.
void Board::Rebuild(const BoardProfile &profile) {
    ClearWiring();
    profile_ = profile;
    AddCoreStateSections();
    if (wiring_) wiring_(*this, profile_);
}

// ---- ports

void Board::ClaimPorts(uint16_t first, uint16_t count, PortDevice &device) { space_.ClaimPorts(first, count, device); }

// A multimap keeps equal keys in insertion order, which gives hooks on one port their registration
// order.
void Board::OnPortWrite(uint16_t port, PortWriteHook hook) { portHooks_.emplace(port, std::move(hook)); }

void Board::AddSmiHandler(SmiHandler handler) { smiHandlers_.push_back(std::move(handler)); }

// Size 1 gives 0xFF and size 2 gives 0xFFFF. Size 4 is a case of its own because shifting a 32-bit
// value by 32 is undefined.
static uint32_t SizeMask(uint8_t size) { return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

bool Board::PortRead(uint16_t port, uint8_t size, uint32_t &value) {
    AccessScope access(*this);
    if (size != 1 && size != 2 && size != 4) return false;
    if (faults_.AccessFails(FaultLayer::Access::kPortRead, port)) return false;
    // A claiming device wins even on the SMI command port; the last command is read back there
    // only when nobody claims the port. On failure above, value is left untouched.
    if (PortDevice *d = space_.PortOwner(port))
        value = d->Read(port, size) & SizeMask(size);
    else if (port == profile_.smiCommandPort)
        value = lastSmi_;
    else
        value = SizeMask(size);
    return true;
}

bool Board::PortWrite(uint16_t port, uint32_t value, uint8_t size, const uint32_t *regs7) {
    AccessScope access(*this);
    if (size != 1 && size != 2 && size != 4) return false;
    // Device and hooks both see the value cut to the access size: 0x12345 written with size 2
    // arrives as 0x2345.
    value &= SizeMask(size);
    if (PortDevice *d = space_.PortOwner(port)) d->Write(port, value, size);
    auto [lo, hi] = portHooks_.equal_range(port);
    for (auto it = lo; it != hi; ++it) it->second(port, value, size);
    if (port == profile_.smiCommandPort) {
        SmiContext smi;
        smi.port = port;
        // Just the low byte is the command, so a 16-bit write of 0x1234 issues command 0x34. It is
        // stored before the handlers run, so they already see it through LastSmiCommand().
        smi.command = static_cast<uint8_t>(value);
        lastSmi_ = smi.command;
        // When given, regs7 must point to at least seven words; without it the context keeps its
        // zeroed registers and hasRegs stays false.
        if (regs7) {
            smi.hasRegs = true;
            std::memcpy(smi.regs.data(), regs7, sizeof(uint32_t) * 7);
        }
        // Copy: a handler may register further handlers.
        auto handlers = smiHandlers_;
        // A handler registered during this loop goes into the member vector, not the copy, and so
        // first runs on the next SMI.
        for (auto &h : handlers) h(smi);
    }
    return true;
}

void Board::ChangeFromOutside(const std::function<void()> &change) {
    AccessScope scope(*this);
    change();
}

// ---- physical memory (the address space; the board counts the calls, injects faults
// and brackets each access of software)

uint8_t *Board::Map(uint64_t phys, uint64_t length, HANDLE *handle) {
    AccessScope access(*this);
    // Counted before the fault check so that failed calls are included, and the handle is nulled
    // early so that an injected failure leaves no stale one behind.
    ++mapCalls_;
    if (handle) *handle = nullptr;
    if (faults_.MappingFails(phys, length)) return nullptr;
    return space_.Map(phys, length, handle);
}

bool Board::Unmap(HANDLE handle, const uint8_t *linear) {
    AccessScope access(*this);
    return space_.Unmap(handle, linear);
}

uint64_t Board::Allocate(uint32_t size, HANDLE *handle) {
    AccessScope access(*this);
    ++allocCalls_;
    if (handle) *handle = nullptr;
    if (faults_.AllocationFails()) return 0;
    // The pool comes from the current profile, so a changed profile moves later allocations.
    return space_.Allocate(size, profile_.dmaPoolBase, profile_.dmaPoolSize, handle);
}

bool Board::Free(HANDLE handle) {
    AccessScope access(*this);
    return space_.Free(handle);
}

// ---- MSRs and CPUID

uint64_t Board::Msr(uint32_t index) const {
    // Looks at plain registers alone, past handlers and injected faults. A result of 0 may also be
    // a present register holding 0; HasMsr() tells the two apart.
    auto it = msrs_.find(index);
    return it == msrs_.end() ? 0 : it->second;
}

void Board::AddMsrHandler(uint32_t index, MsrDevice &device) {
    // emplace does not overwrite, so the first handler stays registered when this throws. The map
    // keeps a bare pointer: the device must live until the wiring is cleared.
    if (!msrHandlers_.emplace(index, &device).second)
        throw std::logic_error("AddMsrHandler: MSR " + Hex(index) + " has a handler already");
}

bool Board::ReadMsr(uint32_t index, uint64_t &value) {
    AccessScope access(*this);
    if (faults_.AccessFails(FaultLayer::Access::kMsrRead, index)) return false;
    // A handler takes precedence over a plain register with the same index, and its result is
    // final: there is no fallback to the plain value when it refuses.
    auto it = msrHandlers_.find(index);
    if (it != msrHandlers_.end()) return it->second->ReadMsr(index, value);
    auto plain = msrs_.find(index);
    if (plain == msrs_.end()) return false;
    value = plain->second;
    return true;
}

bool Board::WriteMsr(uint32_t index, uint64_t value) {
    AccessScope access(*this);
    if (faults_.AccessFails(FaultLayer::Access::kMsrWrite, index)) return false;
    auto it = msrHandlers_.find(index);
    if (it != msrHandlers_.end()) return it->second->WriteMsr(index, value);
    auto plain = msrs_.find(index);
    if (plain == msrs_.end()) return false;
    // Rules are consulted for plain registers only, after the presence check; a handled MSR
    // enforces its own limits. A write to an absent MSR fails and does not create it.
    auto rule = msrRules_.find(index);
    if (rule != msrRules_.end() && !rule->second(value)) return false;
    plain->second = value;
    return true;
}

void Board::SetCpuid(uint32_t leaf, uint32_t subleaf, const CpuidRegs &regs) { cpuid_[{leaf, subleaf}] = regs; }

CpuidRegs Board::Cpuid(uint32_t leaf, uint32_t subleaf) const {
    auto it = cpuid_.find({leaf, subleaf});
    // With only {4, kAnySubleaf} set, a query for leaf 4, sub-leaf 2 misses the first lookup and
    // is answered here.
    if (it == cpuid_.end()) it = cpuid_.find({leaf, kAnySubleaf});
    return it == cpuid_.end() ? CpuidRegs{} : it->second;
}

// ---- progress callback

void Board::ProgressCallback(ULONG_PTR callback, const FLUP_PROGRESS &record) {
    if (callback == 0) return;
    reinterpret_cast<FLUP_PROGRESS_FN>(callback)(&record);
}

// ---- firmware tables

DWORD Board::FirmwareTable(DWORD provider, DWORD tableId, void *buffer, DWORD size) {
    return tables_ ? tables_(provider, tableId, buffer, size) : 0;
}

// ---- state file

static constexpr const char *kStateFormat = "boardkit-sim-state";
// Compared for equality on load, so raising it makes files with the former number be refused.
static constexpr int kStateVersion = 1;
// The top-level keys of a board state, as StateJson writes them.
static constexpr const char *kStateKeys[] = {"format", "version", "profile", "sections"};

void Board::AddCoreStateSections() {
    // Plain MSRs as {"0x1A0": "0x850089"}: hex keys and values, readable and exact.
    // Only registers the processor has take a value; others in the file are ignored.
    AddStateSection(
        "msr",
        [this] {
            json j = json::object();
            for (const auto &[i, v] : msrs_) j[Hex(i)] = Hex(v);
            return j;
        },
        [this](const json &j) {
            if (!j.is_object()) throw std::runtime_error("not an object");
            // Changes go into a copy that replaces msrs_ after the last entry has parsed, so a bad
            // entry halfway leaves the registers as they were. Registers the file does not mention
            // keep their values.
            std::map<uint32_t, uint64_t> m = msrs_;
            for (const auto &[k, v] : j.items()) {
                if (!v.is_string()) throw std::runtime_error("MSR " + k + ": expected a hex string, found " + StateShown(v));
                const std::optional<uint64_t> index = StateNumberText(k);
                // The range check must come before the casts below: 0x1000001A0 would otherwise be
                // cut to 0x1A0 and overwrite that register.
                if (!index || *index > 0xFFFFFFFFull) throw std::runtime_error("bad MSR index " + StateClipped(k));
                const std::optional<uint64_t> value = StateNumberText(v.get<std::string>());
                if (!value) throw std::runtime_error("bad value for MSR " + StateClipped(k));
                if (m.count(static_cast<uint32_t>(*index))) m[static_cast<uint32_t>(*index)] = *value;
            }
            msrs_ = std::move(m);
        });
}

json Board::StateJson() const {
    const json sections = state_.Sections().Save();
    // A key added here must also go into kStateKeys, or LoadStateJson refuses the board's own
    // files and StateJson backups no longer match what it accepts.
    return json{{"format", kStateFormat}, {"version", kStateVersion}, {"profile", ProfileToJson(profile_)},
                {"sections", sections}};
}

bool Board::SaveState(const std::string &path, std::string *error) const {
    return state_.Save(path, [this] { return StateJson().dump(2) + "\n"; }, error);
}

// The profile comes first because a rebuild discards the registered sections; the data must load
// into the sections of the new wiring. An equal profile skips the rebuild, so devices and
// references to them stay valid. May throw with the state partly applied; LoadStateJson handles
// that.
void Board::ApplyState(const json &state) {
    if (state.contains("profile")) {
        BoardProfile p = ProfileFromJson(state.at("profile"), profile_);
        if (!(p == profile_)) {
            if (wiring_)
                Rebuild(p);
            else
                profile_ = p;
        }
    }
    if (state.contains("sections")) state_.Sections().Load(state.at("sections"));
    // Last, so that the registered actions can overwrite what the sections have just loaded.
    state_.AfterLoad();
}

// Whether arrays and objects nest deeper than `limit` in v, found without recursion: a
// hostile file may nest them far deeper than the stack that showing or walking them
// recursively would need.
static bool NestsDeeperThan(const json &v, size_t limit) {
    std::vector<std::pair<const json *, size_t>> todo{{&v, 0}};
    while (!todo.empty()) {
        // Copied, not referenced: pop_back destroys the element and emplace_back may move the
        // vector's storage.
        const auto [at, depth] = todo.back();
        todo.pop_back();
        if (!at->is_structured()) continue;
        // The outermost container has depth 0, so with a limit of 64, 64 nested arrays pass and a
        // 65th is refused. Scalars do not count as a level.
        if (depth >= limit) return true;
        for (const json &child : *at) todo.emplace_back(&child, depth + 1);
    }
    return false;
}

bool Board::LoadStateJson(const json &state, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    // A board's state nests a few levels; anything far deeper is no state file.
    constexpr size_t kMaxDepth = 64;
    // Must precede the other checks, since dump() and the messages below may walk the value
    // recursively.
    if (NestsDeeperThan(state, kMaxDepth))
        return fail("not a board state (nested more than " + std::to_string(kMaxDepth) + " levels deep)");
    // contains() has to guard each lookup: operator[] on a const object with a missing key is
    // undefined.
    if (!state.is_object() || !state.contains("format") || state["format"] != kStateFormat)
        return fail("not a board state (no \"format\": \"" + std::string(kStateFormat) + "\")");
    if (!state.contains("version") || state["version"] != kStateVersion)
        return fail("unsupported board state version " + (state.contains("version") ? state["version"].dump() : "none"));
    for (const auto &[key, value] : state.items()) {
        if (std::find(std::begin(kStateKeys), std::end(kStateKeys), key) == std::end(kStateKeys))
            return fail(StateClipped(key) + ": unknown top-level key (a board state has format, version, profile, sections)");
    }
    if (!state.contains("sections")) {
        // A bad profile is named first: it is the likelier fault of a hand-made file.
        try {
            // The parsed profile is discarded; the call is made for the exception that names what
            // is wrong with it.
            if (state.contains("profile")) ProfileFromJson(state.at("profile"), profile_);
        } catch (const std::exception &e) {
            return fail(e.what());
        }
        return fail("no \"sections\": not a whole board state");
    }
    if (!state["sections"].is_object()) return fail("\"sections\" is not an object");
    // Taken after the checks and before the first change, so a file refused above leaves the board
    // untouched.
    const json backup = StateJson();
    try {
        ApplyState(state);
    } catch (const std::exception &e) {
        // Put back what was there; the backup came from this board, so it loads.
        try {
            // If the failed state had changed the profile, the backup's profile differs in turn
            // and rebuilds the wiring a second time before its sections load. The caller still
            // gets the first error, not one from this step.
            ApplyState(backup);
        } catch (...) {
        }
        return fail(e.what());
    }
    return true;
}

bool Board::LoadState(const std::string &path, std::string *error) {
    // The store handles the path and the file; checking, applying and rolling back stay in
    // LoadStateJson, so both ways of loading follow the same rules.
    return state_.Load(path, [this](const json &state, std::string *why) { return LoadStateJson(state, why); }, error);
}

}  // namespace sim
