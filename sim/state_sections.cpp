#include "sim/state_sections.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

void StateSections::Add(const std::string &name, SaveFn save, LoadFn load) {
    for (const auto &s : sections_)
        if (s.name == name) throw std::logic_error("AddStateSection: duplicate section " + name);
    sections_.push_back({name, std::move(save), std::move(load)});
}

nlohmann::json StateSections::Save() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto &s : sections_) out[s.name] = s.save();
    return out;
}

void StateSections::Load(const nlohmann::json &sections) const {
    for (const auto &s : sections_) {
        if (!sections.contains(s.name)) continue;
        try {
            s.load(sections.at(s.name));
        } catch (const std::exception &e) {
            throw std::runtime_error("section '" + s.name + "': " + e.what());
        }
    }
}

std::string StateClipped(std::string text) { return text.size() > 80 ? text.substr(0, 80) + "..." : text; }

std::string StateShown(const nlohmann::json &value) {
    // The replace handler keeps dump from throwing on invalid UTF-8, which would hide the error
    // being reported.
    std::string s = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const size_t e = s.find("e+");
    // Shows 1e+20 as 1e20. Only floats are changed, so a string containing "e+" stays as it is.
    if (value.is_number_float() && e != std::string::npos) s.erase(e + 1, 1);
    return StateClipped(std::move(s));
}

uint64_t StateInteger(const nlohmann::json &value, uint64_t max, const std::string &what) {
    // Accepts both integer forms of the JSON library, signed ones only from 0 up. Floats are
    // refused, even 3.0.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
        const uint64_t n = value.get<uint64_t>();
        if (n <= max) return n;
    }
    throw std::runtime_error(what + ": expected an integer 0.." + std::to_string(max) + ", found " + StateShown(value));
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

// Both directions work on plain pointers: a state file holds tens of thousands of digits,
// read and written on every run of the command-line tool.
std::optional<std::vector<uint8_t>> StateHexBytes(const std::string &text) {
    // Two digits make a byte, so an odd length is invalid; empty text gives an empty vector, not a
    // failure.
    if (text.size() % 2) return std::nullopt;
    std::vector<uint8_t> bytes(text.size() / 2);
    const char *in = text.data();
    uint8_t *out = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i, in += 2) {
        const int hi = HexDigit(in[0]), lo = HexDigit(in[1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return bytes;
}

std::string StateHexText(const uint8_t *bytes, size_t size, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text(2 * size, '0');
    char *out = text.data();
    for (size_t i = 0; i < size; ++i, out += 2) {
        out[0] = digits[bytes[i] >> 4];
        out[1] = digits[bytes[i] & 15];
    }
    return text;
}

std::optional<uint64_t> StateHexNumber(const std::string &text) {
    // The prefix is skipped only when something follows it: "0x" alone is read as digits and fails
    // at the x.
    const size_t from = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (from == text.size()) return std::nullopt;
    uint64_t n = 0;
    for (size_t i = from; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        // A bit set in the top four would be lost by the next shift: sixteen F digits fit, a
        // seventeenth is refused, and leading zeros do no harm.
        if (d < 0 || n >> 60) return std::nullopt;  // not a digit, or past 64 bits
        n = n << 4 | static_cast<uint64_t>(d);
    }
    return n;
}

std::optional<uint64_t> StateNumberText(const std::string &s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return StateHexNumber(s);
    uint64_t n = 0;
    const char *first = s.data(), *last = s.data() + s.size();
    const auto [end, ec] = std::from_chars(first, last, n, 10);
    if (first == last || ec != std::errc() || end != last) return std::nullopt;
    return n;
}

}  // namespace sim
