// One physical-memory mapping, released when the object goes out of scope, so that
// every path of a routine gives its mappings back.
#pragma once

#include "platform/hwio.h"
#include "platform/types.h"

class PhysMapping {
public:
    PhysMapping() = default;
    PhysMapping(DWORD phys, DWORD length) { Map(phys, length); }
    ~PhysMapping() {
        if (linear_ != nullptr) {
            UnmapPhysicalMemory(handle_, linear_);
        }
    }
    PhysMapping(const PhysMapping &) = delete;
    PhysMapping &operator=(const PhysMapping &) = delete;

    // Maps the range (an object maps at most once).
    bool Map(DWORD phys, DWORD length) {
        if (linear_ == nullptr) {
            linear_ = MapPhysToLin(static_cast<PHYS_ADDR>(phys), length, &handle_);
        }
        return linear_ != nullptr;
    }
    BYTE *Data() const { return linear_; }
    bool IsMapped() const { return linear_ != nullptr; }

private:
    HANDLE handle_ = nullptr;
    BYTE *linear_ = nullptr;
};
