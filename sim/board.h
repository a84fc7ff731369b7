// The simulated board: the services that our HWIO layer and the native kernel32 shim
// reach. Device models claim ports, MSRs and memory here. The board composes parts of
// their own: the address spaces (address_space.h: ports, memory, register rules), the
// clock (clock.h), the profile and its schema (profile.h), the call log (call_log.h),
// the fault layer (faults.h) and the state store (state_store.h); it keeps the MSR
// file, CPUID and the SMI dispatch itself and says what a board state holds, and its
// functions below are the callers' way to all of them. The standard wiring lives in standard_board.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>  // declarations only: users of the JSON functions include json.hpp
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/hwio.h"
#include "sim/address_space.h"
#include "sim/call_log.h"
#include "sim/clock.h"
#include "sim/faults.h"
#include "sim/hex.h"
#include "sim/port_device.h"
#include "sim/profile.h"
#include "sim/state_sections.h"
#include "sim/state_store.h"

namespace sim {

// A model-specific register with behaviour. Returning false makes the HWIO call fail
// (like a #GP on the real processor).
class MsrDevice {
public:
    virtual ~MsrDevice() = default;
    virtual bool ReadMsr(uint32_t index, uint64_t &value) = 0;
    virtual bool WriteMsr(uint32_t index, uint64_t value) = 0;
};

struct CpuidRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool operator==(const CpuidRegs &) const = default;
};

// One software SMI: the byte written to the SMI command port and, for SetPortValReg,
// the seven register words loaded for the handler (all zero for SetPortVal).
struct SmiContext {
    uint16_t port = 0;
    uint8_t command = 0;
    bool hasRegs = false;
    std::array<uint32_t, 7> regs{};
};
using SmiHandler = std::function<void(const SmiContext &)>;
using PortWriteHook = std::function<void(uint16_t port, uint32_t value, uint8_t size)>;
using FirmwareTableProvider =
    std::function<DWORD(DWORD provider, DWORD tableId, void *buffer, DWORD size)>;


class Board {
public:
    // An empty board with the given profile: no RAM, no devices. Use
    // BuildStandardBoard (or the fixture in testing.h) for the standard wiring.
    explicit Board(const BoardProfile &profile = {});
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    BoardProfile &Profile() { return profile_; }
    const BoardProfile &Profile() const { return profile_; }

    // The function that places this board's devices; Rebuild() runs it again.
    using Wiring = std::function<void(Board &, const BoardProfile &)>;
    void SetWiring(Wiring wiring) { wiring_ = std::move(wiring); }
    // Drops every device, range, register, handler and state section (call log, debug
    // output and faults too), takes the new profile and runs the wiring again.
    // References to devices of the old wiring become invalid.
    void Rebuild(const BoardProfile &profile);

    // Device models owned by the board, destroyed on rebuild and with the board.
    template <class T, class... A>
    T &Make(A &&...args) {
        auto p = std::make_shared<T>(std::forward<A>(args)...);
        T &ref = *p;
        owned_.push_back({std::type_index(typeid(T)), std::move(p)});
        return ref;
    }
    // The first model of exactly type T the current wiring made, or null.
    template <class T>
    T *Find() {
        for (auto &[type, p] : owned_)
            if (type == std::type_index(typeid(T))) return static_cast<T *>(p.get());
        return nullptr;
    }

    sim::Clock &Clock() { return clock_; }

    // ---- port I/O space ----
    // Throws std::logic_error when a port is claimed already.
    void ClaimPorts(uint16_t first, uint16_t count, PortDevice &device);
    // Runs after every port write (after the device saw it), in registration order.
    void OnPortWrite(uint16_t port, PortWriteHook hook);
    // Runs on every write to the SMI command port, in registration order, before the
    // writing HWIO call returns.
    void AddSmiHandler(SmiHandler handler);
    // Last byte written to the SMI command port (reads of that port return it too).
    uint8_t LastSmiCommand() const { return lastSmi_; }

    // Port access as the HWIO calls do it; size 1, 2 or 4, else false. Unclaimed ports
    // read all ones and ignore writes.
    bool PortRead(uint16_t port, uint8_t size, uint32_t &value);
    bool PortWrite(uint16_t port, uint32_t value, uint8_t size, const uint32_t *regs7 = nullptr);

