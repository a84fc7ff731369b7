#include "sim/state_sections.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {

void StateSections::add(const std::string &name, SaveFn save, LoadFn load) {
    for (const auto &s : sections_)
        if (s.name == name) throw std::logic_error("addStateSection: duplicate section " + name);
    sections_.push_back({name, std::move(save), std::move(load)});
}

nlohmann::json StateSections::save() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto &s : sections_) out[s.name] = s.save();
    return out;
}

void StateSections::load(const nlohmann::json &sections) const {
    for (const auto &s : sections_) {
        if (!sections.contains(s.name)) continue;
        try {
            s.load(sections.at(s.name));
        } catch (const std::exception &e) {
            throw std::runtime_error("section '" + s.name + "': " + e.what());
        }
    }
}

uint64_t StateInteger(const nlohmann::json &value, uint64_t max, const std::string &what) {
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
        const uint64_t n = value.get<uint64_t>();
        if (n <= max) return n;
    }
    std::string found = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (found.size() > 80) found = found.substr(0, 80) + "...";
    throw std::runtime_error(what + ": expected an integer 0.." + std::to_string(max) + ", found " + found);
}

}  // namespace sim
