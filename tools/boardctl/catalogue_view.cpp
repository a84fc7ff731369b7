/*
 * Gathers catalogue items into table rows and JSON for the item listing, counts them per group,
 * and measures the terminal. Both listings start from RegisteredItems() and then walk kItemChains
 * for what is not in that list; an item's group is taken from its identifier. CatalogueListing
 * first collects pairs of descriptor and status in display order and formats them afterwards, an
 * empty status marking an item that is not registered. It returns its rows to the caller, while
 * PrintGroups prints its own result.
 */
#include "tools/boardctl/board.h"
#include "tools/boardctl/catalogue_view.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>

#include "itembridge/module/entry.h"
#include "tools/boardctl/names.h"
#include "tools/boardctl/set_answer.h"

#if defined(_WIN32)
#include "platform/types.h"

// The few console declarations used here.
extern "C" {
// The BK_ structures must match the console API's own layout field for field, because
// GetConsoleScreenBufferInfo writes straight into them.
struct BK_COORD {
    int16_t X, Y;
};
struct BK_SMALL_RECT {
    int16_t Left, Top, Right, Bottom;
};
struct BK_CONSOLE_SCREEN_BUFFER_INFO {
    BK_COORD size, cursor;
    WORD attributes;
    BK_SMALL_RECT window;
    BK_COORD maxWindow;
};
PLATFORM_DLLIMPORT HANDLE PLATFORM_STDCALL GetStdHandle(DWORD which);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL GetConsoleMode(HANDLE console, DWORD *mode);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL SetConsoleMode(HANDLE console, DWORD mode);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL GetConsoleScreenBufferInfo(HANDLE console, BK_CONSOLE_SCREEN_BUFFER_INFO *info);
}
// The API defines its standard handles as negative numbers passed in a DWORD, hence the cast: -11
// becomes 0xFFFFFFF5.
constexpr DWORD kStdOutput = static_cast<DWORD>(-11);
constexpr DWORD kVirtualTerminal = 0x0004;  // the console interprets terminal controls
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace boardctl {

namespace {

using nlohmann::json;

// The group is the top byte of the identifier: 0x0200001F belongs to group 0x02.
uint32_t ListedGroupOf(uint32_t id) { return id >> 24; }

std::string GroupHeading(uint32_t id) {
    return fmt::format("group 0x{:02X} ({}): {}", ListedGroupOf(id), GroupWord(id), GroupTitle(id));
}

// What the catalogue builds without registering: hidden helper items (no description,
// no registration) and items that marked themselves internal.
struct Unregistered {
    ITEM_DESCRIPTOR descriptor;
    bool hidden;
};
// Keeps the order of the chains. A hidden link is taken without asking the registered list; any
// other is dropped as soon as a registered item has its identifier.
std::vector<Unregistered> UnregisteredItems(const std::vector<Item> &registered) {
    std::vector<Unregistered> out;
    for (const ItemChain *chain : kItemChains) {
        for (uint32_t i = 0; i < chain->count; ++i) {
            const ItemLink &link = chain->links[i];
            if (!link.hidden && ItemById(registered, link.descriptor.id) != nullptr) continue;
            out.push_back({link.descriptor, link.hidden});
        }
    }
    return out;
}

}  // namespace

// Works in two passes: the first fills `shown` in display order and reads the live values, the
// second turns each entry into a row and, for JSON, an object at the same index.
std::optional<Listing> CatalogueListing(PluginHost &host, const ItemsOptions &o, bool asJson, std::string &error) {
    std::optional<uint32_t> group;
    if (!o.group.empty()) {
        // An unknown group ends here, before any item is read, with the known group words in the
        // message.
        group = ParseGroup(o.group);
        if (!group) {
            std::string words;
            for (const ItemGroup &g : ItemGroups()) words += (words.empty() ? "" : ", ") + std::string(g.word);
            error = fmt::format("no item group {} (groups: {}, or a number; see 'boardctl groups')", Quote(o.group), words);
            return std::nullopt;
        }
    }
    const std::vector<Item> items = RegisteredItems();
    // The registered items in registration order, the others after those of their group.
    std::vector<std::pair<ITEM_DESCRIPTOR, std::optional<ITEM_STATUS>>> shown;
    // Keyed by group number, so groups left over after the loop below come out in ascending order.
    // It stays without entries to show unless --all was given.
    std::map<uint32_t, std::vector<ITEM_DESCRIPTOR>> others;
    std::vector<uint32_t> hidden;
    if (o.all) {
        for (const Unregistered &u : UnregisteredItems(items)) {
            others[ListedGroupOf(u.descriptor.id)].push_back(u.descriptor);
            if (u.hidden) hidden.push_back(u.descriptor.id);
        }
    }
    std::map<uint32_t, StoredValue> stored;  // JSON: the stored value where it differs from the live one
    for (size_t k = 0; k < items.size(); ++k) {
        const ITEM_DESCRIPTOR &d = items[k].descriptor;
        if (!group || ListedGroupOf(d.id) == *group) {
            shown.emplace_back(d, GetValue(items[k]));
            // The entry just appended carries a status, so the dereference holds. Only JSON shows
            // the stored value, so the table skips this lookup.
            if (asJson)
                if (auto s = StoredBesideLive(items[k], *shown.back().second)) stored.emplace(d.id, *s);
        }
        // A group ends where the next item's group differs, or at the last item: for groups 1, 1,
        // 2 that is at the second and third item. The unregistered items of the group are put in
        // at that point.
        const bool groupEnds = k + 1 == items.size() || ListedGroupOf(items[k + 1].descriptor.id) != ListedGroupOf(d.id);
        if (groupEnds && (!group || ListedGroupOf(d.id) == *group)) {
            for (const ITEM_DESCRIPTOR &u : others[ListedGroupOf(d.id)]) shown.emplace_back(u, std::nullopt);
            // Erasing marks the group as done; otherwise the loop after this one would list its
            // items a second time.
            others.erase(ListedGroupOf(d.id));
        }
    }
    for (const auto &[number, rest] : others)  // groups without a registered item
        if (!group || number == *group)
            for (const ITEM_DESCRIPTOR &u : rest) shown.emplace_back(u, std::nullopt);

    Listing listing;
    for (const auto &[d, st] : shown) {
        // MakeRow needs a status, so an unregistered item gets a zeroed one; the value made from
        // it is replaced below.
        Row row = MakeRow(d, st.value_or(ITEM_STATUS{}));
        row.group = GroupHeading(d.id);
        const bool isHidden = std::find(hidden.begin(), hidden.end(), d.id) != hidden.end();
        if (!st) row.value = "(not registered)";
        // MakeRow's "-" stands for no flags and gives way to "hidden"; real flags are kept behind
        // it.
        if (isHidden) row.flags = row.flags == "-" ? "hidden" : "hidden " + row.flags;
        row.field = host.VariableField(d.id);
        if (asJson) {
            // RowJson takes a status, so an unregistered item gets a small object of its own, its
            // identifier as eight hex digits, such as 0200001F.
            json j = st ? RowJson(d, *st) : json{{"id", fmt::format("{:08X}", d.id)}, {"flags", FlagNames(d.flags)}};
            if (isHidden) j["flags"].insert(j["flags"].begin(), "hidden");
            if (!st) {
                j["name"] = d.name != nullptr ? json(d.name) : json(nullptr);
                j["registered"] = false;
            }
            if (auto s = stored.find(d.id); s != stored.end())
                AddBeside(j, s->second);
            j["group"] = GroupWord(d.id);
            j["groupHeading"] = row.group;
            if (!row.field.empty()) j["field"] = row.field;
            listing.json.push_back(j);
        }
        listing.rows.push_back(row);
    }
    return listing;
}

// The counters start at zero when a group is first met, so a group with only hidden or internal
// items still gets its line.
void PrintGroups(bool asJson) {
    const std::vector<Item> items = RegisteredItems();
    struct Counts {
        int registered = 0, internal = 0, hidden = 0;
    };
    std::map<uint32_t, Counts> counts;
    for (const Item &i : items) ++counts[ListedGroupOf(i.descriptor.id)].registered;
    for (const Unregistered &u : UnregisteredItems(items)) ++(u.hidden ? counts[ListedGroupOf(u.descriptor.id)].hidden
                                                                       : counts[ListedGroupOf(u.descriptor.id)].internal);
    json rows = json::array();
    std::vector<std::array<std::string, 5>> table{{"GROUP", "NAME", "ITEMS", "NOT REGISTERED", "HOLDS"}};
    for (const auto &[number, c] : counts) {
        // The reverse of ListedGroupOf: group 0x02 becomes 0x02000000, enough for the helpers that
        // name a group from an identifier.
        const uint32_t id = number << 24;
        rows.push_back({{"group", number}, {"name", GroupWord(id)}, {"title", GroupTitle(id)},
                        {"registered", c.registered}, {"internal", c.internal}, {"hidden", c.hidden}});
        // Two hidden and one internal give "2 hidden, 1 internal"; with neither the column shows
        // "-".
        std::string unregistered = c.hidden != 0 ? fmt::format("{} hidden", c.hidden) : "";
        if (c.internal != 0) unregistered += fmt::format("{}{} internal", unregistered.empty() ? "" : ", ", c.internal);
        table.push_back({fmt::format("0x{:02X}", number), GroupWord(id), fmt::format("{}", c.registered),
                         unregistered.empty() ? "-" : unregistered, GroupTitle(id)});
    }
    // Each width is the longest cell of its column, heading included. The last column is printed
    // without padding, so lines carry no trailing blanks.
    std::array<size_t, 5> w{};
    for (const auto &r : table)
        for (size_t k = 0; k < r.size(); ++k) w[k] = std::max(w[k], r[k].size());
    std::vector<std::string> lines;
    for (const auto &r : table)
        lines.push_back(fmt::format("{:<{}}  {:<{}}  {:>{}}  {:<{}}  {}", r[0], w[0], r[1], w[1], r[2], w[2], r[3], w[3], r[4]));
    if (asJson) {
        fmt::print("{}\n", JsonAnswer(json{{"groups", rows}}));
        return;
    }
    for (const std::string &l : lines) fmt::print("{}\n", l);
}

size_t TerminalWidth() {
#if defined(_WIN32)
    // A console (no pipe, no file) that takes the terminal controls the sensor view's
    // redraw uses; one column less than the window, where a full line would wrap.
    HANDLE out = GetStdHandle(kStdOutput);
    DWORD mode = 0;
    BK_CONSOLE_SCREEN_BUFFER_INFO info{};
    // GetConsoleMode fails for a pipe or a file, which is how redirected output ends up as 0.
    if (!GetConsoleMode(out, &mode) || !GetConsoleScreenBufferInfo(out, &info)) return 0;
    if ((mode & kVirtualTerminal) == 0 && !SetConsoleMode(out, mode | kVirtualTerminal)) return 0;
    // Right is the last visible column, not one past it: a window from 0 to 119 has 120 columns
    // and gives 119.
    const int columns = info.window.Right - info.window.Left;
    return columns > 0 ? static_cast<size_t>(columns) : 79;
#else
    if (::isatty(STDOUT_FILENO) == 0) return 0;
    struct winsize ws {};
    // A terminal that does not tell its size counts as 80 columns, since 0 would say that there is
    // no terminal.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
    return ws.ws_col;
#endif
}

}  // namespace boardctl
