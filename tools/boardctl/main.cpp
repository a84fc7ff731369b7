// boardctl: loads the plug-in against the (simulated) board, acts as its host and lets a
// user list, read and change items. The board's state is kept in a file between runs.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/boardctl/board.h"
#include "tools/boardctl/board_state.h"
#include "tools/boardctl/board_views.h"
#include "tools/boardctl/catalogue_view.h"
#include "tools/boardctl/completion.h"
#include "tools/boardctl/flash_cli.h"
#include "tools/boardctl/format.h"
#include "tools/boardctl/plugin_host.h"
#include "tools/boardctl/ratios.h"
#include "tools/boardctl/set_answer.h"
#include "tools/boardctl/set_command.h"
#include "tools/boardctl/version.h"
#include "tools/boardctl/settings.h"
#include "tools/boardctl/serve.h"
#include "tools/boardctl/voltages.h"

namespace {

using boardctl::Item;
boardctl::BoardInfo gBoardInfo;
using nlohmann::json;

// Exit status of every command.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;     // the item refused or failed the request
constexpr int kExitUsage = 2;       // bad command line or input value
constexpr int kExitStateFile = 3;   // the state file could not be used

constexpr const char *kCommandList =
    "items, groups, init, get, set, reset, core-ratio, sensors, fan, watchdog, export, import, restore, capsule, flash, "
    "serve, completion (trace COMMAND: with the plug-in's trace lines)";

struct Options {
    std::string statePath;
    bool json = false;
    bool trace = false;
    bool hwio = false;
    std::string item;
    std::string value;
    bool store = false;
    bool apply = false;
    bool force = false;
    bool dryRun = false;
    boardctl::BoardChoice board;
    boardctl::ChangePolicy policy;
    std::string settingsFile;  // export, import, restore
};

struct Diagnostics {
    std::vector<std::string> trace;
    std::vector<std::string> hwio;
};

std::string DefaultStatePath() {
    const char *env = std::getenv("BOARDCTL_STATE");
    // A variable that is set but empty counts as not set.
    return env != nullptr && *env != '\0' ? env : "boardctl-state.json";
}

void PrintJson(const json &j, int indent = 2) {
    // Item names and user text are shown even when they are not UTF-8.
    fmt::print("{}\n", boardctl::JsonAnswer(j, indent));
}

// With --json the error goes to stdout as an object, otherwise to stderr as text. The exit code is
// handed back so that a caller can return the result of Fail directly.
int Fail(const Options &o, int exitCode, const std::string &message) {
    if (o.json) {
        PrintJson(json{{"error", message}, {"exit", exitCode}}, -1);  // one line, as in text
    } else {
        fmt::print(stderr, "boardctl: {}\n", message);
    }
    return exitCode;
}

// The lines since the last call; the HWIO calls only where they are shown or looked at.
Diagnostics Take(boardctl::PluginHost &host, bool hwio = true) {
    // Taking the lines also clears them, so a command that wants to report on one step alone has
    // to call this just before that step.
    Diagnostics d{host.TakeTrace(), {}};
    if (hwio)
        d.hwio = host.TakeHwioCalls();
    else
        host.DropHwioCalls();
    return d;
}

// The trace and HWIO lines of the command, after its answer (on stderr, or in the JSON).
void ShowDiagnostics(const Options &o, const Diagnostics &d, json *out) {
    // The answer goes to stdout and these lines to stderr. Without the flush a buffered answer
    // could appear after them.
    std::fflush(stdout);
    // In JSON the lines become part of the answer, so this must run before PrintJson; in text form
    // it runs after the answer is printed.
    if (out != nullptr) {
        if (o.trace) (*out)["trace"] = d.trace;
        if (o.hwio) (*out)["hwio"] = d.hwio;
        return;
    }
    auto print = [](const std::vector<std::string> &lines, const char *title, const char *none) {
        if (lines.empty()) fmt::print(stderr, "{}: {}\n", title, none);
        for (const auto &l : lines) fmt::print(stderr, "{}: {}\n", title, l);
    };
    if (o.trace) print(d.trace, "trace", "(no trace lines)");
    if (o.hwio) print(d.hwio, "hwio", "(no HWIO calls)");
}

// Works from the trace lines that Run took right after loading the plug-in, and calls no item.
// Changing the wording of those trace lines would make the counts wrong.
int CmdInit(const Options &o, const Diagnostics &built) {
    // What catalogue building did, from its trace lines; hidden helper items leave none,
    // so they are counted from the catalogue's link data.
    const int hidden = boardctl::PluginHost::HiddenItemCount();
    // The hidden items are the starting count: 3 hidden ones and 10 "to initialize item" lines
    // give 13 created.
    int created = hidden, registered = 0, internal = 0;
    for (const std::string &l : built.trace) {
        // rfind with position 0 tests for a prefix. "register internal item " does not begin with
        // "register item ", so no line is counted both ways.
        if (l.rfind("to initialize item ", 0) == 0) ++created;
        if (l.rfind("register item ", 0) == 0) ++registered;
        if (l.rfind("register internal item ", 0) == 0) ++internal;
    }
    if (o.json) {
        json out{{"created", created}, {"registered", registered}, {"internal", internal}, {"hidden", hidden}};
        ShowDiagnostics(o, built, &out);
        PrintJson(out);
    } else {
        fmt::print("catalogue built: {} items created, {} registered, {} internal, {} hidden\n", created, registered,
                   internal, hidden);
        ShowDiagnostics(o, built, nullptr);
    }
    return kExitOk;
}

int CmdItems(const Options &o, boardctl::PluginHost &host, const boardctl::ItemsOptions &io) {
    std::string error;
    std::optional<boardctl::Listing> listing = boardctl::CatalogueListing(host, io, o.json, error);
    if (!listing) return Fail(o, kExitUsage, error);
    Diagnostics d = Take(host, o.hwio);
    if (o.json) {
        json out{{"items", listing->json}};
        ShowDiagnostics(o, d, &out);
        PrintJson(out);
    } else {
        boardctl::PrintTable(listing->rows, io.wide ? 0 : boardctl::TerminalWidth());
        ShowDiagnostics(o, d, nullptr);
    }
    return kExitOk;
}

int CmdGet(const Options &o, boardctl::PluginHost &host) {
    std::string error;
    std::optional<Item> item = boardctl::FindItem(boardctl::RegisteredItems(), o.item, error);
    if (!item) return Fail(o, kExitUsage, error);
    ITEM_STATUS st = boardctl::GetValue(*item);
    std::string field = host.VariableField(item->descriptor.id);
    Diagnostics d = Take(host, o.hwio);
    const std::optional<boardctl::StoredValue> stored = boardctl::StoredBesideLive(*item, st);
    if (o.json) {
        json out = boardctl::RowJson(item->descriptor, st);
        if (!field.empty()) out["field"] = field;
        if (stored) boardctl::AddBeside(out, *stored);
        ShowDiagnostics(o, d, &out);
        PrintJson(out);
    } else {
        fmt::print("{}{}{}\n", boardctl::DescribeGet(item->descriptor, st),
                   stored ? boardctl::BesideText(*stored) : "",
                   field.empty() ? "" : "  [" + field + "]");
        ShowDiagnostics(o, d, nullptr);
    }
    return boardctl::IsSuccess(st.code) ? kExitOk : kExitRefused;
}

// "set" and "reset" (set_command.cpp): the answer, then the command's trace and HWIO lines.
template <class Args>
int CmdChange(const Options &o, boardctl::PluginHost &host, const Args &args,
              int (*run)(boardctl::PluginHost &, const Args &, json *, std::string &)) {
    std::string error;
    json out;
    Take(host, false);  // the lines of the lookups before the command are not its own
    const int rc = run(host, args, o.json ? &out : nullptr, error);
    if (!error.empty()) return Fail(o, rc, error);
    Diagnostics diag = Take(host, o.hwio);
    if (o.json) {
        ShowDiagnostics(o, diag, &out);
        PrintJson(out);
    } else {
        ShowDiagnostics(o, diag, nullptr);
    }
    return rc;
}

boardctl::SetArgs SetArgsOf(const Options &o) {
    boardctl::SetArgs a;
    a.item = o.item;
    a.value = o.value;
    a.store = o.store;
    a.apply = o.apply;
    a.force = o.force;
    a.dryRun = o.dryRun;
    return a;
}

int CmdSet(const Options &o, boardctl::PluginHost &host) {
    return CmdChange<boardctl::SetArgs>(o, host, SetArgsOf(o), boardctl::RunSet);
}

bool IsCommand(const std::string &s) {
    return s == "items" || s == "groups" || s == "init" || s == "get" || s == "set" || s == "reset" || s == "core-ratio" || s == "capsule" ||
           s == "flash" || s == "completion" || s == "export" || s == "import" || s == "restore" || s == "serve" ||
           boardctl::IsBoardViewCommand(s);
}

// A parser message with every long argument cut to what Quote shows.
std::string ShortenArguments(std::string message, const std::vector<std::string> &args) {
    for (const std::string &a : args) {
        // The size is in bytes and Quote cuts by characters; a text of at most 80 bytes has at
        // most 80 characters and would not be cut.
        if (a.size() <= 80) continue;
        const std::string shown = boardctl::Quote(a);
        // The search goes on behind the inserted text, because that text can contain the argument
        // again: 50 two-byte characters are 100 bytes but are not cut. Starting from the same
        // place would then never end.
        for (size_t at = message.find(a); at != std::string::npos; at = message.find(a, at + shown.size())) {
            message.replace(at, a.size(), shown);
        }
    }
    return message;
}

// The "sensors", "fan" and "watchdog" subcommands, run by board_views.cpp; returns them.
std::vector<CLI::App *> AddBoardViews(CLI::App &app, boardctl::BoardViewOptions &o) {
    CLI::App *sensors = app.add_subcommand("sensors", "temperatures, fan speeds and voltages in display units");
    sensors->add_option("--interval", o.interval, "refresh every SECONDS");
    sensors->add_option("--count", o.count, "number of refreshes (default: once, or until stopped with --interval)");

    CLI::App *fan = app.add_subcommand("fan", "show the fans, or change one fan's settings by its name");
    fan->add_option("FAN", o.fanName, "CPU, SYS, AUX0, AUX1, AUX2, AUX4 (or the header label)");
    fan->add_option("--control", o.control, "control byte: 0 auto, 1 or 2 forced (stored in the fan setup data)");
    fan->add_option("--low-speed", o.lowSpeed, "low-speed switch: on or off");
    fan->add_option("--mode", o.mode, "drive mode with --low-speed off: pwm or dc");
    fan->add_option("--sources", o.sources, "temperature sources, comma-separated sensor names or identifiers");

    CLI::App *watchdog = app.add_subcommand("watchdog", "arm the watchdog timer, disarm it or show its state");
    watchdog->add_option("ACTION", o.watchdogAction, "arm, disarm or status")->required();
    watchdog->add_option("SECONDS", o.seconds, "count for arm, 1 to 255");
    return {sensors, fan, watchdog};
}

// The "capsule" and "flash" commands, run by flash_cli.cpp; returns each subcommand with
// the command it stands for.
std::vector<std::pair<CLI::App *, boardctl::FlashCommand>> AddFlashCommands(CLI::App &app, boardctl::FlashOptions &o) {
    using boardctl::FlashCommand;
    CLI::App *capsule = app.add_subcommand("capsule", "build or inspect firmware capsule files");
    capsule->require_subcommand(1);
    CLI::App *make = capsule->add_subcommand("make", "build a capsule around a 24 MiB image");
    make->add_option("IMAGE", o.in, "firmware image (24 MiB)")->required();
    make->add_option("OUT", o.out, "capsule file to write")->required();
    make->add_option("--image-offset", o.imageOffset, "offset of the image in the capsule, 44 to 0x1000 (default 0x1000)");
    CLI::App *image = capsule->add_subcommand("image", "write a standard test image of this board's layout");
    image->add_option("OUT", o.out, "image file to write")->required();
    image->add_option("--version", o.version, "contents version 0-255 (the simulated board runs version 1)");
    CLI::App *info = capsule->add_subcommand(
        "info", "show a capsule's header, identity and version, and run the update's checks on it offline");
    info->add_option("FILE", o.in, "capsule file")->required();

    CLI::App *flash = app.add_subcommand("flash", "update or read the firmware through the update library");
    flash->require_subcommand(1);
    // The same options before the subcommand or after it; one name per --option (repeat
    // it for more), so that a file name after it stays the command's.
    auto flashOptions = [&o](CLI::App *on) {
        on->add_option("--caller", o.caller, "caller identity: " + boardctl::FlashCallerNames() + " or a number");
        on->add_option("--option", o.options, "option bit by name (repeat for more); see the list below")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        on->add_option("--secure-flash", o.secureFlash,
                       "on (default): the simulated firmware offers secure flash, which updates need and which refuses "
                       "a backup; off: it offers none, which backup needs and updates are refused under")
            ->check(CLI::IsMember({"on", "off"}));
        on->add_flag("--allow-downgrade", o.allowDowngrade, "update to an image older than the running one");
        on->footer("Options (--option NAME):\n" + boardctl::FlashOptionHelp());
    };
    flashOptions(flash);
    CLI::App *check = flash->add_subcommand("check", "validation pass: load the capsule into the firmware and check it");
    check->add_option("FILE", o.in, "capsule file")->required();
    CLI::App *update = flash->add_subcommand("update", "validation pass, then update the flash region by region");
    update->add_option("FILE", o.in, "capsule file")->required();
    CLI::App *backup = flash->add_subcommand("backup", "read the current 24 MiB image back into a file");
    backup->add_option("FILE", o.out, "image file to write")->required();
    CLI::App *verify = flash->add_subcommand("verify", "compare the flash with a 24 MiB image, region by region");
    verify->add_option("IMAGE", o.in, "firmware image (24 MiB)")->required();
    for (CLI::App *sub : {check, update, backup, verify}) flashOptions(sub);
    return {{make, FlashCommand::kCapsuleMake},   {image, FlashCommand::kCapsuleImage},
            {info, FlashCommand::kCapsuleInfo},   {check, FlashCommand::kFlashCheck},
            {update, FlashCommand::kFlashUpdate}, {backup, FlashCommand::kFlashBackup},
            {verify, FlashCommand::kFlashVerify}};
}

// The long and short option names of a command, as typed ("--store", "-h").
std::vector<std::string> OptionNames(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::Option *opt : app.get_options()) {
        if (opt->get_positional()) continue;
        for (const std::string &n : opt->get_lnames()) names.push_back("--" + n);
        for (const std::string &n : opt->get_snames()) names.push_back("-" + n);
    }
    return names;
}

