#include "tools/boardctl/board.h"
#include "tools/boardctl/ratios.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <utility>

#include "tools/boardctl/format.h"
#include "tools/boardctl/plugin_host.h"

namespace boardctl {

namespace {

constexpr uint32_t kPSelect = 0x030600F0, kESelect = 0x030600F5, kDefault = 0x030600F9, kPRatio = 0x03060013,
                   kERatio = 0x03060015;
constexpr uint32_t kAllCores = 255;

bool ParseUnsigned(const std::string &text, uint32_t &out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string RequestText(uint32_t request) { return request == REQ_STORE ? "store" : "apply"; }


}  // namespace

int CoreRatioCommand(const CoreRatioArgs &args, std::string &error) {
    const std::vector<Item> items = RegisteredItems();
    const Item *select = ItemById(items, args.eCores ? kESelect : kPSelect);
    const Item *ratio = ItemById(items, args.eCores ? kERatio : kPRatio);
    const Item *defaults = args.eCores ? nullptr : ItemById(items, kDefault);
    if (select == nullptr || ratio == nullptr) {
        error = fmt::format("this board registers no per-core {} ratios", args.eCores ? "efficient-core" : "performance-core");
        return 2;
    }
    const uint32_t cores = select->descriptor.count > 8 ? 8 : select->descriptor.count;
    const char *kind = args.eCores ? "efficient" : "performance";

    // Parse everything before anything is set.
    std::vector<std::pair<uint32_t, uint32_t>> staged;  // core, index
    for (const std::string &a : args.assignments) {
        const size_t eq = a.find('=');
        const std::string core = a.substr(0, eq);
        uint32_t c = 0;
        if (eq == std::string::npos || (core != "all" && (!ParseUnsigned(core, c) || c >= cores))) {
            error = fmt::format("{} is not CORE=RATIO with CORE 0..{} or 'all' ({} {} cores)", Quote(a),
                                cores == 0 ? 0 : cores - 1, cores, kind);
            return 2;
        }
        std::optional<uint32_t> index = ParseRatio(ratio->descriptor, a.substr(eq + 1), error);
        if (!index) return 2;
        if (core == "all") {
            for (uint32_t i = 0; i < cores; ++i) staged.emplace_back(i, *index);
        } else {
            staged.emplace_back(c, *index);
        }
    }
    if (!staged.empty() && !args.store && !args.apply) {
        error = "say what the commit does: --apply (program the processor now), --store (keep the ratios in the "
                "firmware settings), or both";
        return 2;
    }

    nlohmann::json steps = nlohmann::json::array();
    int rc = 0;
    auto step = [&](const Item &item, uint32_t value, uint32_t request, const std::string &what) {
        ITEM_STATUS st = SetValue(item, value, request);
        const bool ok = IsSuccess(st.code);
        if (args.json) {
            steps.push_back({{"step", what},
                             {"id", fmt::format("{:08X}", item.descriptor.id)},
                             {"value", value},
                             {"request", request},
                             {"result", CodeText(st.code)}});
        } else {
            fmt::print("{:<28} {:08X} <- {}{}: {}\n", what, item.descriptor.id, value,
                       request == 0 ? "" : " (" + RequestText(request) + ")", CodeText(st.code));
        }
        if (!ok) rc = 1;
        return ok;
    };
    // Store first, then apply: an apply after a store commits the store again unless a
    // per-core apply came between, which every apply round starts with.
    std::vector<uint32_t> rounds;
    if (args.store) rounds.push_back(REQ_STORE);
    if (args.apply) rounds.push_back(REQ_APPLY);
    for (uint32_t request : staged.empty() ? std::vector<uint32_t>{} : rounds) {
        for (const auto &[core, index] : staged) {
            if (!step(*select, core, 0, fmt::format("select {} core {}", kind, core))) return 1;
            if (!step(*ratio, index, request, fmt::format("  stage ratio {}", RatioOf(ratio->descriptor, index))))
                return 1;
        }
        if (!step(*select, kAllCores, 0, "select all cores")) return 1;
        step(*ratio, 0, request, "  commit the staged ratios");
    }

    // The per-core ratios as the processor reports them now.
    nlohmann::json rows = nlohmann::json::array();
    if (!args.json) fmt::print("{:<5} {:>5}{}\n", "core", "ratio", defaults ? "  default" : "");
    for (uint32_t core = 0; core < cores; ++core) {
        SetValue(*select, core, 0);
        ITEM_STATUS now = GetValue(*ratio);
        ITEM_STATUS def{};
        if (defaults != nullptr) def = GetValue(*defaults);
        const bool haveRatio = IsSuccess(now.code);
        const bool haveDefault = defaults != nullptr && IsSuccess(def.code);
        const uint32_t r = haveRatio ? RatioOf(ratio->descriptor, now.value) : 0;
        const uint32_t d = haveDefault ? RatioOf(defaults->descriptor, def.value) : 0;
        if (args.json) {
            nlohmann::json row{{"core", core}, {"ratio", haveRatio ? nlohmann::json(r) : nlohmann::json(nullptr)}};
            if (defaults) row["default"] = haveDefault ? nlohmann::json(d) : nlohmann::json(nullptr);
            rows.push_back(row);
        } else {
            fmt::print("{:<5} {:>5}{}\n", core, haveRatio ? fmt::format("{}", r) : "?",
                       defaults ? fmt::format("  {:>7}", haveDefault ? fmt::format("{}", d) : "?") : "");
        }
    }
    SetValue(*select, 0, 0);
    if (args.json) fmt::print("{}\n", JsonAnswer(nlohmann::json{{"steps", steps}, {"cores", rows}}));
    return rc;
}

}  // namespace boardctl
