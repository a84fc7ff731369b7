#include "sim/board.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "sim/state_file_io.h"

#if defined(__unix__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
#include "platform/types.h"
// The kernel32 declarations the ROM views use.
extern "C" {
IB_DLLIMPORT HANDLE IB_STDCALL CreateFileMappingA(HANDLE file, void *security, DWORD protect, DWORD sizeHigh,
                                                  DWORD sizeLow, const char *name);
IB_DLLIMPORT void *IB_STDCALL MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                            size_t bytes);
IB_DLLIMPORT BOOL IB_STDCALL UnmapViewOfFile(const void *base);
IB_DLLIMPORT BOOL IB_STDCALL CloseHandle(HANDLE handle);
}
#endif

namespace sim {

using nlohmann::json;

std::string Hex(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
    return buf;
}

// ---------------------------------------------------------------- profile

// Every field of BoardProfile and what a profile may set it to, one X(field, kind, lo, hi)
// each: kInteger takes an integer lo..hi, kFlag true or false, kAligned 0 or a multiple of
// lo up to hi, kMsrList a list of MSR indices lo..hi. A range may use `p`, the profile
// with the fields above it already read. Reading, checking, writing and comparing
// profiles all come from this table.
#define BK_PROFILE_FIELDS(X) BK_WIRING_PROFILE_FIELDS(X) BK_PROCESSOR_PROFILE_FIELDS(X) BK_SMBUS_PROFILE_FIELDS(X)

#define BK_WIRING_PROFILE_FIELDS(X)                  \
    X(pCores, kInteger, 1, 64)                        \
    X(eCores, kInteger, 0, 64)                        \
    X(turboAvailable, kFlag, 0, 1)                    \
    X(cpuSignature, kInteger, 0, 0xFFFFFFFF)          \
    X(igdPresent, kFlag, 0, 1)                        \
    X(igdEnabled, kFlag, 0, 1)                        \
    X(igdVendorId, kInteger, 0, 0xFFFF)               \
    X(igdDeviceId, kInteger, 0, 0xFFFF)               \
    X(hostBridgeVendorId, kInteger, 0, 0xFFFF)        \
    X(hostBridgeDeviceId, kInteger, 0, 0xFFFF)        \
    X(dmaPoolBase, kInteger, 0, 0xFFFFF000)           \
    /* The pool is RAM the simulator allocates, and it ends below 4 GiB. */ \
    X(dmaPoolSize, kInteger, 0x1000, std::min<uint64_t>(0x40000000, 0x100000000 - p.dmaPoolBase)) \
    X(smiCommandPort, kInteger, 0, 0xFFFF)            \
    X(firmwareTableService, kFlag, 0, 1)              \
    /* 0 would stop the clock of every wait on GetTickCount. */ \
    X(tickReadMicros, kInteger, 1, 1000000)           \
    /* The host timer's period: 1 ms is the finest a Windows host sets. */ \
    X(sleepGranularityMs, kNumber, 1, 1000)           \
    X(msrs, kMsrList, 0, 0xFFFFFFFF)

// Processor tuning: ratios are bytes (the ring ratios 7 bits), bins 3 bits, the AVX
// offset 5 bits.
#define BK_PROCESSOR_PROFILE_FIELDS(X)               \
    X(maxNonTurboRatio, kInteger, 0, 0xFF)            \
    X(ratioLimitsProgrammable, kFlag, 0, 1)           \
    X(minRatio, kInteger, 0, 0xFF)                    \
    X(ocBins, kInteger, 0, 7)                         \
    X(turboDisabled, kFlag, 0, 1)                     \
    X(pCoreRatioLimits, kInteger, 0, UINT64_MAX)      \
    X(eCoreRatioLimits, kInteger, 0, UINT64_MAX)      \
    X(ringMaxRatio, kInteger, 0, 0x7F)                \
    X(ringMinRatio, kInteger, 0, 0x7F)                \
    X(eCoreFallbackRatio, kInteger, 0, 0xFF)          \
    X(coreMaxOcRatio, kInteger, 0, 0xFF)              \
    X(coreOcSupported, kFlag, 0, 1)                   \
    X(ringMaxOcRatio, kInteger, 0, 0xFF)              \
    X(ringOcSupported, kFlag, 0, 1)                   \
    X(gtMaxOcRatio, kInteger, 0, 0xFF)                \
    X(gtOcSupported, kFlag, 0, 1)                     \
    X(avxOffset, kInteger, 0, 0x1F)                   \
    X(gtRatioCurrent, kInteger, 0, 0xFF)              \
    X(gtRatioDefault, kInteger, 0, 0xFF)

// The SMBus controller's I/O base: 32 ports, on a 32-port boundary (0: none assigned).
#define BK_SMBUS_PROFILE_FIELDS(X)                   \
    X(smbusBase, kAligned, 32, 0xFFE0)                \
    X(vrVidModeStrap, kFlag, 0, 1)

namespace {

// The number of members of an aggregate: the most initialisers it takes.
struct AnyValue {
    template <class T>
    operator T() const;
};

template <class T, class... Values>
constexpr size_t MemberCount() {
    if constexpr (requires { T{Values{}..., AnyValue{}}; })
        return MemberCount<T, Values..., AnyValue>();
    else
        return sizeof...(Values);
}

#define X(...) +1
// A member missing from the table would be neither saved nor read back.
static_assert(MemberCount<BoardProfile>() == 0 BK_PROFILE_FIELDS(X), "every BoardProfile member is in the table");
#undef X

}  // namespace

bool operator==(const BoardProfile &a, const BoardProfile &b) {
#define X(f, ...) if (!(a.f == b.f)) return false;
    BK_PROFILE_FIELDS(X)
#undef X
    return true;
}

json ProfileToJson(const BoardProfile &p) {
    json j = json::object();
#define X(f, ...) j[#f] = p.f;
    BK_PROFILE_FIELDS(X)
#undef X
    return j;
}

std::vector<ProfileField> ProfileFields(const BoardProfile &p) {
    return {
#define X(f, kind, lo, hi) {#f, ProfileField::kind, lo, hi},
        BK_PROFILE_FIELDS(X)
#undef X
    };
}

namespace {


[[noreturn]] void Refuse(const char *key, const std::string &expected, const json &found) {
    throw std::runtime_error(std::string("profile.") + key + ": expected " + expected + ", found " + StateShown(found));
}

// The value of a JSON integer that is not negative.
std::optional<uint64_t> Whole(const json &v) {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) return v.get<uint64_t>();
    return std::nullopt;
}

std::string Range(uint64_t lo, uint64_t hi) { return std::to_string(lo) + ".." + std::to_string(hi); }

// A number as the MSR section writes it ("0x1A0") or in decimal: digits only (no sign or
// blanks), within 64 bits.
std::optional<uint64_t> NumberText(const std::string &s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return StateHexNumber(s);
    uint64_t n = 0;
    const char *first = s.data(), *last = s.data() + s.size();
    const auto [end, ec] = std::from_chars(first, last, n, 10);
    if (first == last || ec != std::errc() || end != last) return std::nullopt;
    return n;
}

template <ProfileField::Kind K, class T>
void ReadField(const json &j, const char *key, uint64_t lo, uint64_t hi, T &out) {
    if (!j.contains(key)) return;
    const json &v = j.at(key);
    if constexpr (K == ProfileField::kFlag) {
        static_assert(std::is_same_v<T, bool>);
        if (!v.is_boolean()) Refuse(key, "true or false", v);
        out = v.get<bool>();
    } else if constexpr (K == ProfileField::kMsrList) {
        static_assert(std::is_same_v<T, std::vector<uint32_t>>);
        if (!v.is_array()) Refuse(key, "a list of MSR indices", v);
        T list;
        for (const json &e : v) {
            const std::optional<uint64_t> n = Whole(e);
            if (!n || *n < lo || *n > hi) Refuse(key, "integers " + Range(lo, hi), e);
            list.push_back(static_cast<uint32_t>(*n));
        }
        out = std::move(list);
    } else if constexpr (K == ProfileField::kNumber) {
        static_assert(std::is_floating_point_v<T>);
        if (!v.is_number() || v.get<double>() < static_cast<double>(lo) || v.get<double>() > static_cast<double>(hi))
            Refuse(key, "a number " + Range(lo, hi), v);
        out = v.get<T>();
    } else {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
        const std::optional<uint64_t> n = Whole(v);
        if constexpr (K == ProfileField::kAligned) {
            if (!n || *n > hi || *n % lo != 0)
                Refuse(key, "0 or a multiple of " + std::to_string(lo) + " up to " + std::to_string(hi), v);
        } else if (!n || *n < lo || *n > hi) {
            Refuse(key, "an integer " + Range(lo, hi), v);
        }
        out = static_cast<T>(*n);
    }
}

bool KnownField(const std::string &key) {
#define X(f, ...) if (key == #f) return true;
    BK_PROFILE_FIELDS(X)
#undef X
    return false;
}

// Fields earlier versions wrote and that no longer mean anything: their state files
// still load.
constexpr const char *kRetiredFields[] = {"tickStepMs"};

}  // namespace