    // ---- physical address space ----
    // A RAM-backed range (zero-filled). Throws std::logic_error on overlap or size 0.
    void AddRam(uint64_t base, uint64_t size, const std::string &name) { space_.AddRam(base, size, name); }
    // A range decoded behind everything else (a flash window that chipset MMIO ranges
    // sit in): ranges added with AddRam may overlap it and win where they are; an access
    // no such range holds wholly goes to this one.
    void AddBackgroundRam(uint64_t base, uint64_t size, const std::string &name) {
        space_.AddBackgroundRam(base, size, name);
    }
    // The same for memory-mapped ROM (a flash window): as on the bus, stores through a
    // mapping never reach it. A mapping inside it reads the live bytes (a copy-on-write
    // view: a page the mapper stored into holds its stores until unmapped, and no longer
    // follows the chip); Ram() still gives the chip model its bytes to erase and program.
    void AddBackgroundRom(uint64_t base, uint64_t size, const std::string &name) {
        space_.AddBackgroundRom(base, size, name);
    }
    // Direct test access: pointer to len bytes at phys, or null when they are not all
    // inside one RAM range. No fault injection, no log, no counting.
    uint8_t *Ram(uint64_t phys, uint64_t len = 1) { return space_.Ram(phys, len); }
    // A change the world makes to registers behind memory outside an access of software
    // (a side channel: a wired level, a register a test sets): what software stored
    // through open mappings is taken by the register rules first, then `change` runs,
    // and what it changed is the registers' own value, not a store through a mapping
    // (the next access would otherwise undo it by the registers' rules).
    void ChangeFromOutside(const std::function<void()> &change);
    // Name of the RAM range holding phys, or "" when unbacked.
    std::string RamName(uint64_t phys) const { return space_.RamName(phys); }
    // Contents a RAM range gets on its first access (Ram(), Map()) rather than now: a
    // large range whose bytes are costly to make costs nothing in a run that never reads
    // it. An empty function drops a pending fill (the range keeps what it holds).
    void FillRamLater(uint64_t base, std::function<void(uint8_t *)> fill) { space_.FillRamLater(base, std::move(fill)); }
    // True while the range starting at base has a fill pending (nothing has read it).
    bool RamFillPending(uint64_t base) const { return space_.RamFillPending(base); }

    // MapPhysToLin: a pointer valid until Unmap(), or null when the range is empty,
    // reaches past the 4 GiB physical space, or is failed by the fault layer. *handle
    // is set (null on failure). As on the bus, memory that nothing backs reads all ones
    // and ignores writes. A range inside one RAM range maps that memory directly; any
    // other range (partly unbacked, or spanning ranges) gets a window of its own
    // (at most kMaxWindow bytes), filled from the RAM it covers, whose changed bytes
    // go back to that RAM on unmap.
    static constexpr uint64_t kPhysLimit = AddressSpace::kPhysLimit;
    static constexpr uint64_t kMaxWindow = AddressSpace::kMaxWindow;
    uint8_t *Map(uint64_t phys, uint64_t length, HANDLE *handle);
    // Runs before a mapping overlapping [base, base + len) is handed out, so that a
    // memory-mapped model can bring what it shows up to date (levels wired to inputs).
    void OnMap(uint64_t base, uint64_t len, MapHook hook) { space_.OnMap(base, len, std::move(hook)); }
    // UnmapPhysicalMemory: false when the handle is unknown or the pointer is not the
    // one that mapping returned (the mapping then stays open).
    bool Unmap(HANDLE handle, const uint8_t *linear);
    // A device register in physical memory (PCI configuration, memory-mapped blocks)
    // with bits that a store through a mapping cannot simply replace: read-only bits
    // keep their value, a 1 written to a write-one-to-clear bit clears it (0 keeps it).
    // Applied to every register whose aligned 32-bit word changed through a mapping (a
    // store of the very value read to the whole word is not seen), at the next access
    // of software (a port, MSR, mapping or allocation call) and at the latest when the
    // mapping is released; a mapping taken before the mask follows it too. Direct
    // access through Ram() bypasses it, as a model setting its own status does. Width
    // 1, 2 or 4; a later mask replaces one at the same address.
    void SetRegisterMask(uint64_t phys, uint8_t width, uint32_t readOnly, uint32_t writeOneToClear) {
        space_.SetRegisterMask(phys, width, readOnly, writeOneToClear);
    }
    // AllocatePhysMemory: page-aligned, zeroed, from the DMA pool; 0 on failure.
    uint64_t Allocate(uint32_t size, HANDLE *handle);
    bool Free(HANDLE handle);

