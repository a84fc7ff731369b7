#include "sim/board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim {

using nlohmann::json;

std::string Hex(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
    return buf;
}

// ---------------------------------------------------------------- profile

#define BK_PROFILE_FIELDS(X)                                                              \
    X(pCores) X(eCores) X(turboAvailable) X(cpuSignature) X(igdPresent) X(igdEnabled)    \
    X(igdVendorId) X(igdDeviceId) X(hostBridgeVendorId) X(hostBridgeDeviceId)            \
    X(dmaPoolBase) X(dmaPoolSize) X(smiCommandPort) X(firmwareTableService) X(tickStepMs)

bool operator==(const BoardProfile &a, const BoardProfile &b) {
#define X(f) if (!(a.f == b.f)) return false;
    BK_PROFILE_FIELDS(X)
#undef X
    return true;
}

json ProfileToJson(const BoardProfile &p) {
    json j = json::object();
#define X(f) j[#f] = p.f;
    BK_PROFILE_FIELDS(X)
#undef X
    return j;
}

BoardProfile ProfileFromJson(const json &j, const BoardProfile &base) {
    if (!j.is_object()) throw std::runtime_error("profile is not an object");
    BoardProfile p = base;
#define X(f) if (j.contains(#f)) j.at(#f).get_to(p.f);
    BK_PROFILE_FIELDS(X)
#undef X
    return p;
}

// ---------------------------------------------------------------- clock

void Clock::advance(uint64_t ms) {
    const uint64_t target = now_ + ms;
    // Actions may schedule further actions; run whatever falls due up to the target.
    while (!due_.empty() && due_.begin()->first <= target) {
        auto it = due_.begin();
        now_ = it->first;
        auto action = std::move(it->second);
        due_.erase(it);
        action();
    }
    now_ = target;
}

void Clock::schedule(uint64_t delayMs, std::function<void()> action) {
    due_.emplace(now_ + delayMs, std::move(action));
}

void Clock::reset() {
    now_ = 0;
    due_.clear();
}

// ---------------------------------------------------------------- call records

uint64_t CallRecord::arg(const std::string &name) const {
    for (const auto &a : args)
        if (a.name == name) return a.value;
    throw std::out_of_range(op + " has no argument " + name);
}

std::string CallRecord::text() const {
    std::string s = op + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += args[i].name + "=" + args[i].text;
    }
    s += ")";
    if (hasResult) s += " -> " + resultText;
    return s;
}

// ---------------------------------------------------------------- board

Board::Board(const BoardProfile &profile) : profile_(profile) { addCoreStateSections(); }

Board::~Board() { detail::ForgetBoard(this); }

void Board::clearWiring() {
    // Hooks and handlers may point into owned devices: drop them before the devices.
    portHooks_.clear();
    smiHandlers_.clear();
    ports_.clear();
    msrHandlers_.clear();
    tables_ = nullptr;
    sections_.clear();
    clock_.reset();
    mappings_.clear();
    allocations_.clear();
    ram_.clear();
    backgroundRam_.clear();
    msrs_.clear();
    cpuid_.clear();
    owned_.clear();
    log_.clear();
    debug_.clear();
    lastSmi_ = 0;
    mapCalls_ = 0;
    allocCalls_ = 0;
    clearFaults();
}

void Board::rebuild(const BoardProfile &profile) {
    clearWiring();
    profile_ = profile;
    addCoreStateSections();
    if (wiring_) wiring_(*this, profile_);
}

// ---- ports

void Board::claimPorts(uint16_t first, uint16_t count, PortDevice &device) {
    if (count == 0 || uint32_t(first) + count > 0x10000)
        throw std::logic_error("claimPorts: bad range at " + Hex(first));
    for (const auto &[base, entry] : ports_)
        if (first < base + entry.first && base < first + count)
            throw std::logic_error("claimPorts: port " + Hex(first) + " overlaps a claim at " + Hex(base));
    ports_[first] = {count, &device};
}

