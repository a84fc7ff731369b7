// The named sections of a board's state file: what a real board keeps across power
// cycles, each saved and loaded by the model that owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class StateSections {
public:
    using SaveFn = std::function<nlohmann::json()>;
    using LoadFn = std::function<void(const nlohmann::json &)>;
    // Throws std::logic_error on a duplicate name.
    void Add(const std::string &name, SaveFn save, LoadFn load);
    void Clear() { sections_.clear(); }
    // {"name": saved, ...} over every section.
    nlohmann::json Save() const;
    // Loads the sections present in the object, in registration order; absent ones keep
    // their state, unknown ones are ignored. Throws std::runtime_error naming the
    // section whose load failed.
    void Load(const nlohmann::json &sections) const;

private:
    struct Section {
        std::string name;
        SaveFn save;
        LoadFn load;
    };
    std::vector<Section> sections_;
};

// A JSON value as the user wrote it, for messages ("1e30", not "1e+30"), cut to 80
// characters.
std::string StateShown(const nlohmann::json &value);
// Text from a state file, for messages: cut to 80 characters.
std::string StateClipped(std::string text);

// A number in a section as the file gives it: a JSON integer 0..max, the register's
// range, is its value. Anything else (negative, fractional, too large, not a number)
// throws std::runtime_error "what: expected an integer 0..max, found V"; a value is
// never cut down to fit.
uint64_t StateInteger(const nlohmann::json &value, uint64_t max, const std::string &what);

// Bytes as the state file writes them: an even number of hex digits and nothing else (no
// sign, blank or "0x"), two per byte. Empty for any other text.
std::optional<std::vector<uint8_t>> StateHexBytes(const std::string &text);
// The other way: two hex digits a byte, in lower case (or upper case, where a section
// writes them so).
std::string StateHexText(const uint8_t *bytes, size_t size, bool upper = false);

// A number as the state file writes it, "0x1A0" or "1A0": hex digits only, within 64
// bits. Empty for any other text.
std::optional<uint64_t> StateHexNumber(const std::string &text);
// A decimal number or a 0x-prefixed hex one, as the state file writes keys and values.
std::optional<uint64_t> StateNumberText(const std::string &text);

}  // namespace sim