    size_t OpenMappings() const { return space_.OpenMappings(); }
    size_t OpenAllocations() const { return space_.OpenAllocations(); }
    std::vector<MappingInfo> OpenMappingList() const { return space_.OpenMappingList(); }
    // MapPhysToLin calls so far, failed ones included.
    uint64_t MappingCount() const { return mapCalls_; }
    // AllocatePhysMemory calls so far, failed ones included.
    uint64_t AllocationCount() const { return allocCalls_; }

    // ---- MSRs and CPUID ----
    // Plain registers. SetMsr makes the register present (the processor has it); an
    // MSR that is neither present nor handled fails reads and writes like a #GP, and
    // the HWIO call returns FALSE.
    void SetMsr(uint32_t index, uint64_t value) { msrs_[index] = value; }
    void RemoveMsr(uint32_t index) { msrs_.erase(index); }
    bool HasMsr(uint32_t index) const { return msrs_.count(index) != 0 || msrHandlers_.count(index) != 0; }
    // Value of a plain MSR for tests; 0 when absent.
    uint64_t Msr(uint32_t index) const;
    void AddMsrHandler(uint32_t index, MsrDevice &device);
    // What the processor lets software write to a plain MSR: a write the rule refuses
    // faults like a #GP (the HWIO call fails) and leaves the register as it was. The
    // test side channel (SetMsr) and the state file are not writes of software.
    using MsrWriteRule = std::function<bool(uint64_t value)>;
    void SetMsrWriteRule(uint32_t index, MsrWriteRule rule) { msrRules_[index] = std::move(rule); }
    bool ReadMsr(uint32_t index, uint64_t &value);
    bool WriteMsr(uint32_t index, uint64_t value);

    // A leaf whose sub-leaf does not matter is set with kAnySubleaf; an exact sub-leaf
    // entry wins over it. Unknown leaves return zeros.
    static constexpr uint32_t kAnySubleaf = 0xFFFFFFFF;
    void SetCpuid(uint32_t leaf, uint32_t subleaf, const CpuidRegs &regs);
    CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const;

    // ---- PCI configuration space (ECAM) ----
    static constexpr uint64_t kEcamBase = 0xC0000000;
    static uint64_t PciAddress(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t reg = 0) {
        return kEcamBase | uint64_t(bus) << 20 | uint64_t(dev) << 15 | uint64_t(fn) << 12 | reg;
    }
    // The function's 4 KiB configuration space, or null when its bus is not backed.
    uint8_t *PciConfig(uint8_t bus, uint8_t dev, uint8_t fn) { return Ram(PciAddress(bus, dev, fn), 4096); }

    // ---- progress callback (SEG32_CALLBACK) ----
    void ProgressCallback(ULONG_PTR callback, const FLUP_PROGRESS &record);

    // ---- call log (the part in call_log.h; the calls below are shorthands) ----
    CallLog &Calls() { return log_; }
    const CallLog &Calls() const { return log_; }
    void SetLogging(bool on) { log_.SetEnabled(on); }
    bool Logging() const { return log_.Enabled(); }
    void Log(CallRecord record) { log_.Add(std::move(record)); }
    const std::vector<CallRecord> &CallRecords() const { return log_.Records(); }
    void ClearCallLog() { log_.Clear(); }
    std::string CallLogText() const { return log_.Text(); }

    // ---- fault injection (the part in faults.h; shorthands below) ----
    FaultLayer &Faults() { return faults_; }
    // The n-th MapPhysToLin call from now fails (1 = the next one). Several may be set.
    void FailMappingNumber(uint64_t n) { faults_.FailMappingNumber(n); }
    // Every mapping that overlaps [base, base + len) fails.
    void FailMappingsInRange(uint64_t base, uint64_t len) { faults_.FailMappingsInRange(base, len); }
    void FailAllocations(bool on) { faults_.FailAllocations(on); }
    // Seeded random layer: each mapping fails with the given probability.
    void RandomMappingFaults(uint32_t seed, double probability) { faults_.RandomMappingFaults(seed, probability); }
    void ClearFaults() { faults_.Clear(); }

    // ---- debug output (OutputDebugStringA in native builds) ----
    void DebugPrint(const char *text) { debug_.emplace_back(text ? text : ""); }
    const std::vector<std::string> &DebugOutput() const { return debug_; }
    void ClearDebugOutput() { debug_.clear(); }