// What the completion script offers for each command: its options, and the words its
// arguments take.
std::vector<boardctl::CompletionCommand> CompletionCommands(const CLI::App &app) {
    std::vector<boardctl::CompletionCommand> out;
    for (const CLI::App *sub : app.get_subcommands({})) {
        boardctl::CompletionCommand c{sub->get_name(), OptionNames(*sub), {}};
        for (const CLI::App *inner : sub->get_subcommands({})) {
            c.values.push_back(inner->get_name());
            for (const std::string &n : OptionNames(*inner))
                if (std::find(c.options.begin(), c.options.end(), n) == c.options.end()) c.options.push_back(n);
        }
        c.items = c.name == "get" || c.name == "set";
        if (c.name == "items")
            for (const boardctl::ItemGroup &g : boardctl::ItemGroups()) c.values.emplace_back(g.word);
        if (c.name == "fan") c.values = boardctl::FanNames();
        if (c.name == "watchdog") c.values = {"arm", "disarm", "status"};
        if (c.name == "completion") c.values = {"bash"};
        out.push_back(c);
    }
    return out;
}

// Before the first change of a --write run: every item's value saved, its path said; the
// exit status when that failed (the change must not run then).
std::optional<int> SnapshotFirst(const Options &o, boardctl::PluginHost &host) {
    std::string snapshot, error;
    if (!boardctl::SnapshotBeforeChange(o.policy, host, snapshot, error)) return Fail(o, kExitStateFile, error);
    fmt::print(stderr, "snapshot: {}\n", snapshot);
    return std::nullopt;
}

