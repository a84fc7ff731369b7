#include "sim/address_space.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "sim/hex.h"

#if defined(__unix__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
#include "platform/types.h"
// The kernel32 declarations the ROM views use.
extern "C" {
PLATFORM_DLLIMPORT HANDLE PLATFORM_STDCALL CreateFileMappingA(HANDLE file, void *security, DWORD protect, DWORD sizeHigh,
                                                  DWORD sizeLow, const char *name);
PLATFORM_DLLIMPORT void *PLATFORM_STDCALL MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                            size_t bytes);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL UnmapViewOfFile(const void *base);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL CloseHandle(HANDLE handle);
}
#endif

namespace sim {

void AddressSpace::ClaimPorts(uint16_t first, uint16_t count, PortDevice &device) {
    if (count == 0 || uint32_t(first) + count > 0x10000)
        throw std::logic_error("ClaimPorts: bad range at " + Hex(first));
    for (const auto &[base, entry] : ports_)
        if (first < base + entry.first && base < first + count)
            throw std::logic_error("ClaimPorts: port " + Hex(first) + " overlaps a claim at " + Hex(base));
    ports_[first] = {count, &device};
}

PortDevice *AddressSpace::PortOwner(uint16_t port) {
    auto it = ports_.upper_bound(port);
    if (it == ports_.begin()) return nullptr;
    --it;
    return port < it->first + it->second.first ? it->second.second : nullptr;
}

namespace {

// Zero-filled bytes for a RAM range; large ranges stay untouched (and cost nothing) until
// used. On POSIX systems they come straight from mmap, between two inaccessible pages
// that stop a stray access past either end (as the heap's red zones would): the leak
// checker of a sanitized build then does not read every range for pointers at exit (they
// hold the guest's bytes, never the host's pointers), nor does the heap poison and
// unpoison them on each board.
std::unique_ptr<uint8_t, std::function<void(uint8_t *)>> AllocateRam(size_t size) {
#if defined(__unix__)
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - 3 * page) throw std::bad_alloc();  // the rounding below would wrap
    const size_t inner = (size + page - 1) / page * page, whole = inner + 2 * page;
    void *p = mmap(nullptr, whole, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    uint8_t *bytes = static_cast<uint8_t *>(p) + page;
    if (mprotect(bytes, inner, PROT_READ | PROT_WRITE) != 0) {
        munmap(p, whole);
        throw std::bad_alloc();
    }
#if defined(MADV_HUGEPAGE)
    // Large pages where the system offers them: a 24 MiB flash filled at once then takes
    // a dozen page faults instead of thousands (only a hint; no error if refused).
    if (inner >= (size_t(2) << 20)) madvise(bytes, inner, MADV_HUGEPAGE);
#endif
    return {bytes, [page, whole](uint8_t *b) { munmap(b - page, whole); }};
#else
    void *p = std::calloc(size, 1);
    if (!p) throw std::bad_alloc();
    return {static_cast<uint8_t *>(p), [](uint8_t *b) { std::free(b); }};
#endif
}

}  // namespace

namespace {

using ViewFn = std::function<uint8_t *(uint64_t offset, uint64_t length, std::function<void()> &release)>;

// Bytes for a ROM range that mappings see through copy-on-write views of the same
// memory: they read what the chip holds, and what they store stays theirs. Empty
// (view null) when the host gives no such memory; the range is then plain RAM.
std::unique_ptr<uint8_t, std::function<void(uint8_t *)>> AllocateRom(size_t size, ViewFn &view) {
#if defined(__unix__)
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - page) throw std::bad_alloc();
    const size_t inner = (size + page - 1) / page * page;
    const int fd = memfd_create("boardkit-rom", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void *p = ftruncate(fd, static_cast<off_t>(inner)) == 0
                  ? mmap(nullptr, inner, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    view = [fd, page](uint64_t offset, uint64_t length, std::function<void()> &release) -> uint8_t * {
        const uint64_t first = offset / page * page;
        const size_t whole = static_cast<size_t>((offset - first + length + page - 1) / page * page);
        void *v = mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, static_cast<off_t>(first));
        if (v == MAP_FAILED) return nullptr;
        release = [v, whole] { munmap(v, whole); };
        return static_cast<uint8_t *>(v) + (offset - first);
    };
    return {static_cast<uint8_t *>(p), [fd, inner](uint8_t *b) {
                munmap(b, inner);
                close(fd);
            }};
#elif defined(_WIN32)
    constexpr DWORD kPageReadWrite = 0x04, kMapWrite = 0x2, kMapCopy = 0x1;
    constexpr uint64_t kGranularity = 0x10000;  // views start on 64 KiB boundaries
    HANDLE section = CreateFileMappingA(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)), nullptr, kPageReadWrite,
                                        0, static_cast<DWORD>(size), nullptr);
    if (section == nullptr) return nullptr;
    void *p = MapViewOfFile(section, kMapWrite, 0, 0, size);
    if (p == nullptr) {
        CloseHandle(section);
        return nullptr;
    }
    view = [section](uint64_t offset, uint64_t length, std::function<void()> &release) -> uint8_t * {
        const uint64_t first = offset / kGranularity * kGranularity;
        void *v = MapViewOfFile(section, kMapCopy, 0, static_cast<DWORD>(first), static_cast<size_t>(offset - first + length));
        if (v == nullptr) return nullptr;
        release = [v] { UnmapViewOfFile(v); };
        return static_cast<uint8_t *>(v) + (offset - first);
    };
    return {static_cast<uint8_t *>(p), [section](uint8_t *b) {
                UnmapViewOfFile(b);
                CloseHandle(section);
            }};
#else
    (void)size;
    (void)view;
    return nullptr;
#endif
}

}  // namespace