    // ---- firmware table service (GetSystemFirmwareTable in native builds) ----
    void SetFirmwareTableProvider(FirmwareTableProvider provider) { tables_ = std::move(provider); }
    // 0 when no provider is set.
    DWORD FirmwareTable(DWORD provider, DWORD tableId, void *buffer, DWORD size);

    // ---- state file ----
    // Sections hold what a real board keeps across power cycles. The core saves the
    // profile and the plain MSRs; models add their own. `load` may throw on bad data.
    using SaveFn = StateSections::SaveFn;
    using LoadFn = StateSections::LoadFn;
    void AddStateSection(const std::string &name, SaveFn save, LoadFn load) {
        state_.Sections().Add(name, std::move(save), std::move(load));
    }
    // A model that saves itself with ToJson() and loads with FromJson(j); it lives as long
    // as the board.
    template <class Model>
    void AddStateSection(const std::string &name, Model &model) {
        AddStateSection(
            name, [&model] { return model.ToJson(); }, [&model](const nlohmann::json &j) { model.FromJson(j); });
    }
    nlohmann::json StateJson() const;
    bool SaveState(const std::string &path, std::string *error = nullptr) const;
    // Loads a file written by SaveState. A different profile rebuilds the board first.
    // Sections absent from the file keep their state, unknown ones are ignored. On any
    // error (unreadable, not JSON, not a state file, bad section) the board is left as
    // it was and *error says why.
    bool LoadState(const std::string &path, std::string *error = nullptr);
    bool LoadStateJson(const nlohmann::json &state, std::string *error = nullptr);
    // The state file the board is kept in, when there is one: sections with bulky
    // contents (the flash chip) keep them in files beside it and name them in the JSON.
    // Without a path they stay inline. SaveState and LoadState set it.
    void SetStateFilePath(const std::string &path) const { state_.SetPath(path); }
    const std::string &StateFilePath() const { return state_.Path(); }
    // Writes the files beside the state file that the state JSON names (each replaced in
    // one step, only when its contents changed); call it under the state file's lock,
    // before the JSON itself is replaced. False with *error on the first failure.
    using SidecarFn = StateStore::SidecarFn;
    void AddStateSidecar(SidecarFn write) { state_.AddSidecar(std::move(write)); }
    bool WriteStateSidecars(std::string *error = nullptr) const { return state_.WriteSidecars(error); }
    // Runs after the state file was replaced (still under its lock): a sidecar removes
    // the files the old state named.
    using CommittedFn = StateStore::CommittedFn;
    void AddStateCommitted(CommittedFn fn) { state_.AddCommitted(std::move(fn)); }
    void StateCommitted() const { state_.Committed(); }
    // What the hardware itself writes at power-on over whatever a state file kept (the
    // processor's facts in the firmware's variables): runs after every state load.
    void AddAfterStateLoad(std::function<void()> action) { state_.AddAfterLoad(std::move(action)); }

private:

    void ClearWiring();
    void AddCoreStateSections();
    struct AccessScope;
    void ApplyState(const nlohmann::json &state);

    BoardProfile profile_;
    Wiring wiring_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> owned_;
    sim::Clock clock_;

    AddressSpace space_;
    std::multimap<uint16_t, PortWriteHook> portHooks_;
    std::vector<SmiHandler> smiHandlers_;
    uint8_t lastSmi_ = 0;

    uint64_t mapCalls_ = 0;
    uint64_t allocCalls_ = 0;

    std::map<uint32_t, uint64_t> msrs_;
    std::map<uint32_t, MsrDevice *> msrHandlers_;
    std::map<uint32_t, MsrWriteRule> msrRules_;
    std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> cpuid_;

    sim::CallLog log_;
    FaultLayer faults_;

    std::vector<std::string> debug_;
    FirmwareTableProvider tables_;
    StateStore state_;
};

// The board the HWIO functions and the kernel32 shim work on. Never null: when none
// was set, a standard board with the default profile is created on first use.
Board *CurrentBoard();
// Installs a board (not owned) as current; null goes back to the default board.
void SetCurrentBoard(Board *board);
// Throws away the default board and builds a fresh standard one; returns it (and makes
// it current).
Board *ResetDefaultBoard();

namespace detail {
void ForgetBoard(Board *board);  // a board being destroyed stops being current
}


}  // namespace sim
