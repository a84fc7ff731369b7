/*
 * Sets and lists the processor's per-core ratios through a pair of items: one selects a core, the
 * other then reads or writes the ratio of that core. Assignments are parsed completely first, then
 * sent in a store round, an apply round or both; each round stages core by core, commits with all
 * cores selected, and reads the result back where it can. A table of live, default and stored
 * ratios follows, as text or JSON. The selection is shared state that nearly every step moves, so
 * a core must be selected right before its ratio is used.
 */
#include "tools/boardctl/board.h"
#include "tools/boardctl/ratios.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <set>
#include <utility>

#include "itembridge/framework/item_ids.h"
#include "tools/boardctl/board_state.h"
#include "tools/boardctl/format.h"
#include "tools/boardctl/plugin_host.h"
#include "tools/boardctl/set_answer.h"

namespace boardctl {

namespace {

constexpr uint32_t kPSelect = item_id::kIdPCoreSelect, kESelect = item_id::kIdECoreSelect,
                   kDefault = item_id::kIdDefaultRatio, kPRatio = item_id::kIdPCoreRatio,
                   kERatio = item_id::kIdECoreRatio;
// Written to the select item in place of a core number before the commit; it lies outside the core
// numbers an assignment can name.
constexpr uint32_t kAllCores = 255;
// Where the firmware settings keep the per-core ratios: a mode byte (2: the stored ratios
// hold) and one byte per core.
constexpr const char *kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";
constexpr uint32_t kModeP = 53, kStoredP = 54, kModeE = 71, kStoredE = 72, kStoredMode = 2;

// Accepts only a whole decimal number: a sign, a 0x prefix, trailing text or a value beyond 32
// bits makes it return false.
bool ParseUnsigned(const std::string &text, uint32_t &out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Everything but a store reads as apply, so a plain write with request 0 must not be passed here;
// the step printer tests for that first.
std::string RequestText(uint32_t request) { return request == REQ_STORE ? "store" : "apply"; }

}  // namespace

std::optional<uint32_t> StoredCoreRatio(bool eCores, uint32_t core) {
    const std::optional<uint32_t> mode = ReadSettingField(kOcmr, eCores ? kModeE : kModeP, 1);
    // In any other mode the ratio bytes are not in force, so they are not reported even if they
    // hold numbers.
    if (!mode || *mode != kStoredMode) return std::nullopt;
    // The core number is added to the offset unchecked, so the caller must keep it in range:
    // performance core 3 is read from offset 57, efficient core 3 from 75.
    const std::optional<uint32_t> r = ReadSettingField(kOcmr, (eCores ? kStoredE : kStoredP) + core, 1);
    if (!r || *r == 0) return std::nullopt;
    return r;
}

int CoreRatioCommand(const CoreRatioArgs &args, std::string &error) {
    const std::vector<Item> items = RegisteredItems();
    const Item *select = ItemById(items, args.eCores ? kESelect : kPSelect);
    const Item *ratio = ItemById(items, args.eCores ? kERatio : kPRatio);
    // Defaults are looked up for performance cores only. A null here is no error; it merely drops
    // the default column.
    const Item *defaults = args.eCores ? nullptr : ItemById(items, kDefault);
    if (select == nullptr || ratio == nullptr) {
        error = fmt::format("this board registers no per-core {} ratios", args.eCores ? "efficient-core" : "performance-core");
        return 2;
    }
    // The cap keeps the stored-ratio offsets computed below within 54..61 and 72..79.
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
        // The ratio item takes an index, not the ratio itself, so the index is what gets staged;
        // RatioOf turns it back wherever a ratio is shown or compared.
        std::optional<uint32_t> index = ParseRatio(ratio->descriptor, a.substr(eq + 1), error);
        if (!index) return 2;
        if (core == "all") {
            for (uint32_t i = 0; i < cores; ++i) staged.emplace_back(i, *index);
        } else {
            staged.emplace_back(c, *index);
        }
    }
    // Without assignments neither flag is needed, and the command just prints the table.
    if (!staged.empty() && !args.store && !args.apply) {
        error = "say what the commit does: --apply (program the processor now), --store (keep the ratios in the "
                "firmware settings), or both";
        return 2;
    }

