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

}  // namespace sim