void Board::onPortWrite(uint16_t port, PortWriteHook hook) { portHooks_.emplace(port, std::move(hook)); }

void Board::addSmiHandler(SmiHandler handler) { smiHandlers_.push_back(std::move(handler)); }

static uint32_t SizeMask(uint8_t size) { return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

static PortDevice *FindPort(std::map<uint16_t, std::pair<uint16_t, PortDevice *>> &ports, uint16_t port) {
    auto it = ports.upper_bound(port);
    if (it == ports.begin()) return nullptr;
    --it;
    return port < it->first + it->second.first ? it->second.second : nullptr;
}

bool Board::portRead(uint16_t port, uint8_t size, uint32_t &value) {
    if (size != 1 && size != 2 && size != 4) return false;
    if (PortDevice *d = FindPort(ports_, port))
        value = d->read(port, size) & SizeMask(size);
    else if (port == profile_.smiCommandPort)
        value = lastSmi_;
    else
        value = SizeMask(size);
    return true;
}

bool Board::portWrite(uint16_t port, uint32_t value, uint8_t size, const uint32_t *regs7) {
    if (size != 1 && size != 2 && size != 4) return false;
    value &= SizeMask(size);
    if (PortDevice *d = FindPort(ports_, port)) d->write(port, value, size);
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

void Board::addRam(uint64_t base, uint64_t size, const std::string &name) { addRamTo(ram_, base, size, name); }

void Board::addBackgroundRam(uint64_t base, uint64_t size, const std::string &name) {
    addRamTo(backgroundRam_, base, size, name);
}

void Board::addRamTo(std::map<uint64_t, RamRange> &ranges, uint64_t base, uint64_t size, const std::string &name) {
    if (size == 0 || base + size < base) throw std::logic_error("addRam: bad range for " + name);
    for (const auto &[b, r] : ranges)
        if (base < b + r.size && b < base + size)
            throw std::logic_error("addRam: " + name + " at " + Hex(base) + " overlaps " + r.name);
    if (size > SIZE_MAX) throw std::logic_error("addRam: " + name + " too large for this host");
    // calloc: large ranges stay untouched (and cost nothing) until used.
    void *p = std::calloc(static_cast<size_t>(size), 1);
    if (!p) throw std::bad_alloc();
    RamRange r{base, size, name};
    r.data = std::unique_ptr<uint8_t, void (*)(void *)>(static_cast<uint8_t *>(p), std::free);
    ranges.emplace(base, std::move(r));
}

const Board::RamRange *Board::findRam(uint64_t phys, uint64_t len) const {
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

uint8_t *Board::ram(uint64_t phys, uint64_t len) {
    if (len == 0) len = 1;
    const RamRange *r = findRam(phys, len);
    return r ? r->data.get() + (phys - r->base) : nullptr;
}

std::string Board::ramName(uint64_t phys) const {
    const RamRange *r = findRam(phys, 1);
    return r ? r->name : std::string();
}

bool Board::mappingFaulted(uint64_t phys, uint64_t length) {
    bool fail = false;
    for (auto it = failMapNumbers_.begin(); it != failMapNumbers_.end();) {
        if (*it == mapCalls_) {
            fail = true;
            it = failMapNumbers_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &[b, l] : failMapRanges_)
        if (phys < b + l && b < phys + length) fail = true;
    if (randomFailProbability_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < randomFailProbability_)
        fail = true;
    return fail;
}

uint8_t *Board::map(uint64_t phys, uint64_t length, HANDLE *handle) {
    ++mapCalls_;
    if (handle) *handle = nullptr;
    const bool faulted = mappingFaulted(phys, length);
    if (!handle || length == 0 || faulted) return nullptr;
    const RamRange *r = findRam(phys, length);
    if (!r) return nullptr;
    uint8_t *p = r->data.get() + (phys - r->base);
    *handle = newHandle();
    mappings_[reinterpret_cast<uintptr_t>(*handle)] = {phys, length, p};
    return p;
}

bool Board::unmap(HANDLE handle, const uint8_t *linear) {
    auto it = mappings_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == mappings_.end() || it->second.linear != linear) return false;
    mappings_.erase(it);
    return true;
}

std::vector<MappingInfo> Board::openMappingList() const {
    std::vector<MappingInfo> out;
    for (const auto &[h, m] : mappings_) out.push_back({h, m.phys, m.length});
    return out;
}

uint64_t Board::allocate(uint32_t size, HANDLE *handle) {
    ++allocCalls_;
    if (handle) *handle = nullptr;
    if (!handle || size == 0 || failAllocations_) return 0;
    const uint64_t base = profile_.dmaPoolBase, end = base + profile_.dmaPoolSize;
    if (!findRam(base, profile_.dmaPoolSize)) return 0;  // no pool on this board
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
    std::memset(ram(at, need), 0, static_cast<size_t>(need));
    *handle = newHandle();
    allocations_[reinterpret_cast<uintptr_t>(*handle)] = {at, need};
    return at;
}

bool Board::free(HANDLE handle) { return allocations_.erase(reinterpret_cast<uintptr_t>(handle)) == 1; }

// ---- MSRs and CPUID

uint64_t Board::msr(uint32_t index) const {
    auto it = msrs_.find(index);
    return it == msrs_.end() ? 0 : it->second;
}

void Board::addMsrHandler(uint32_t index, MsrDevice &device) {
    if (!msrHandlers_.emplace(index, &device).second)
        throw std::logic_error("addMsrHandler: MSR " + Hex(index) + " has a handler already");
}

bool Board::readMsr(uint32_t index, uint64_t &value) {
    auto it = msrHandlers_.find(index);
    if (it != msrHandlers_.end()) return it->second->readMsr(index, value);
    value = msr(index);
    return true;
}

bool Board::writeMsr(uint32_t index, uint64_t value) {
    auto it = msrHandlers_.find(index);
    if (it != msrHandlers_.end()) return it->second->writeMsr(index, value);
    msrs_[index] = value;
    return true;
}

void Board::setCpuid(uint32_t leaf, uint32_t subleaf, const CpuidRegs &regs) { cpuid_[{leaf, subleaf}] = regs; }

CpuidRegs Board::cpuid(uint32_t leaf, uint32_t subleaf) const {
    auto it = cpuid_.find({leaf, subleaf});
    if (it == cpuid_.end()) it = cpuid_.find({leaf, kAnySubleaf});
    return it == cpuid_.end() ? CpuidRegs{} : it->second;
}

// ---- progress callback

void Board::progressCallback(ULONG_PTR callback, const FLUP_PROGRESS &record) {
    if (callback == 0) return;
    reinterpret_cast<FLUP_PROGRESS_FN>(callback)(&record);
}

// ---- call log

void Board::log(CallRecord record) {
    if (logging_) log_.push_back(std::move(record));
}

std::string Board::callLogText() const {
    std::string s;
    for (const auto &r : log_) s += r.text() + "\n";
    return s;
}

// ---- faults

void Board::failMappingNumber(uint64_t n) {
    if (n > 0) failMapNumbers_.push_back(mapCalls_ + n);
}

void Board::failMappingsInRange(uint64_t base, uint64_t len) { failMapRanges_.emplace_back(base, len); }

void Board::randomMappingFaults(uint32_t seed, double probability) {
    random_.seed(seed);
    randomFailProbability_ = probability;
}

void Board::clearFaults() {
    failMapNumbers_.clear();
    failMapRanges_.clear();
    failAllocations_ = false;
    randomFailProbability_ = 0;
}

// ---- firmware tables

DWORD Board::firmwareTable(DWORD provider, DWORD tableId, void *buffer, DWORD size) {
    return tables_ ? tables_(provider, tableId, buffer, size) : 0;
}

// ---- state file

static constexpr const char *kStateFormat = "boardkit-sim-state";
static constexpr int kStateVersion = 1;

void Board::addStateSection(const std::string &name, SaveFn save, LoadFn load) {
    for (const auto &s : sections_)
        if (s.name == name) throw std::logic_error("addStateSection: duplicate section " + name);
    sections_.push_back({name, std::move(save), std::move(load)});
}

void Board::addCoreStateSections() {
    // Plain MSRs as {"0x1A0": "0x850089"}: hex keys and values, readable and exact.
    addStateSection(
        "msr",
        [this] {
            json j = json::object();
            for (const auto &[i, v] : msrs_) j[Hex(i)] = Hex(v);
            return j;
        },
        [this](const json &j) {
            if (!j.is_object()) throw std::runtime_error("not an object");
            std::map<uint32_t, uint64_t> m;
            for (const auto &[k, v] : j.items()) {
                size_t used = 0;
                const std::string vs = v.get<std::string>();
                unsigned long long index = std::stoull(k, &used, 0);
                if (used != k.size() || index > 0xFFFFFFFFull) throw std::runtime_error("bad MSR index " + k);
                unsigned long long value = std::stoull(vs, &used, 0);
                if (used != vs.size()) throw std::runtime_error("bad value for MSR " + k);
                m[static_cast<uint32_t>(index)] = value;
            }
            msrs_ = std::move(m);
        });
}

json Board::stateJson() const {
    json sections = json::object();
    for (const auto &s : sections_) sections[s.name] = s.save();
    return json{{"format", kStateFormat}, {"version", kStateVersion}, {"profile", ProfileToJson(profile_)},
                {"sections", sections}};
}

bool Board::saveState(const std::string &path, std::string *error) const {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    std::string text;
    try {
        text = stateJson().dump(2) + "\n";
    } catch (const std::exception &e) {
        return fail("cannot save board state: " + std::string(e.what()));
    }
    // Write a temporary file and rename it, so that a failed write never leaves half a
    // state file behind.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write state file '" + tmp + "': " + std::strerror(errno));
        out << text;
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            return fail("cannot write state file '" + tmp + "'");
        }
    }
    std::remove(path.c_str());  // rename does not replace an existing file on Windows
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return fail("cannot write state file '" + path + "': " + std::strerror(errno));
    }
    return true;
}