    nlohmann::json steps = nlohmann::json::array();
    std::string answerJson;
    // Exit code: 2 is returned for bad arguments before any item is written, 1 means a refused
    // step or a failed read-back, 0 success.
    int rc = 0;
    // A step that the plug-in refuses ends the command with its refusal.
    auto step = [&](const Item &item, uint32_t value, uint32_t request, const std::string &what) {
        ITEM_STATUS st = SetValue(item, value, request);
        const bool ok = IsSuccess(st.code);
        const std::string result = ok ? "" : SetRefusal(st.code);
        if (args.json) {
            nlohmann::json j{{"step", what},
                             {"id", fmt::format("{:08X}", item.descriptor.id)},
                             {"value", value},
                             {"request", request},
                             {"code", st.code}};
            if (!ok) j["result"] = result;
            steps.push_back(j);
        } else {
            fmt::print("{:<28} {:08X} <- {}{}{}\n", what, item.descriptor.id, value,
                       request == 0 ? "" : " (" + RequestText(request) + ")", ok ? "" : ": " + result);
        }
        if (!ok) rc = 1;
        return ok;
    };
    // The ratio a core runs now, and the one the firmware settings keep for it.
    auto liveRatio = [&](uint32_t core) -> std::optional<uint32_t> {
        // The ratio item answers for the selected core, so the selection has to come first. This
        // moves the selection, and later code must select again.
        SetValue(*select, core, 0);
        const ITEM_STATUS now = GetValue(*ratio);
        return IsSuccess(now.code) ? std::optional<uint32_t>(RatioOf(ratio->descriptor, now.value)) : std::nullopt;
    };
    auto storedRatio = [&](uint32_t core) { return StoredCoreRatio(args.eCores, core); };
    // Store first, then apply: an apply after a store commits the store again unless a
    // per-core apply came between, which every apply round starts with.
    std::vector<uint32_t> rounds;
    if (args.store) rounds.push_back(REQ_STORE);
    if (args.apply) rounds.push_back(REQ_APPLY);
    bool stored = false, applied = false;
    // Only the simulated board lets the stored ratios be read past the plug-in: elsewhere
    // a store goes out unconfirmed.
    const bool storeReadable = OnSimulatedBoard();
    std::string refusal;
    // With nothing staged no round runs, even if a store or apply flag was given.
    for (uint32_t request : staged.empty() ? std::vector<uint32_t>{} : rounds) {
        for (const auto &[core, index] : staged) {
            if (!step(*select, core, 0, fmt::format("select {} core {}", kind, core))) return 1;
            if (!step(*ratio, index, request, fmt::format("  stage ratio {}", RatioOf(ratio->descriptor, index))))
                return 1;
        }
        // With all cores selected the next write is the commit; it passes 0 because the ratios
        // were already sent core by core.
        if (!step(*select, kAllCores, 0, "select all cores")) return 1;
        if (!step(*ratio, 0, request, "  commit the staged ratios")) return 1;
        // Read back what the commit was to change.
        for (const auto &[core, index] : staged) {
            if (request == REQ_STORE && !storeReadable) break;
            const uint32_t want = RatioOf(ratio->descriptor, index);
            const std::optional<uint32_t> got = request == REQ_STORE ? storedRatio(core) : liveRatio(core);
            // An empty optional differs from every number, so a failed reading counts as a
            // mismatch and is worded as none. Only the first mismatch is kept: with 42 wanted and
            // 40 read after an apply, it says core 3 reads back ratio 40. A mismatch does not stop
            // a following round.
            if (got != want && refusal.empty()) {
                refusal = fmt::format("core {} {} ratio {}", core,
                                      request == REQ_STORE ? "is stored with" : "reads back",
                                      got ? std::to_string(*got) : "none");
            }
        }
        (request == REQ_STORE ? stored : applied) = true;
    }
    const bool unconfirmed = stored && !storeReadable;
    if (!staged.empty()) {
        std::string answer;
        // A mismatch outranks every other answer and sets the exit code although the plug-in
        // accepted all the steps.
        if (!refusal.empty()) {
            answer = Refused(refusal);
            rc = 1;
        } else if (applied) {
            // Only a confirmed store is claimed here. When both rounds ran but the store could not
            // be read back, the answer speaks of the apply alone and the note printed after it
            // covers the store.
            answer = TakenText(stored && !unconfirmed, applied);
        } else if (unconfirmed) {
            answer = kSentNotConfirmed;
        } else {
            // After a store alone the processor may still run other ratios, so the answer names
            // the cores whose live ratio differs from the one just stored.
            std::string now;
            std::set<uint32_t> shown;
            for (const auto &[core, index] : staged) {
                const std::optional<uint32_t> live = liveRatio(core);
                // The insert comes last in the condition, so a core is marked as shown only when
                // it is really listed, and one assigned twice appears once.
                if (live && *live != RatioOf(ratio->descriptor, index) && shown.insert(core).second)
                    now += fmt::format("{}core {} ratio {}", now.empty() ? "" : ", ", core, *live);
            }
            answer = TakenText(true, false, now);
        }
        if (args.json) {
            answerJson = answer;
        } else {
            fmt::print("core-ratio: {}\n", answer);
            if (unconfirmed && refusal.empty()) fmt::print("{}\n", kNotConfirmedStored);
        }
    }