// import FILE / restore SNAPSHOT: every entry is checked before anything changes; then
// each entry whose value differs is set as "set" would (restore stores them).
int CmdImport(const Options &o, boardctl::PluginHost &host, bool restore) {
    boardctl::ImportPlan plan;
    std::string error;
    if (!boardctl::PlanImport(o.settingsFile, plan, error)) return Fail(o, kExitUsage, error);
    if (!plan.note.empty()) fmt::print(stderr, "boardctl: {}\n", plan.note);
    if (!plan.problems.empty()) {
        for (const std::string &p : plan.problems) fmt::print(stderr, "boardctl: {}\n", p);
        return Fail(o, kExitUsage,
                    fmt::format("{}: {} of {} entries cannot be applied; nothing was changed",
                                boardctl::Quote(o.settingsFile), plan.problems.size(),
                                plan.problems.size() + plan.entries.size()));
    }
    const std::vector<Item> items = boardctl::RegisteredItems();
    int rc = kExitOk, same = 0;
    for (const boardctl::SettingEntry &e : plan.entries) {
        const Item *item = boardctl::ItemById(items, e.id);
        const ITEM_STATUS now = boardctl::GetValue(*item);
        if (boardctl::IsSuccess(now.code) && now.value == e.value) {
            ++same;
            continue;
        }
        Take(host, false);
        Options one = o;
        one.item = fmt::format("{:08X}", e.id);
        one.value = std::to_string(e.value);
        one.store = o.store || restore;
        one.apply = one.force = one.dryRun = false;
        rc = std::max(rc, CmdSet(one, host));
    }
    Take(host, false);
    if (!o.json) fmt::print("{} items already held their value\n", same);
    return rc;
}