void Board::applyState(const json &state) {
    if (state.contains("profile")) {
        BoardProfile p = ProfileFromJson(state.at("profile"), profile_);
        if (!(p == profile_)) {
            if (wiring_)
                rebuild(p);
            else
                profile_ = p;
        }
    }
    if (!state.contains("sections")) return;
    const json &sections = state.at("sections");
    for (const auto &s : sections_) {
        if (!sections.contains(s.name)) continue;
        try {
            s.load(sections.at(s.name));
        } catch (const std::exception &e) {
            throw std::runtime_error("section '" + s.name + "': " + e.what());
        }
    }
}

bool Board::loadStateJson(const json &state, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    if (!state.is_object() || !state.contains("format") || state["format"] != kStateFormat)
        return fail("not a board state (no \"format\": \"" + std::string(kStateFormat) + "\")");
    if (!state.contains("version") || state["version"] != kStateVersion)
        return fail("unsupported board state version " + (state.contains("version") ? state["version"].dump() : "none"));
    if (state.contains("sections") && !state["sections"].is_object()) return fail("\"sections\" is not an object");
    const json backup = stateJson();
    try {
        applyState(state);
    } catch (const std::exception &e) {
        // Put back what was there; the backup came from this board, so it loads.
        try {
            applyState(backup);
        } catch (...) {
        }
        return fail(e.what());
    }
    return true;
}

bool Board::loadState(const std::string &path, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read state file '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    json state = json::parse(ss.str(), nullptr, false);
    if (state.is_discarded()) {
        if (error) *error = "state file '" + path + "' is not valid JSON";
        return false;
    }
    std::string why;
    if (!loadStateJson(state, &why)) {
        if (error) *error = "state file '" + path + "': " + why;
        return false;
    }
    return true;
}

}  // namespace sim
