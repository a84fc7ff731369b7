/*
 * Resolves what a user types to one registered item, and turns items and groups back into text for
 * answers. FindItem drives the lookup: the exact name first, then a group-qualified name, then a
 * hexadecimal identifier; edit distance serves only to word suggestions once all three have
 * failed. Group words and titles come from one table built on first use, and an item's group is
 * the top byte of its identifier. The lookup helpers pass pointers into the caller's item list, so
 * that list must outlive them, while the item returned is a copy.
 */
#include "tools/boardctl/names.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "itembridge/framework/group_manifest.h"
#include "tools/boardctl/format.h"

namespace boardctl {

namespace {

uint32_t NameGroupOf(uint32_t id) { return id >> 24; }

// A whole hexadecimal number of 1 to 8 digits, with or without 0x.
std::optional<uint32_t> ParseHex(std::string text) {
    // A bare 0x is too short to be stripped and fails below, because x is no hexadecimal digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
    // Eight digits fill 32 bits exactly, so the parsed number cannot overflow.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    // Parsing stops at the first character it cannot use; without the end check 12G4 would pass as
    // 0x12.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Items without a name are skipped, so callers may use the name of a result without a null check.
std::vector<const Item *> Named(const std::vector<Item> &items, const std::string &name) {
    std::vector<const Item *> found;
    const std::string want = Lower(name);
    for (const Item &i : items)
        if (i.descriptor.name != nullptr && Lower(i.descriptor.name) == want) found.push_back(&i);
    return found;
}

std::string Candidates(const std::vector<const Item *> &found) {
    std::string s;
    for (const Item *i : found) {
        s += fmt::format("{}{:08X} ({}, {})", s.empty() ? "" : ", ", i->descriptor.id, GroupWord(i->descriptor.id),
                         ItemKind(i->descriptor));
    }
    return s;
}

// Up to three names nearest to what was typed, nearest first; none when every name is
// far from it (more than a third of its letters, at least two, would have to change).
std::vector<std::string> Nearest(const std::vector<Item> &items, const std::string &typed) {
    const std::string want = Lower(typed);
    // Integer division: 12 letters typed allow 4 changes, while 5 letters still get the minimum of
    // 2.
    const size_t limit = std::max<size_t>(2, want.size() / 3);
    std::vector<std::pair<size_t, std::string>> near;
    for (const Item &i : items) {
        if (i.descriptor.name == nullptr) continue;
        const std::string name = i.descriptor.name;
        const size_t d = EditDistance(want, Lower(name));
        if (d > limit) continue;
        // Several items may share a name; listing it once keeps duplicates from using up the three
        // places.
        const bool known = std::any_of(near.begin(), near.end(), [&](const auto &n) { return n.second == name; });
        if (!known) near.emplace_back(d, name);
    }
    // The sort is stable, so names at equal distance stay in item order.
    std::stable_sort(near.begin(), near.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t k = 0; k < near.size() && k < 3; ++k) names.push_back(near[k].second);
    return names;
}

}  // namespace

const std::vector<ItemGroup> &ItemGroups() {
    // The plug-in's group manifest names the groups.
    static const std::vector<ItemGroup> groups = [] {
        std::vector<ItemGroup> list;
        for (const manifest::GroupEntry &g : manifest::kGroups) list.push_back({g.number, g.word, g.title});
        return list;
    }();
    return groups;
}

namespace {
const ItemGroup *GroupNumbered(uint32_t number) {
    for (const ItemGroup &g : ItemGroups())
        if (g.number == number) return &g;
    return nullptr;
}
}  // namespace

std::string GroupTitle(uint32_t id) {
    const ItemGroup *g = GroupNumbered(NameGroupOf(id));
    return g != nullptr ? g->title : "other items";
}

std::string GroupWord(uint32_t id) {
    const ItemGroup *g = GroupNumbered(NameGroupOf(id));
    return g != nullptr ? g->word : fmt::format("0x{:02X}", NameGroupOf(id));
}

std::optional<uint32_t> ParseGroup(const std::string &text) {
    const std::string want = Lower(text);
    // The typed text is lowered but the word is compared as it stands, so a manifest word must be
    // lower case to match.
    for (const ItemGroup &g : ItemGroups())
        if (want == g.word || want == Lower(g.title)) return g.number;
    uint32_t v = 0;
    const bool hex = want.size() > 2 && want[0] == '0' && want[1] == 'x';
    const char *first = want.data() + (hex ? 2 : 0), *last = want.data() + want.size();
    const auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
    // Any number that fits the top byte is accepted, whether or not the manifest lists that group:
    // 12 gives group 0x0C.
    if (first == last || ec != std::errc{} || end != last || v > 0xFF) return std::nullopt;
    return v;
}

std::string ItemName(const ITEM_DESCRIPTOR &d) { return d.name != nullptr ? d.name : "(unnamed)"; }

std::string ItemKind(const ITEM_DESCRIPTOR &d) {
    if (IsFanSwitchItem(d)) return "switch";
    return (d.flags & ITEM_FLAG_MONITOR) != 0 ? "reading" : "setting";
}

size_t EditDistance(const std::string &a, const std::string &b) {
    // Only one row of the edit table is kept: after pass i, row[j] is the distance from the first
    // i letters of a to the first j letters of b. The starting row is the cost of inserting j
    // letters.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the next column's diagonal, so it is saved before being
            // overwritten. For fan and fun the diagonal path costs 0 on f, 1 on the differing
            // vowel and nothing more on n, giving 1.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::optional<Item> FindItem(const std::vector<Item> &items, const std::string &key, std::string &error) {
    // The whole key is tried as a name before any splitting, so a name that contains a slash is
    // found, and a name made of hex digits wins over the identifier it could spell.
    std::vector<const Item *> found = Named(items, key);
    // GROUP/NAME picks among the items of that group.
    const size_t slash = key.find('/');
    if (found.empty() && slash != std::string::npos) {
        if (const std::optional<uint32_t> group = ParseGroup(key.substr(0, slash))) {
            for (const Item *i : Named(items, key.substr(slash + 1)))
                if (NameGroupOf(i->descriptor.id) == *group) found.push_back(i);
        }
    }
    if (found.size() == 1) return *found.front();
    if (found.size() > 1) {
        std::string qualified;
        for (const Item *i : found)
            qualified += (qualified.empty() ? "" : ", ") + GroupWord(i->descriptor.id) + "/" + i->descriptor.name;
        error = fmt::format("{} names {} items: {}; say {} or the identifier", Quote(key), found.size(),
                            Candidates(found), qualified);
        return std::nullopt;
    }
    // The key is read as hexadecimal even without a prefix: 10 asks for identifier 00000010. A
    // number no item carries falls through to the suggestions.
    if (const std::optional<uint32_t> id = ParseHex(key)) {
        if (const Item *i = ItemById(items, *id)) return *i;
    }
    error = fmt::format("no registered item {}", Quote(key));
    // After a valid group only the part behind the slash is compared; the group's letters would
    // count as changes and push close names over the limit.
    const std::vector<std::string> near = Nearest(items, slash != std::string::npos && ParseGroup(key.substr(0, slash))
                                                             ? key.substr(slash + 1)
                                                             : key);
    if (!near.empty()) {
        std::string names;
        for (size_t k = 0; k < near.size(); ++k)
            names += fmt::format("{}\"{}\"", k == 0 ? "" : k + 1 == near.size() ? " or " : ", ", near[k]);
        error += fmt::format("; did you mean {}?", names);
    } else {
        error += " (see 'boardctl items')";
    }
    return std::nullopt;
}

}  // namespace boardctl