int Run(int argc, char **argv) {
    Options o;
    o.statePath = DefaultStatePath();
    std::vector<std::string> args(argv + 1, argv + argc);
    o.json = std::find(args.begin(), args.end(), "--json") != args.end();  // for the messages below
#if !defined(_WIN32)
    // Windows hands the arguments over in the ANSI code page, where every byte is a
    // character; elsewhere they are UTF-8 text.
    for (size_t i = 0; i < args.size(); ++i) {
        if (!boardctl::IsUtf8(args[i])) {
            return Fail(o, kExitUsage, fmt::format("argument {} is not valid UTF-8", i + 1));
        }
    }
#endif

    // The command is the first word that is no option; "trace COMMAND" is "--trace COMMAND".
    bool wantsHelp = false;
    std::optional<size_t> command;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--state" || a == "--board" || a == "--replay" || a == "--snapshot-dir") {
            ++i;  // its value
            continue;
        }
        if (a == "--help" || a == "-h" || a == "--version") wantsHelp = true;
        if (!a.empty() && a[0] == '-') continue;
        if (a == "trace" && !command) {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            o.trace = true;
            --i;
            continue;
        }
        command = i;
        break;
    }
    if (!wantsHelp) {
        if (!command) return Fail(o, kExitUsage, fmt::format("no command given; commands: {}", kCommandList));
        if (!IsCommand(args[*command])) {
            return Fail(o, kExitUsage,
                        fmt::format("unknown command {}; commands: {}", boardctl::Quote(args[*command]), kCommandList));
        }
    }