BoardProfile ProfileFromJson(const json &j, const BoardProfile &base) {
    if (!j.is_object()) throw std::runtime_error("profile: expected an object, found " + StateShown(j));
    for (const auto &item : j.items()) {
        const std::string &key = item.key();
        const bool retired =
            std::find(std::begin(kRetiredFields), std::end(kRetiredFields), key) != std::end(kRetiredFields);
        if (!KnownField(key) && !retired) throw std::runtime_error("profile." + StateClipped(key) + ": unknown field");
    }
    BoardProfile p = base;
#define X(f, kind, lo, hi) ReadField<ProfileField::kind>(j, #f, lo, hi, p.f);
    BK_PROFILE_FIELDS(X)
#undef X
    return p;
}

// ---------------------------------------------------------------- clock

void Clock::Advance(uint64_t ms) {
    const uint64_t target = now_ + ms;
    // Actions may schedule or cancel further actions; run whatever falls due up to the
    // target.
    while (!due_.empty() && due_.begin()->first <= target) {
        auto it = due_.begin();
        now_ = it->first;
        auto action = std::move(it->second.action);
        timers_.erase(it->second.timer);
        due_.erase(it);
        action();
    }
    now_ = target;
}

void Clock::AdvanceMicros(uint64_t us) {
    micros_ += us;
    const uint64_t ms = micros_ / 1000;
    micros_ %= 1000;
    if (ms != 0) Advance(ms);
}

