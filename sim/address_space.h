// The board's address spaces: the I/O ports and the devices that claim them, and the
// physical memory — RAM and ROM ranges, the mappings and allocations handed to software,
// and the rules of memory-mapped registers, applied to what software stores through a
// mapping at every access of software (SettleMappings / SnapshotMappings bracket it).
// Board composes it, counts the calls and injects the faults.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"
#include "sim/port_device.h"

namespace sim {

using MapHook = std::function<void()>;

// An open mapping, as tests and the leak check see it.
struct MappingInfo {
    uint64_t handle;
    uint64_t phys;
    uint64_t length;
};

class AddressSpace {
public:
    static constexpr uint64_t kPhysLimit = 1ull << 32;
    static constexpr uint64_t kMaxWindow = 64ull << 20;

    // ---- ports
    // Throws std::logic_error when a port is claimed already.
    void ClaimPorts(uint16_t first, uint16_t count, PortDevice &device);
    // The device whose claim holds the port, or null.
    PortDevice *PortOwner(uint16_t port);

    // ---- memory (Board's functions of the same names say what each does)
    void AddRam(uint64_t base, uint64_t size, const std::string &name) { AddRamTo(ram_, base, size, name); }
    void AddBackgroundRam(uint64_t base, uint64_t size, const std::string &name) {
        AddRamTo(backgroundRam_, base, size, name);
    }
    void AddBackgroundRom(uint64_t base, uint64_t size, const std::string &name);
    uint8_t *Ram(uint64_t phys, uint64_t len = 1);
    std::string RamName(uint64_t phys) const;
    void FillRamLater(uint64_t base, std::function<void(uint8_t *)> fill);
    bool RamFillPending(uint64_t base) const;
    // A mapping of [phys, phys + length), or null; no faults, no counting.
    uint8_t *Map(uint64_t phys, uint64_t length, HANDLE *handle);
    void OnMap(uint64_t base, uint64_t len, MapHook hook) { mapHooks_.push_back({base, len, std::move(hook)}); }
    bool Unmap(HANDLE handle, const uint8_t *linear);
    void SetRegisterMask(uint64_t phys, uint8_t width, uint32_t readOnly, uint32_t writeOneToClear);
    // Page-aligned, zeroed, first fit in the pool [poolBase, poolBase + poolSize); 0 on failure.
    uint64_t Allocate(uint32_t size, uint64_t poolBase, uint64_t poolSize, HANDLE *handle);
    bool Free(HANDLE handle);

    size_t OpenMappings() const { return mappings_.size(); }
    size_t OpenAllocations() const { return allocations_.size(); }
    std::vector<MappingInfo> OpenMappingList() const;

    // Before an access of software: the register rules take what software stored through
    // open mappings since the last access. After it: what the models changed during the
    // access is the registers' own value, not a store of software.
    void SettleMappings();
    void SnapshotMappings();

    // Drops every claim, range, mapping, mask, allocation and hook.
    void Clear();

private:
    struct RamRange {
        uint64_t base;
        uint64_t size;
        std::string name;
        std::unique_ptr<uint8_t, std::function<void(uint8_t *)>> data{};
        mutable std::function<void(uint8_t *)> pendingFill{};  // run on first access
        void Reach() const;  // runs the pending fill, once
        bool readOnly = false;  // ROM: stores through mappings are dropped
        // ROM: a copy-on-write view of [offset, offset + length) and what releases it;
        // null when the host cannot give one (the mapping then gets a window of its own).
        std::function<uint8_t *(uint64_t offset, uint64_t length, std::function<void()> &release)> view{};
    };
    struct Mapping {
        uint64_t phys;
        uint64_t length;
        uint8_t *linear;
        std::vector<uint8_t> window;  // own bytes when not mapped directly
        std::vector<uint8_t> before;  // the bytes as mapped, when anything is checked on unmap
        std::function<void()> release{};  // a ROM view's own unmapping
    };
    struct RegisterMask {
        uint8_t width;
        uint32_t readOnly;
        uint32_t writeOneToClear;
    };
    struct Allocation {
        uint64_t phys;
        uint64_t size;
    };
    struct MapHookEntry {
        uint64_t base, len;
        MapHook hook;
    };

    const RamRange *FindRam(uint64_t phys, uint64_t len) const;
    const RamRange *ReachRam(uint64_t phys, uint64_t len);  // FindRam, pending fill done
    const RamRange *RangeAt(uint64_t base) const;  // the range starting at base
    void AddRamTo(std::map<uint64_t, RamRange> &ranges, uint64_t base, uint64_t size, const std::string &name,
                  bool readOnly = false);
    bool MasksOverlap(uint64_t phys, uint64_t length) const;
    // What goes to memory for the aligned words over masked registers that software
    // changed through the mapping: masked bytes as the register rules leave them, the
    // others as stored. Marks the bytes it decided in *covered when given.
    std::vector<std::pair<uint64_t, uint8_t>> RuledStores(const Mapping &m, std::vector<bool> *covered) const;
    bool StoreRam(uint64_t phys, uint8_t value);  // false where nothing writable backs it
    void CommitMapping(const Mapping &m);
    HANDLE NewHandle() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(++lastHandle_)); }

    std::map<uint16_t, std::pair<uint16_t, PortDevice *>> ports_;  // first -> (count, device)
    std::vector<MapHookEntry> mapHooks_;
    std::map<uint64_t, RamRange> ram_;  // by base
    std::map<uint64_t, RamRange> backgroundRam_;  // by base
    std::map<uintptr_t, Mapping> mappings_;
    std::map<uint64_t, RegisterMask> masks_;  // by address
    std::map<uintptr_t, Allocation> allocations_;
    uint64_t lastHandle_ = 0;
};

}  // namespace sim
