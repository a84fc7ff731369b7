// One checked set of one item: the set itself, then the item read back (and its firmware
// setting, where it has one), and an answer that says what is true now. Every command
// that changes items (set, reset, core-ratio, fan, watchdog) answers through it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/boardctl/item_rules.h"
#include "tools/boardctl/plugin_host.h"

namespace boardctl {

struct SetOrder {
    uint32_t value = 0;                                   // plain items: the index or number
    std::optional<std::pair<uint32_t, uint32_t>> field;   // list items: the field's key and index
    std::string shown;                                    // the value as the answer names it
    uint32_t request = 0;                                 // REQ_STORE, REQ_APPLY
    bool force = false;                                   // a locked item is offered the set too
    bool dryRun = false;                                  // check and say what would happen, change nothing
};

struct SetAnswer {
    int32_t code = STS_SUCCESS;  // what the plug-in answered (STS_NOT_IMPLEMENTED for a locked item)
    std::string result;          // "stored", "applied", "refused: the item reads back 0", ...
    std::string line;            // "10080003 Fast Boot <- Auto: stored"
    std::vector<std::string> notes;  // one line each: why a read-back is what it is, other items changed
    bool stored = false, applied = false;
    int exitCode = 0;            // 0 true as asked, 1 refused or read back otherwise
};

// The firmware setting behind an item: its variable, offset and size.
struct SettingField {
    std::string variable;
    uint32_t offset = 0, size = 0;
};
// The setting an item keeps its value in (rule and link data), if any.
std::optional<SettingField> SettingOf(const ItemRule &rule, uint32_t id);

// Sets the item, reads it back and answers. Values are expected to be checked already.
SetAnswer SetChecked(const std::vector<Item> &items, const Item &item, const SetOrder &order);

// What a set the plug-in did not complete answers: "read-only", "no answer", "refused: ...".
std::string SetRefusal(int32_t code);

// The words of every answer that a change gives (set, reset, core-ratio, fan, watchdog).
// A change read back as sent: "stored and applied", "applied", "stored", or "stored:
// takes effect at next boot; now NOW" where the hardware runs NOW until then; stored or
// applied must be true.
std::string TakenText(bool stored, bool applied, const std::string &now = "");
// A change the board did not take, or read back otherwise: "refused: WHY".
std::string Refused(const std::string &why);
// A change sent where nothing can read it back.
extern const char *const kSentNotReadBack;
// A store sent where nothing can read the firmware setting back (hardware, a replay) and
// nothing else was confirmed; kNotConfirmedStored is the line under every answer of such
// a store.
extern const char *const kSentNotConfirmed;
extern const char *const kNotConfirmedStored;

// "1 (Extreme)", "22 (ratio 58)", "40 (1.200 V)": a value as an answer names it.
std::string AnswerValueText(const ITEM_DESCRIPTOR &d, uint32_t value);

// The value an item's firmware setting keeps for the next boot, where it differs from
// what the item's get answered now (st): the voltages and the graphics ratio that keep a
// setting apart from the hardware, the per-core ratios of the selected core, the drive
// mode a fan's settings force beside the one its low-speed switch item senses. For the
// items whose get answers the setting itself (a fan's control and mode items) it is the
// other way round: what the hardware runs now (live).
struct StoredValue {
    uint32_t value = 0;
    std::string text;   // "70 = 1.350 V", "ratio 50"
    bool live = false;  // the get answered the setting; this is the hardware's value
};
// What get prints after the item's value: ", stored 70 = 1.350 V (from the next boot)",
// ", now PWM (...)".
std::string BesideText(const StoredValue &s);
// The same in an item's JSON: "stored" or "live", with value and text.
void AddBeside(nlohmann::json &out, const StoredValue &s);
std::optional<StoredValue> StoredBesideLive(const Item &item, const ITEM_STATUS &st);

nlohmann::json AnswerJson(const ITEM_DESCRIPTOR &d, const SetOrder &order, const SetAnswer &a);
// Prints the answer line and its notes (text), or its JSON.
void PrintAnswer(const ITEM_DESCRIPTOR &d, const SetOrder &order, const SetAnswer &a, bool asJson);

}  // namespace boardctl