#if defined(_WIN32)
    CLI::App app{"boardctl: list, read and change the plug-in's items on the board behind HWIO.dll (the simulated "
                 "board, or hardware: there every change needs --write)",
                 "boardctl"};
#else
    CLI::App app{"boardctl: list, read and change the plug-in's items on the simulated board (this native build "
                 "drives only the simulated board or a replayed trace; boardctl.exe runs on hardware)",
                 "boardctl"};
#endif
    app.set_version_flag("--version", boardctl::VersionText());
    // No Windows-style "/option": a Unix path given to boardctl.exe under Wine is a file.
    app.allow_windows_style_options(false);
    app.fallthrough();  // options may follow the command too
    app.add_option("--state", o.statePath, "board state file (default $BOARDCTL_STATE or ./boardctl-state.json)");
    app.add_flag("--json", o.json, "machine-readable output");
    app.add_flag("--trace", o.trace, "show the plug-in's trace lines of the command");
    app.add_flag("--hwio", o.hwio, "show the HWIO calls the command made");
    app.add_option("--board", o.board.wanted, "insist on the board: sim or hardware (what HWIO.dll offers)")
        ->check(CLI::IsMember({"sim", "hardware"}));
    app.add_option("--replay", o.board.replayTrace, "run the command on a board that answers from a recorded trace");
    app.add_flag("--write", o.policy.write, "allow changes on hardware (a snapshot of every item is saved first)");
    app.add_option("--snapshot-dir", o.policy.snapshotDir, "folder for snapshots (default: the per-user folder)");
    app.require_subcommand(1);

    auto *items = app.add_subcommand("items", "list the registered items with their current values");
    boardctl::ItemsOptions itemsOptions;
    items->add_option("GROUP", itemsOptions.group, "one item group, by name or number (see: boardctl groups)");
    items->add_flag("--all", itemsOptions.all, "also the items the catalogue builds but does not register");
    items->add_flag("--wide", itemsOptions.wide, "whole columns, however wide the terminal");
    auto *groups = app.add_subcommand("groups", "list the item groups with their item counts");
    auto *init = app.add_subcommand("init", "build the catalogue and say what was built (with --trace: its lines)");
    auto *get = app.add_subcommand("get", "read one item");
    get->add_option("ITEM", o.item, "identifier (hex, e.g. 00060001) or name")->required();
    auto *set = app.add_subcommand("set", "change one item");
    set->add_option("ITEM", o.item, "identifier (hex) or name")->required();
    set->add_option("VALUE", o.value,
                    "number (decimal or 0x hex) or option label; list-valued items: FIELD=INDEX or FIELD=NmV")
        ->required();
    set->add_flag("--store", o.store, "keep the value in the item's firmware variable");
    set->add_flag("--apply", o.apply, "program the hardware now");
    set->add_flag("--force", o.force, "send the value even when it is out of range or the item is locked");
    set->add_flag("--dry-run", o.dryRun, "check the value and say what the set would do, changing nothing");

    boardctl::ResetArgs resetArgs;
    auto *reset = app.add_subcommand("reset", "set items back to their defaults, with the checks and answers of set");
    reset->add_option("ITEM", resetArgs.item, "identifier (hex) or name");
    reset->add_option("--group", resetArgs.group, "every item with a default in this group (number or name)");
    reset->add_flag("--all", resetArgs.all, "every item with a default");
    reset->add_flag("--store", resetArgs.store, "keep the defaults in the firmware settings");
    reset->add_flag("--apply", resetArgs.apply, "program the hardware now");
    reset->add_flag("--dry-run", resetArgs.dryRun, "say what the reset would do, changing nothing");

    auto *exportCmd = app.add_subcommand("export", "write every settable item's value to a settings file (JSON)");
    exportCmd->add_option("FILE", o.settingsFile, "settings file to write")->required();
    auto *importCmd = app.add_subcommand(
        "import", "check every entry of a settings file, then set the items whose value differs (nothing if one is bad)");
    importCmd->add_option("FILE", o.settingsFile, "settings file (from export, or a snapshot)")->required();
    importCmd->add_flag("--store", o.store, "keep the values in the items' firmware variables");
    auto *restoreCmd = app.add_subcommand("restore", "import a snapshot, its values stored");
    restoreCmd->add_option("SNAPSHOT", o.settingsFile, "snapshot file (its path was printed when it was taken)")
        ->required();

    boardctl::CoreRatioArgs coreRatio;
    auto *cores = app.add_subcommand(
        "core-ratio",
        "show or change the per-core turbo ratios: each CORE=RATIO selects the core and stages its ratio, then "
        "all cores are selected and the staged ratios committed (--store, then --apply)");
    cores->add_option("CORE=RATIO", coreRatio.assignments, "core number (or 'all') and ratio, e.g. 2=52 all=48");
    cores->add_flag("--e-cores", coreRatio.eCores, "the efficient cores instead of the performance cores");
    cores->add_flag("--store", coreRatio.store, "commit to the firmware settings (kept for the next boot)");
    cores->add_flag("--apply", coreRatio.apply, "commit to the processor now");
    cores->footer("Examples:\n  boardctl core-ratio                      the ratios of every P-core\n"
                  "  boardctl core-ratio 0=55 1=55 --apply    cores 0 and 1 to ratio 55 now\n"
                  "  boardctl core-ratio all=50 --store       every P-core to 50 from the next boot\n"
                  "  boardctl core-ratio --e-cores 3=40 --apply\n");
    boardctl::BoardViewOptions views;
    const std::vector<CLI::App *> viewCommands = AddBoardViews(app, views);

    boardctl::FlashOptions flash;
    const auto flashCommands = AddFlashCommands(app, flash);
    std::string shell;
    auto *completion = app.add_subcommand("completion", "print a completion script for the shell (bash)");
    completion->add_option("SHELL", shell, "bash")->required()->check(CLI::IsMember({"bash"}));

    // Set after the subcommands, so that only the top-level help shows it.
    app.footer(
        "--store keeps a value in the item's firmware variable: items backed by a variable keep nothing without it.\n"
        "--apply programs the hardware now: items that drive the hardware directly (ratios, voltages, fans) act on it.\n"
        "Each set says what happened: stored, applied, or accepted but not stored.\n"
        "Item names are typed as the catalogue spells them; quote names with blanks; GROUP/NAME where two share one.\n"
        "--write allows changes on hardware; the first change of a --write run saves a snapshot of every item first.\n"
        "Exit status: 0 ok, 1 item refused, 2 usage or input error, 3 state file error, 4 replay diverged from its trace.");

    boardctl::ServeOptions serveOptions;
    auto *serve = app.add_subcommand("serve", "a live page of the board in a browser (the native boardctl only)");
    serve->add_option("--port", serveOptions.port, "port to listen on (default 8420; 0: any free port)");
    serve->add_option("--listen", serveOptions.listen, "address to listen on (default 127.0.0.1; others get a warning)");
    serve->add_option("--program", serveOptions.program,
                      "the boardctl to run for each request, words split at blanks (default: this one)");
    serve->footer("Every change from the page needs the token of the URL serve prints; on hardware it also needs\n"
                  "boardctl serve --write.");

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes a reversed vector
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        return Fail(o, kExitUsage, ShortenArguments(e.what(), args) + " (see boardctl --help)");
    }
    for (const CLI::App *view : viewCommands)
        if (view->parsed()) views.command = view->get_name();
    for (const auto &[sub, command] : flashCommands)
        if (sub->parsed()) flash.command = command;

    if (completion->parsed()) {
        fmt::print("{}", boardctl::CompletionScript(shell, OptionNames(app), CompletionCommands(app)));
        return kExitOk;
    }
    using boardctl::FlashCommand;
    // capsule info reads the running image's version: it needs the board.
    const bool offline = flash.command == FlashCommand::kCapsuleMake || flash.command == FlashCommand::kCapsuleImage;
    if (offline) return boardctl::RunFlashCommand(flash, o.statePath, o.json);
    if (serve->parsed()) {
#if defined(_WIN32)
        return Fail(o, kExitUsage, "serve is not in the Windows build: run the native boardctl serve");
#else
        // The page's requests are boardctl runs of their own: --write and --snapshot-dir go
        // to each change; a trace replays one command, not a server's many.
        if (!o.board.replayTrace.empty()) return Fail(o, kExitUsage, "serve runs many commands; --replay replays one");
        serveOptions.write = o.policy.write;
        serveOptions.snapshotDir = o.policy.snapshotDir;
        serveOptions.stateGiven = app.count("--state") != 0 || std::getenv("BOARDCTL_STATE") != nullptr;
        std::string why;
        const int served = boardctl::RunServeModule(serveOptions, o.statePath, why);
        return served >= 0 ? served : Fail(o, kExitUsage, why);
#endif
    }
    std::string error;
    // The command about to change the board, if it does: each one needs --write on hardware.
    std::string changing = set->parsed() && !o.dryRun                              ? "set"
                           : reset->parsed() && !resetArgs.dryRun                  ? "reset"
                           : cores->parsed() && !coreRatio.assignments.empty()     ? "core-ratio"
                           : importCmd->parsed()                                   ? "import"
                           : restoreCmd->parsed()                                  ? "restore"
                           : flash.command == FlashCommand::kFlashUpdate             ? "flash update"
                                                                                   : "";
    if (boardctl::BoardViewChangesBoard(views))
        changing = views.command == "watchdog" ? "watchdog " + views.watchdogAction : views.command;
    const bool changes = !changing.empty();
    if (!boardctl::OpenBoard(o.board, gBoardInfo, error)) return Fail(o, kExitUsage, error);
    o.policy.board = gBoardInfo.kind;
    if (!boardctl::OnSimulatedBoard()) {
        if (app.count("--state") != 0) {
            return Fail(o, kExitUsage, fmt::format("--state: the {} board has no state file",
                                                   boardctl::BoardName(gBoardInfo.kind)));
        }
        if (flash.command != FlashCommand::kNone && flash.secureFlash != "on") {
            return Fail(o, kExitUsage, "--secure-flash sets the simulated firmware; it has no effect on hardware");
        }
    }
    if (changes) {
        if (const std::string why = boardctl::RefuseChange(o.policy, changing); !why.empty())
            return Fail(o, kExitUsage, why);
    }
    if (flash.command != FlashCommand::kNone) {
        fmt::print(stderr, "{}\n", boardctl::BoardLine(gBoardInfo, o.statePath));
        // An update on a board without a state file keeps the items' values first (an
        // update may clear the settings); the simulated board's state file is the flash
        // command's own to open, and its update is undone by the state file.
        if (changes && o.policy.write && !boardctl::OnSimulatedBoard()) {
            std::unique_ptr<boardctl::PluginHost> host = boardctl::MakePluginHost();
            if (!host->LoadPlugin(error)) return Fail(o, kExitUsage, error);
            if (const std::optional<int> failed = SnapshotFirst(o, *host)) return *failed;
        }
        const int flashRc = boardctl::RunFlashCommand(flash, o.statePath, o.json);
        boardctl::CloseBoard();
        return flashRc;
    }
    boardctl::BoardStateFile state;
    if (!state.Open(o.statePath, changes, error)) return Fail(o, kExitStateFile, error);
    // The board is named once the run can use it (a state file refused is the one line).
    fmt::print(stderr, "{}\n", boardctl::BoardLine(gBoardInfo, o.statePath));
    std::unique_ptr<boardctl::PluginHost> host = boardctl::MakePluginHost();
    if (!host->LoadPlugin(error)) return Fail(o, kExitUsage, error);
    if (changes && o.policy.write) {
        if (const std::optional<int> failed = SnapshotFirst(o, *host)) return *failed;
    }
    // The catalogue-building lines belong to "init"; other commands show their own.
    Diagnostics built = Take(*host, o.hwio);
    int rc = kExitOk;
    if (*init) rc = CmdInit(o, built);
    if (*items) rc = CmdItems(o, *host, itemsOptions);
    if (*groups) boardctl::PrintGroups(o.json);
    if (*get) rc = CmdGet(o, *host);
    if (*set) rc = CmdSet(o, *host);
    if (*reset) {
        const int chosen = (resetArgs.item.empty() ? 0 : 1) + (resetArgs.group.empty() ? 0 : 1) + (resetArgs.all ? 1 : 0);
        if (chosen != 1) return Fail(o, kExitUsage, "reset takes one of ITEM, --group G or --all");
        rc = CmdChange<boardctl::ResetArgs>(o, *host, resetArgs, boardctl::RunReset);
    }
    if (*exportCmd) {
        const json settings = boardctl::ExportSettings(*host, false);
        if (!boardctl::WriteTextFile(o.settingsFile, settings.dump(2) + "\n", error)) return Fail(o, kExitUsage, error);
        Take(*host, false);
        if (o.json)
            PrintJson(json{{"exported", settings["items"].size()}, {"file", o.settingsFile}});
        else
            fmt::print("exported {} items to {}\n", settings["items"].size(), o.settingsFile);
    }
    if (*importCmd || *restoreCmd) rc = CmdImport(o, *host, restoreCmd->parsed());
    if (*cores) {
        coreRatio.json = o.json;
        std::string message;
        rc = boardctl::CoreRatioCommand(coreRatio, message);
        if (rc == kExitUsage) return Fail(o, kExitUsage, message);  // nothing was changed
        ShowDiagnostics(o, Take(*host, o.hwio), nullptr);
    }
    if (boardctl::BoardViewChosen(views)) {
        // The sensor view only reads, and refreshed it runs until stopped.
        if (!changes && views.command == "sensors") state.LetGo();
        rc = boardctl::RunBoardView(views, o.json);
        if (!o.json) ShowDiagnostics(o, Take(*host, o.hwio), nullptr);
    }
    boardctl::CloseBoard();
    if (!state.SaveIfChanged(error)) return Fail(o, kExitStateFile, error);
    return rc;
}

}  // namespace

// Catches what Run does not handle itself. The options are gone by then, so the message is plain
// text on stderr even with --json.
int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        fmt::print(stderr, "boardctl: {}\n", e.what());
        return kExitUsage;
    }
}