void AddressSpace::AddBackgroundRom(uint64_t base, uint64_t size, const std::string &name) {
    AddRamTo(backgroundRam_, base, size, name, true);
}

void AddressSpace::AddRamTo(std::map<uint64_t, RamRange> &ranges, uint64_t base, uint64_t size, const std::string &name,
                     bool readOnly) {
    if (size == 0 || base + size < base) throw std::logic_error("AddRam: bad range for " + name);
    for (const auto &[b, r] : ranges)
        if (base < b + r.size && b < base + size)
            throw std::logic_error("AddRam: " + name + " at " + Hex(base) + " overlaps " + r.name);
    if (size > SIZE_MAX) throw std::logic_error("AddRam: " + name + " too large for this host");
    RamRange r{base, size, name};
    r.readOnly = readOnly;
    if (readOnly) r.data = AllocateRom(static_cast<size_t>(size), r.view);
    if (!r.data) r.data = AllocateRam(static_cast<size_t>(size));
    ranges.emplace(base, std::move(r));
}

const AddressSpace::RamRange *AddressSpace::FindRam(uint64_t phys, uint64_t len) const {
    auto in = [phys, len](const std::map<uint64_t, RamRange> &ranges) -> const RamRange * {
        auto it = ranges.upper_bound(phys);
        if (it == ranges.begin()) return nullptr;
        --it;
        const RamRange &r = it->second;
        if (phys - r.base >= r.size) return nullptr;
        if (len > r.size - (phys - r.base)) return nullptr;
        return &r;
    };
    const RamRange *r = in(ram_);
    return r ? r : in(backgroundRam_);
}

void AddressSpace::RamRange::Reach() const {
    if (!pendingFill) return;
    const std::function<void(uint8_t *)> fill = std::move(pendingFill);
    pendingFill = nullptr;
    fill(data.get());
}

const AddressSpace::RamRange *AddressSpace::ReachRam(uint64_t phys, uint64_t len) {
    const RamRange *r = FindRam(phys, len);
    if (r) r->Reach();
    return r;
}

const AddressSpace::RamRange *AddressSpace::RangeAt(uint64_t base) const {
    for (const auto *ranges : {&ram_, &backgroundRam_}) {
        auto it = ranges->find(base);
        if (it != ranges->end()) return &it->second;
    }
    return nullptr;
}

void AddressSpace::FillRamLater(uint64_t base, std::function<void(uint8_t *)> fill) {
    const RamRange *r = RangeAt(base);
    if (!r) throw std::logic_error("FillRamLater: no RAM range at " + Hex(base));
    r->pendingFill = std::move(fill);
}

bool AddressSpace::RamFillPending(uint64_t base) const {
    const RamRange *r = RangeAt(base);
    return r && r->pendingFill;
}

uint8_t *AddressSpace::Ram(uint64_t phys, uint64_t len) {
    if (len == 0) len = 1;
    const RamRange *r = ReachRam(phys, len);
    return r ? r->data.get() + (phys - r->base) : nullptr;
}

