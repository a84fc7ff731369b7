#include "sim/profile.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "sim/state_sections.h"

namespace sim {

using nlohmann::json;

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

}  // namespace sim
