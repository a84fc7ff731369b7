#include "sim/firmware/variable_store.h"
#include "sim/bounded_record.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

using nlohmann::json;

// ---- GUIDs

VarGuid ParseGuid(const std::string &text) {
    std::string hex;
    for (char c : text)
        if (c != '{' && c != '}' && c != '-') hex += c;
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    int used = 0;
    // The two tests complement each other: the count catches short groups, which the scan accepts
    // because %8x takes fewer digits, and the scan catches misplaced dashes and non-hex
    // characters, which the count ignores.
    if (hex.size() != 32 ||
        std::sscanf(text.c_str() + (text[0] == '{' ? 1 : 0), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &d1, &d2, &d3,
                    &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &used) != 11)
        throw std::invalid_argument("bad GUID '" + text + "'");
    VarGuid g{};
    // The first three groups are stored low byte first and the last eight bytes in text order:
    // EC87D643 becomes 43 D6 87 EC, while A1E5 stays A1 E5.
    for (int i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(d1 >> (8 * i));
    g[4] = static_cast<uint8_t>(d2), g[5] = static_cast<uint8_t>(d2 >> 8);
    g[6] = static_cast<uint8_t>(d3), g[7] = static_cast<uint8_t>(d3 >> 8);
    for (int i = 0; i < 8; ++i) g[8 + i] = static_cast<uint8_t>(b[i]);
    return g;
}

// Undoes the byte order of ParseGuid by index. The text is 36 characters, so it fits the buffer
// with its terminator.
std::string GuidText(const VarGuid &g) {
    char s[40];
    std::snprintf(s, sizeof s, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2], g[1],
                  g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return s;
}

// {EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9}
const VarGuid kSetupGuid = {{0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// {B08F97FF-E6E8-4193-A997-5E9E9B0ADB32}
const VarGuid kCpuSetupGuid = {{0xFF, 0x97, 0x8F, 0xB0, 0xE8, 0xE6, 0x93, 0x41, 0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};
// {4570B7F1-ADE8-4943-8DC3-406472842384}
const VarGuid kPchSetupGuid = {{0xF1, 0xB7, 0x70, 0x45, 0xE8, 0xAD, 0x43, 0x49, 0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};
// {72C5E28C-7783-43A1-8767-FAD73FCCAFA4}
const VarGuid kSaSetupGuid = {{0x8C, 0xE2, 0xC5, 0x72, 0x83, 0x77, 0xA1, 0x43, 0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}};
// {A3A3B874-7636-4182-BA1E-F52C584494E3}
const VarGuid kOcmrGuid = {{0x74, 0xB8, 0xA3, 0xA3, 0x36, 0x76, 0x82, 0x41, 0xBA, 0x1E, 0xF5, 0x2C, 0x58, 0x44, 0x94, 0xE3}};
// {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}
const VarGuid kGlobalVariableGuid = {{0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

const VarGuid &StandardVariableGuid(const std::string &name) {
    // Holds addresses of the namespace-level constants, so the returned reference stays valid
    // after the call.
    static const std::map<std::string, const VarGuid *> guids = {
        {"Setup", &kSetupGuid},
        {"VexaKelvoSetupData", &kSetupGuid},
        {"VexaFanSetupFeatures", &kSetupGuid},
        {"SetupLedData", &kSetupGuid},
        {"CpuSetup", &kCpuSetupGuid},
        {"PchSetup", &kPchSetupGuid},
        {"SaSetup", &kSaSetupGuid},
        {"VARSTORE_OCMR_SETTINGS_NAME", &kOcmrGuid},
        {"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", &kOcmrGuid},
        {"OsIndications", &kGlobalVariableGuid},
    };
    auto it = guids.find(name);
    if (it == guids.end()) throw std::out_of_range("no standard variable '" + name + "'");
    return *it->second;
}

// ---- the store

std::u16string VariableStore::Wide(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Lossy: different names can give the same text, so the result suits messages, and toJson uses it
// only after checking that the name is ASCII.
std::string VariableStore::Narrow(const std::u16string &name) {
    std::string s;
    for (char16_t c : name) s += c < 0x80 ? static_cast<char>(c) : '?';
    return s;
}

void VariableStore::Set(const std::string &name, const VarGuid &guid, std::vector<uint8_t> bytes) {
    Set(Wide(name), guid, std::move(bytes));
}

void VariableStore::Set(const std::u16string &name, const VarGuid &guid, std::vector<uint8_t> bytes) {
    vars_[{name, guid}] = std::move(bytes);
}

bool VariableStore::Erase(const std::string &name, const VarGuid &guid) { return vars_.erase({Wide(name), guid}) == 1; }

std::vector<uint8_t> *VariableStore::Find(const std::u16string &name, const VarGuid &guid) {
    auto it = vars_.find({name, guid});
    return it == vars_.end() ? nullptr : &it->second;
}

uint32_t VariableStore::Field(const std::string &name, const VarGuid &guid, uint32_t offset, uint32_t size) const {
    auto it = vars_.find({Wide(name), guid});
    if (it == vars_.end()) throw std::out_of_range("no variable '" + name + "' " + GuidText(guid));
    const auto &v = it->second;
    if (size == 0 || size > 4 || offset > v.size() || size > v.size() - offset)
        throw std::out_of_range("field " + Hex(offset) + "+" + std::to_string(size) + " outside '" + name + "'");
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value |= uint32_t(v[offset + i]) << (8 * i);
    return value;
}

void VariableStore::SetField(const std::string &name, const VarGuid &guid, uint32_t offset, uint32_t size,
                             uint32_t value) {
    auto *v = Find(name, guid);
    if (!v) throw std::out_of_range("no variable '" + name + "' " + GuidText(guid));
    if (size == 0 || size > 4 || offset > v->size() || size > v->size() - offset)
        throw std::out_of_range("field " + Hex(offset) + "+" + std::to_string(size) + " outside '" + name + "'");
    for (uint32_t i = 0; i < size; ++i) (*v)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

json VariableStore::ToJson() const {
    json out = json::array();
    for (const auto &[key, bytes] : vars_) {
        std::string hex = StateHexText(bytes.data(), bytes.size());
        json name = json::array();
        bool ascii = true;
        for (char16_t c : key.first) ascii = ascii && c > 0 && c < 0x80;
        out.push_back({{"name", ascii ? json(Narrow(key.first)) : json(std::vector<uint16_t>(key.first.begin(), key.first.end()))},
                       {"guid", GuidText(key.second)},
                       {"data", hex}});
    }
    return out;
}

void VariableStore::FromJson(const json &j) {
    if (!j.is_array()) throw std::runtime_error("variables: not an array");
    std::map<Key, std::vector<uint8_t>> vars;
    for (const auto &e : j) {
        if (!e.is_object() || !e.contains("name") || !e.contains("guid") || !e.contains("data"))
            throw std::runtime_error("variables: entry needs name, guid and data");
        std::u16string name;
        if (e["name"].is_string()) {
            name = Wide(e["name"].get<std::string>());
        } else {
            for (uint16_t c : e["name"].get<std::vector<uint16_t>>()) name += static_cast<char16_t>(c);
        }
        const std::string hex = e["data"].get<std::string>();
        if (hex.size() % 2) throw std::runtime_error("variables: odd hex data for " + Narrow(name));
        std::optional<std::vector<uint8_t>> bytes = StateHexBytes(hex);
        if (!bytes) throw std::runtime_error("variables: bad hex data for " + Narrow(name));
        vars[{name, ParseGuid(e["guid"].get<std::string>())}] = std::move(*bytes);
    }
    vars_ = std::move(vars);
}

// ---- the mailbox handler

MailboxFirmware::MailboxFirmware(Board &board, VariableStore &store, uint64_t mailbox)
    : board_(board), store_(store), mailbox_(mailbox) {}

void MailboxFirmware::Attach() {
    board_.AddSmiHandler([this](const SmiContext &smi) {
        if (smi.command == kSmiValue && answering_) Handle();
    });
}

void MailboxFirmware::Handle() {
    uint8_t *block = board_.Ram(mailbox_, 272);
    if (!block) return;
    auto get32 = [&](size_t at) {
        return uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 |
               uint32_t(block[at + 3]) << 24;
    };
    MailboxRequest r;
    std::memcpy(r.block.data(), block, 272);
    r.offset = get32(0), r.size = get32(4), r.value = get32(8), r.command = get32(12);
    std::memcpy(r.guid.data(), block + 16, 16);
    // The name runs to its first zero character; one filling all 120 characters has no
    // terminator and names nothing.
    bool terminated = false;
    for (size_t i = 0; i < 120; ++i) {
        char16_t c = static_cast<char16_t>(block[32 + 2 * i] | block[33 + 2 * i] << 8);
        if (c == 0) {
            terminated = true;
            break;
        }
        r.name += c;
    }
    if (lockProbe_) r.lockWord = lockProbe_();
    if (r.command != kCmdGet && r.command != kCmdSet) {
        r.answer = r.value;  // not ours: the block stays as it is
        AppendBounded(requests_, r);
        return;
    }

    std::vector<uint8_t> *var = terminated ? store_.Find(r.name, r.guid) : nullptr;
    const bool fits = var && r.size >= 1 && r.size <= 4 && r.offset <= var->size() && r.size <= var->size() - r.offset;
    uint32_t answer = 0;
    if (fits) {
        r.handled = true;
        if (r.command == kCmdGet) {
            for (uint32_t i = 0; i < r.size; ++i) answer |= uint32_t((*var)[r.offset + i]) << (8 * i);
        } else {
            for (uint32_t i = 0; i < r.size; ++i) (*var)[r.offset + i] = static_cast<uint8_t>(r.value >> (8 * i));
            answer = r.value;
        }
    }
    for (int i = 0; i < 4; ++i) block[8 + i] = static_cast<uint8_t>(answer >> (8 * i));
    r.answer = answer;
    AppendBounded(requests_, r);
}

}  // namespace sim