    // The per-core ratios as the processor reports them now, and beside them the ratios
    // the firmware settings keep for the next boot where they differ.
    nlohmann::json rows = nlohmann::json::array();
    // The stored ratios are collected before any row is printed, because the header has to know
    // whether a stored column is needed.
    std::vector<std::optional<uint32_t>> keptFor(cores);
    bool anyKept = false;
    for (uint32_t core = 0; core < cores; ++core) {
        keptFor[core] = storedRatio(core);
        anyKept = anyKept || keptFor[core].has_value();
    }
    if (!args.json) fmt::print("{:<5} {:>5}{}{}\n", "core", "ratio", defaults ? "  default" : "", anyKept ? "  stored" : "");
    for (uint32_t core = 0; core < cores; ++core) {
        // One selection serves both readings below, the live ratio and the default.
        SetValue(*select, core, 0);
        ITEM_STATUS now = GetValue(*ratio);
        ITEM_STATUS def{};
        if (defaults != nullptr) def = GetValue(*defaults);
        // A failed reading does not end the listing: it becomes a question mark in the text table
        // and null in JSON.
        const bool haveRatio = IsSuccess(now.code);
        const bool haveDefault = defaults != nullptr && IsSuccess(def.code);
        const uint32_t r = haveRatio ? RatioOf(ratio->descriptor, now.value) : 0;
        const uint32_t d = haveDefault ? RatioOf(defaults->descriptor, def.value) : 0;
        // The stored ratio where it differs from the live one (0: none; a kept ratio is never 0).
        const uint32_t kept = keptFor[core].value_or(0) != 0 && (!haveRatio || keptFor[core].value_or(0) != r)
                                  ? keptFor[core].value_or(0)
                                  : 0;
        if (args.json) {
            nlohmann::json row{{"core", core}, {"ratio", haveRatio ? nlohmann::json(r) : nlohmann::json(nullptr)}};
            if (defaults) row["default"] = haveDefault ? nlohmann::json(d) : nlohmann::json(nullptr);
            if (kept != 0) row["stored"] = kept;
            rows.push_back(row);
        } else {
            std::string line = fmt::format("{:<5} {:>5}{}", core, haveRatio ? fmt::format("{}", r) : "?",
                                           defaults ? fmt::format("  {:>7}", haveDefault ? fmt::format("{}", d) : "?") : "");
            // With 40 live and 42 stored the row ends in 42; with 42 in both the column stays
            // blank. If the live ratio cannot be read, a stored one is shown regardless.
            if (kept != 0) line += fmt::format("  {:>6}", kept);
            fmt::print("{}\n", line);
        }
    }
    // The table loop leaves the last listed core selected; this returns the selection to core 0,
    // whatever it was before the command.
    SetValue(*select, 0, 0);
    if (args.json) {
        nlohmann::json out{{"steps", steps}, {"cores", rows}};
        if (!answerJson.empty()) out["result"] = answerJson;
        if (unconfirmed && refusal.empty()) out["notes"] = {kNotConfirmedStored};
        fmt::print("{}\n", JsonAnswer(out));
    }
    return rc;
}

}  // namespace boardctl