std::string AddressSpace::RamName(uint64_t phys) const {
    const RamRange *r = FindRam(phys, 1);
    return r ? r->name : std::string();
}

void AddressSpace::SetRegisterMask(uint64_t phys, uint8_t width, uint32_t readOnly, uint32_t writeOneToClear) {
    if (width != 1 && width != 2 && width != 4) throw std::logic_error("SetRegisterMask: bad width at " + Hex(phys));
    masks_[phys] = {width, readOnly, writeOneToClear};
    // Mappings open already follow the rule from now on: what they hold now is the
    // register's value, what software stores from here on goes through the rule.
    for (auto &[handle, m] : mappings_)
        if (m.before.empty() && phys < m.phys + m.length && m.phys < phys + width)
            m.before.assign(m.linear, m.linear + m.length);
}

bool AddressSpace::MasksOverlap(uint64_t phys, uint64_t length) const {
    auto it = masks_.lower_bound(phys >= 3 ? phys - 3 : 0);
    return it != masks_.end() && it->first < phys + length;
}

uint8_t *AddressSpace::Map(uint64_t phys, uint64_t length, HANDLE *handle) {
    if (handle) *handle = nullptr;
    if (!handle || length == 0 || phys >= kPhysLimit || length > kPhysLimit - phys) return nullptr;
    for (auto &h : mapHooks_)
        if (phys < h.base + h.len && h.base < phys + length) h.hook();
    Mapping m{phys, length, nullptr, {}, {}, {}};
    const RamRange *r = ReachRam(phys, length);
    if (r && r->readOnly && r->view) m.linear = r->view(phys - r->base, length, m.release);
    if (m.linear == nullptr && r && !r->readOnly) {
        m.linear = r->data.get() + (phys - r->base);
    } else if (m.linear == nullptr) {
        if (length > kMaxWindow) return nullptr;
        m.window.assign(static_cast<size_t>(length), 0xFF);
        // The ranges decoded behind first, those in front of them over them.
        for (auto *ranges : {&backgroundRam_, &ram_})
            for (auto &[base, range] : *ranges) {
                const uint64_t lo = std::max(base, phys), hi = std::min(base + range.size, phys + length);
                if (lo >= hi) continue;
                range.Reach();
                std::memcpy(&m.window[lo - phys], range.data.get() + (lo - base), static_cast<size_t>(hi - lo));
            }
        m.linear = m.window.data();
    }
    if (!m.window.empty() || MasksOverlap(phys, length)) m.before.assign(m.linear, m.linear + length);
    *handle = NewHandle();
    uint8_t *p = m.linear;
    mappings_[reinterpret_cast<uintptr_t>(*handle)] = std::move(m);
    return p;
}

// Puts what was stored through a mapping into the board: changed bytes of a window into
// the RAM they came from, and every changed masked register through its masks.
std::vector<std::pair<uint64_t, uint8_t>> AddressSpace::RuledStores(const Mapping &m, std::vector<bool> *covered) const {
    std::map<uint64_t, uint8_t> bytes;  // address -> byte to store
    if (m.before.empty()) return {};
    const uint64_t end = m.phys + m.length;
    for (auto it = masks_.lower_bound(m.phys >= 3 ? m.phys - 3 : 0); it != masks_.end() && it->first < end; ++it) {
        const uint64_t reg = it->first;
        const RegisterMask &mask = it->second;
        if (reg + mask.width <= m.phys) continue;
        const uint64_t lo = std::max(reg, m.phys), hi = std::min(reg + mask.width, end);
        // A store is seen per aligned 32-bit word, the width of a configuration write:
        // a changed byte anywhere in the word writes every register in it.
        const uint64_t wordLo = std::max(reg & ~uint64_t(3), m.phys), wordHi = std::min((reg & ~uint64_t(3)) + 4, end);
        bool written = false;
        for (uint64_t a = wordLo; a < wordHi; ++a) written |= m.linear[a - m.phys] != m.before[a - m.phys];
        for (uint64_t a = lo; a < hi; ++a)
            if (covered) (*covered)[static_cast<size_t>(a - m.phys)] = true;
        if (!written) continue;
        for (uint64_t a = wordLo; a < wordHi; ++a)  // unmasked bytes: as stored
            if (m.linear[a - m.phys] != m.before[a - m.phys]) bytes.emplace(a, m.linear[a - m.phys]);
        for (uint64_t a = lo; a < hi; ++a) {
            const size_t i = static_cast<size_t>(a - m.phys);
            const unsigned shift = 8 * unsigned(a - reg);
            const uint8_t ro = uint8_t(mask.readOnly >> shift), w1c = uint8_t(mask.writeOneToClear >> shift);
            const uint8_t old = m.before[i], stored = m.linear[i];
            bytes[a] = uint8_t((old & ro) | (stored & ~ro & ~w1c) | (old & w1c & ~stored));
        }
    }
    if (covered)
        for (const auto &entry : bytes) (*covered)[static_cast<size_t>(entry.first - m.phys)] = true;
    return {bytes.begin(), bytes.end()};
}