Clock::TimerHandle Clock::Schedule(uint64_t delayMs, std::function<void()> action) {
    const TimerHandle timer = ++lastTimer_;
    timers_.emplace(timer, due_.emplace(now_ + delayMs, Due{timer, std::move(action)}));
    return timer;
}

bool Clock::Cancel(TimerHandle timer) {
    auto it = timers_.find(timer);
    if (it == timers_.end()) return false;
    due_.erase(it->second);
    timers_.erase(it);
    return true;
}

void Clock::Reset() {
    now_ = 0;
    micros_ = 0;
    due_.clear();
    timers_.clear();
}

// ---------------------------------------------------------------- board

// One access of software to the board: the register rules first take what software
// stored through open mappings since the last access; what the models change during the
// access is theirs, not a store of software.
struct Board::AccessScope {
    explicit AccessScope(Board &b) : board(b) { board.SettleMappings(); }
    ~AccessScope() { board.SnapshotMappings(); }
    AccessScope(const AccessScope &) = delete;
    AccessScope &operator=(const AccessScope &) = delete;
    Board &board;
};

Board::Board(const BoardProfile &profile) : profile_(profile) { AddCoreStateSections(); }

Board::~Board() { detail::ForgetBoard(this); }

void Board::ClearWiring() {
    // Hooks and handlers may point into owned devices: drop them before the devices.
    portHooks_.clear();
    mapHooks_.clear();
    smiHandlers_.clear();
    ports_.clear();
    msrHandlers_.clear();
    msrRules_.clear();
    tables_ = nullptr;
    sections_.Clear();
    sidecars_.clear();
    committed_.clear();
    afterLoad_.clear();
    clock_.Reset();
    mappings_.clear();
    masks_.clear();
    allocations_.clear();
    ram_.clear();
    backgroundRam_.clear();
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

void Board::Rebuild(const BoardProfile &profile) {
    ClearWiring();
    profile_ = profile;
    AddCoreStateSections();
    if (wiring_) wiring_(*this, profile_);
}

// ---- ports

void Board::ClaimPorts(uint16_t first, uint16_t count, PortDevice &device) {
    if (count == 0 || uint32_t(first) + count > 0x10000)
        throw std::logic_error("ClaimPorts: bad range at " + Hex(first));
    for (const auto &[base, entry] : ports_)
        if (first < base + entry.first && base < first + count)
            throw std::logic_error("ClaimPorts: port " + Hex(first) + " overlaps a claim at " + Hex(base));
    ports_[first] = {count, &device};
}

void Board::OnPortWrite(uint16_t port, PortWriteHook hook) { portHooks_.emplace(port, std::move(hook)); }

void Board::AddSmiHandler(SmiHandler handler) { smiHandlers_.push_back(std::move(handler)); }

static uint32_t SizeMask(uint8_t size) { return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

static PortDevice *FindPort(std::map<uint16_t, std::pair<uint16_t, PortDevice *>> &ports, uint16_t port) {
    auto it = ports.upper_bound(port);
    if (it == ports.begin()) return nullptr;
    --it;
    return port < it->first + it->second.first ? it->second.second : nullptr;
}

bool Board::PortRead(uint16_t port, uint8_t size, uint32_t &value) {
    AccessScope access(*this);
    if (size != 1 && size != 2 && size != 4) return false;
    if (faults_.AccessFails(FaultLayer::Access::kPortRead, port)) return false;
    if (PortDevice *d = FindPort(ports_, port))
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
    value &= SizeMask(size);
    if (PortDevice *d = FindPort(ports_, port)) d->Write(port, value, size);
    auto [lo, hi] = portHooks_.equal_range(port);
    for (auto it = lo; it != hi; ++it) it->second(port, value, size);
    if (port == profile_.smiCommandPort) {
        SmiContext smi;
        smi.port = port;
        smi.command = static_cast<uint8_t>(value);
        lastSmi_ = smi.command;
        if (regs7) {
            smi.hasRegs = true;
            std::memcpy(smi.regs.data(), regs7, sizeof(uint32_t) * 7);
        }
        // Copy: a handler may register further handlers.
        auto handlers = smiHandlers_;
        for (auto &h : handlers) h(smi);
    }
    return true;
}

// ---- physical memory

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

void Board::AddRam(uint64_t base, uint64_t size, const std::string &name) { AddRamTo(ram_, base, size, name); }

void Board::AddBackgroundRam(uint64_t base, uint64_t size, const std::string &name) {
    AddRamTo(backgroundRam_, base, size, name);
}

void Board::AddBackgroundRom(uint64_t base, uint64_t size, const std::string &name) {
    AddRamTo(backgroundRam_, base, size, name, true);
}

void Board::AddRamTo(std::map<uint64_t, RamRange> &ranges, uint64_t base, uint64_t size, const std::string &name,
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

const Board::RamRange *Board::FindRam(uint64_t phys, uint64_t len) const {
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

void Board::RamRange::Reach() const {
    if (!pendingFill) return;
    const std::function<void(uint8_t *)> fill = std::move(pendingFill);
    pendingFill = nullptr;
    fill(data.get());
}

const Board::RamRange *Board::ReachRam(uint64_t phys, uint64_t len) {
    const RamRange *r = FindRam(phys, len);
    if (r) r->Reach();
    return r;
}

const Board::RamRange *Board::RangeAt(uint64_t base) const {
    for (const auto *ranges : {&ram_, &backgroundRam_}) {
        auto it = ranges->find(base);
        if (it != ranges->end()) return &it->second;
    }
    return nullptr;
}

void Board::FillRamLater(uint64_t base, std::function<void(uint8_t *)> fill) {
    const RamRange *r = RangeAt(base);
    if (!r) throw std::logic_error("FillRamLater: no RAM range at " + Hex(base));
    r->pendingFill = std::move(fill);
}

bool Board::RamFillPending(uint64_t base) const {
    const RamRange *r = RangeAt(base);
    return r && r->pendingFill;
}

uint8_t *Board::Ram(uint64_t phys, uint64_t len) {
    if (len == 0) len = 1;
    const RamRange *r = ReachRam(phys, len);
    return r ? r->data.get() + (phys - r->base) : nullptr;
}

std::string Board::RamName(uint64_t phys) const {
    const RamRange *r = FindRam(phys, 1);
    return r ? r->name : std::string();
}

void Board::SetRegisterMask(uint64_t phys, uint8_t width, uint32_t readOnly, uint32_t writeOneToClear) {
    if (width != 1 && width != 2 && width != 4) throw std::logic_error("SetRegisterMask: bad width at " + Hex(phys));
    masks_[phys] = {width, readOnly, writeOneToClear};
    // Mappings open already follow the rule from now on: what they hold now is the
    // register's value, what software stores from here on goes through the rule.
    for (auto &[handle, m] : mappings_)
        if (m.before.empty() && phys < m.phys + m.length && m.phys < phys + width)
            m.before.assign(m.linear, m.linear + m.length);
}

bool Board::MasksOverlap(uint64_t phys, uint64_t length) const {
    auto it = masks_.lower_bound(phys >= 3 ? phys - 3 : 0);
    return it != masks_.end() && it->first < phys + length;
}

uint8_t *Board::Map(uint64_t phys, uint64_t length, HANDLE *handle) {
    AccessScope access(*this);
    ++mapCalls_;
    if (handle) *handle = nullptr;
    const bool faulted = faults_.MappingFails(mapCalls_, phys, length);
    if (!handle || length == 0 || faulted || phys >= kPhysLimit || length > kPhysLimit - phys) return nullptr;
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

void Board::OnMap(uint64_t base, uint64_t len, MapHook hook) { mapHooks_.push_back({base, len, std::move(hook)}); }

// Puts what was stored through a mapping into the board: changed bytes of a window into
// the RAM they came from, and every changed masked register through its masks.
std::vector<std::pair<uint64_t, uint8_t>> Board::RuledStores(const Mapping &m, std::vector<bool> *covered) const {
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

bool Board::StoreRam(uint64_t phys, uint8_t value) {
    const RamRange *r = FindRam(phys, 1);
    if (!r || r->readOnly) return false;  // unbacked bytes and ROM ignore the store
    r->data.get()[phys - r->base] = value;
    return true;
}

void Board::CommitMapping(const Mapping &m) {
    if (m.before.empty()) return;
    std::vector<bool> covered;
    if (!m.window.empty()) covered.assign(static_cast<size_t>(m.length), false);
    const auto ruled = RuledStores(m, covered.empty() ? nullptr : &covered);
    for (const auto &[a, v] : ruled) StoreRam(a, v);
    if (!m.window.empty())
        for (size_t i = 0; i < m.length; ++i)
            if (!covered[i] && m.window[i] != m.before[i]) StoreRam(m.phys + i, m.window[i]);
}

void Board::SettleMappings() {
    if (masks_.empty()) return;
    for (auto &[handle, m] : mappings_) {
        for (const auto &[a, v] : RuledStores(m, nullptr)) {
            const size_t i = static_cast<size_t>(a - m.phys);
            if (StoreRam(a, v)) m.linear[i] = v;  // a window shows what the register now holds
            m.before[i] = m.linear[i];
        }
    }
}

void Board::SnapshotMappings() {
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


bool Board::Unmap(HANDLE handle, const uint8_t *linear) {
    AccessScope access(*this);
    auto it = mappings_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == mappings_.end() || it->second.linear != linear) return false;
    CommitMapping(it->second);
    if (it->second.release) it->second.release();
    mappings_.erase(it);
    return true;
}

std::vector<MappingInfo> Board::OpenMappingList() const {
    std::vector<MappingInfo> out;
    for (const auto &[h, m] : mappings_) out.push_back({h, m.phys, m.length});
    return out;
}

uint64_t Board::Allocate(uint32_t size, HANDLE *handle) {
    AccessScope access(*this);
    ++allocCalls_;
    if (handle) *handle = nullptr;
    if (!handle || size == 0 || faults_.AllocationFails()) return 0;
    const uint64_t base = profile_.dmaPoolBase, end = base + profile_.dmaPoolSize;
    if (!FindRam(base, profile_.dmaPoolSize)) return 0;  // no pool on this board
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

bool Board::Free(HANDLE handle) {
    AccessScope access(*this);
    return allocations_.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
}

// ---- MSRs and CPUID

uint64_t Board::Msr(uint32_t index) const {
    auto it = msrs_.find(index);
    return it == msrs_.end() ? 0 : it->second;
}

void Board::AddMsrHandler(uint32_t index, MsrDevice &device) {
    if (!msrHandlers_.emplace(index, &device).second)
        throw std::logic_error("AddMsrHandler: MSR " + Hex(index) + " has a handler already");
}

bool Board::ReadMsr(uint32_t index, uint64_t &value) {
    AccessScope access(*this);
    if (faults_.AccessFails(FaultLayer::Access::kMsrRead, index)) return false;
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
    auto rule = msrRules_.find(index);
    if (rule != msrRules_.end() && !rule->second(value)) return false;
    plain->second = value;
    return true;
}

void Board::SetCpuid(uint32_t leaf, uint32_t subleaf, const CpuidRegs &regs) { cpuid_[{leaf, subleaf}] = regs; }

CpuidRegs Board::Cpuid(uint32_t leaf, uint32_t subleaf) const {
    auto it = cpuid_.find({leaf, subleaf});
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
            std::map<uint32_t, uint64_t> m = msrs_;
            for (const auto &[k, v] : j.items()) {
                if (!v.is_string()) throw std::runtime_error("MSR " + k + ": expected a hex string, found " + StateShown(v));
                const std::optional<uint64_t> index = NumberText(k);
                if (!index || *index > 0xFFFFFFFFull) throw std::runtime_error("bad MSR index " + StateClipped(k));
                const std::optional<uint64_t> value = NumberText(v.get<std::string>());
                if (!value) throw std::runtime_error("bad value for MSR " + StateClipped(k));
                if (m.count(static_cast<uint32_t>(*index))) m[static_cast<uint32_t>(*index)] = *value;
            }
            msrs_ = std::move(m);
        });
}

json Board::StateJson() const {
    const json sections = sections_.Save();
    return json{{"format", kStateFormat}, {"version", kStateVersion}, {"profile", ProfileToJson(profile_)},
                {"sections", sections}};
}

bool Board::SaveState(const std::string &path, std::string *error) const {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    StateFileLock lock;
    std::string why;
    if (!lock.Acquire(path, why)) return fail("cannot lock state file '" + path + "': " + why);
    SetStateFilePath(path);
    // The files beside it first, then the state that names them, in one rename.
    if (!WriteStateSidecars(&why)) return fail("cannot write beside state file '" + path + "': " + why);
    std::string text;
    try {
        text = StateJson().dump(2) + "\n";
    } catch (const std::exception &e) {
        return fail("cannot save board state: " + std::string(e.what()));
    }
    if (!ReplaceStateFile(path, text, why)) return fail("cannot write state file '" + path + "': " + why);
    StateCommitted();
    return true;
}

void Board::StateCommitted() const {
    if (statePath_.empty()) return;
    for (const CommittedFn &fn : committed_) fn(statePath_);
}

bool Board::WriteStateSidecars(std::string *error) const {
    if (statePath_.empty()) return true;
    for (const SidecarFn &write : sidecars_) {
        std::string why;
        if (!write(statePath_, why)) {
            if (error) *error = why;
            return false;
        }
    }
    return true;
}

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
    if (state.contains("sections")) sections_.Load(state.at("sections"));
    for (const auto &action : afterLoad_) action();
}

// Whether arrays and objects nest deeper than `limit` in v, found without recursion: a
// hostile file may nest them far deeper than the stack that showing or walking them
// recursively would need.
static bool NestsDeeperThan(const json &v, size_t limit) {
    std::vector<std::pair<const json *, size_t>> todo{{&v, 0}};
    while (!todo.empty()) {
        const auto [at, depth] = todo.back();
        todo.pop_back();
        if (!at->is_structured()) continue;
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
    if (NestsDeeperThan(state, kMaxDepth))
        return fail("not a board state (nested more than " + std::to_string(kMaxDepth) + " levels deep)");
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
            if (state.contains("profile")) ProfileFromJson(state.at("profile"), profile_);
        } catch (const std::exception &e) {
            return fail(e.what());
        }
        return fail("no \"sections\": not a whole board state");
    }
    if (!state["sections"].is_object()) return fail("\"sections\" is not an object");
    const json backup = StateJson();
    try {
        ApplyState(state);
    } catch (const std::exception &e) {
        // Put back what was there; the backup came from this board, so it loads.
        try {
            ApplyState(backup);
        } catch (...) {
        }
        return fail(e.what());
    }
    return true;
}

bool Board::LoadState(const std::string &path, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    const std::string cannotRead = "cannot read state file '" + path + "': ";
    // Nothing to wait for when there is no file (and no lock file is made for none).
    if (StateFileKindOf(path) == StateFileKind::kMissing) return fail(cannotRead + "No such file");
    StateFileLock lock;
    std::string text, why;
    bool exists = false;
    if (!lock.Acquire(path, why)) return fail("cannot lock state file '" + path + "': " + why);
    if (!ReadStateFile(path, text, exists, why)) return fail(cannotRead + why);
    if (!exists) return fail(cannotRead + "No such file");
    SetStateFilePath(path);
    json state = json::parse(text, nullptr, false);
    if (state.is_discarded()) return fail("state file '" + path + "' is not valid JSON");
    if (!LoadStateJson(state, &why)) return fail("state file '" + path + "': " + why);
    return true;
}

}  // namespace sim