bool AddressSpace::StoreRam(uint64_t phys, uint8_t value) {
    const RamRange *r = FindRam(phys, 1);
    if (!r || r->readOnly) return false;  // unbacked bytes and ROM ignore the store
    r->data.get()[phys - r->base] = value;
    return true;
}

void AddressSpace::CommitMapping(const Mapping &m) {
    if (m.before.empty()) return;
    std::vector<bool> covered;
    if (!m.window.empty()) covered.assign(static_cast<size_t>(m.length), false);
    const auto ruled = RuledStores(m, covered.empty() ? nullptr : &covered);
    for (const auto &[a, v] : ruled) StoreRam(a, v);
    if (!m.window.empty())
        for (size_t i = 0; i < m.length; ++i)
            if (!covered[i] && m.window[i] != m.before[i]) StoreRam(m.phys + i, m.window[i]);
}

void AddressSpace::SettleMappings() {
    if (masks_.empty()) return;
    for (auto &[handle, m] : mappings_) {
        for (const auto &[a, v] : RuledStores(m, nullptr)) {
            const size_t i = static_cast<size_t>(a - m.phys);
            if (StoreRam(a, v)) m.linear[i] = v;  // a window shows what the register now holds
            m.before[i] = m.linear[i];
        }
    }
}

void AddressSpace::SnapshotMappings() {
    if (masks_.empty()) return;
    for (auto &[handle, m] : mappings_) {
        if (m.before.empty()) continue;
        const uint64_t end = m.phys + m.length;
        for (auto it = masks_.lower_bound(m.phys >= 3 ? m.phys - 3 : 0); it != masks_.end() && it->first < end; ++it) {
            const uint64_t word = it->first & ~uint64_t(3);
            for (uint64_t a = std::max(word, m.phys); a < std::min(word + 4, end); ++a)
                m.before[static_cast<size_t>(a - m.phys)] = m.linear[a - m.phys];
        }
    }
}


bool AddressSpace::Unmap(HANDLE handle, const uint8_t *linear) {
    auto it = mappings_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == mappings_.end() || it->second.linear != linear) return false;
    CommitMapping(it->second);
    if (it->second.release) it->second.release();
    mappings_.erase(it);
    return true;
}

std::vector<MappingInfo> AddressSpace::OpenMappingList() const {
    std::vector<MappingInfo> out;
    for (const auto &[h, m] : mappings_) out.push_back({h, m.phys, m.length});
    return out;
}

uint64_t AddressSpace::Allocate(uint32_t size, uint64_t poolBase, uint64_t poolSize, HANDLE *handle) {
    if (handle) *handle = nullptr;
    if (!handle || size == 0) return 0;
    const uint64_t base = poolBase, end = base + poolSize;
    if (!FindRam(base, poolSize)) return 0;  // no pool on this board
    const uint64_t need = (uint64_t(size) + 0xFFF) & ~uint64_t(0xFFF);
    // First fit between the live allocations, in address order.
    std::map<uint64_t, uint64_t> used;
    for (const auto &[h, a] : allocations_) used[a.phys] = a.size;
    uint64_t at = base;
    for (const auto &[p, s] : used) {
        if (p - at >= need) break;
        at = p + s;
    }
    if (at + need > end) return 0;
    std::memset(Ram(at, need), 0, static_cast<size_t>(need));
    *handle = NewHandle();
    allocations_[reinterpret_cast<uintptr_t>(*handle)] = {at, need};
    return at;
}

bool AddressSpace::Free(HANDLE handle) { return allocations_.erase(reinterpret_cast<uintptr_t>(handle)) == 1; }

void AddressSpace::Clear() {
    mapHooks_.clear();
    ports_.clear();
    mappings_.clear();
    masks_.clear();
    allocations_.clear();
    ram_.clear();
    backgroundRam_.clear();
}

}  // namespace sim
