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

#include "tools/boardctl/board_state.h"
#include "tools/boardctl/board_views.h"
#include "tools/boardctl/flash_cli.h"
#include "tools/boardctl/format.h"
#include "tools/boardctl/plugin_host.h"
#include "tools/boardctl/ratios.h"
#include "tools/boardctl/set_answer.h"
#include "tools/boardctl/set_command.h"
#include "tools/boardctl/voltages.h"

namespace {

using boardctl::Item;
using nlohmann::json;

// Exit status of every command.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;     // the item refused or failed the request
constexpr int kExitUsage = 2;       // bad command line or input value
constexpr int kExitStateFile = 3;   // the state file could not be used

constexpr const char *kCommandList =
    "items, init, get, set, reset, core-ratio, sensors, fan, watchdog, capsule, flash (trace COMMAND: with the plug-in's trace lines)";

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
};

struct Diagnostics {
    std::vector<std::string> trace;
    std::vector<std::string> hwio;
};

std::string DefaultStatePath() {
    const char *env = std::getenv("BOARDCTL_STATE");
    return env != nullptr && *env != '\0' ? env : "boardctl-state.json";
}

void PrintJson(const json &j, int indent = 2) {
    // Item names and user text are shown even when they are not UTF-8.
    fmt::print("{}\n", j.dump(indent, ' ', false, json::error_handler_t::replace));
}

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
    Diagnostics d{host.TakeTrace(), {}};
    if (hwio)
        d.hwio = host.TakeHwioCalls();
    else
        host.DropHwioCalls();
    return d;
}

// The trace and HWIO lines of the command, after its answer (on stderr, or in the JSON).
void ShowDiagnostics(const Options &o, const Diagnostics &d, json *out) {
    std::fflush(stdout);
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

int CmdInit(const Options &o, const Diagnostics &built) {
    // What catalogue building did, from its trace lines; hidden helper items leave none,
    // so they are counted from the catalogue's link data.
    const int hidden = boardctl::PluginHost::HiddenItemCount();
    int created = hidden, registered = 0, internal = 0;
    for (const std::string &l : built.trace) {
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

int CmdItems(const Options &o, boardctl::PluginHost &host) {
    std::vector<Item> items = boardctl::RegisteredItems();
    json rows = json::array();
    std::vector<boardctl::Row> table;
    for (const Item &item : items) {
        ITEM_STATUS st = boardctl::GetValue(item);
        boardctl::Row row = boardctl::MakeRow(item.descriptor, st);
        row.field = host.VariableField(item.descriptor.id);
        row.group = fmt::format("group 0x{:02X}: {}", item.descriptor.id >> 24, boardctl::GroupTitle(item.descriptor.id));
        if (o.json) {
            json j = boardctl::RowJson(item.descriptor, st);
            j["group"] = row.group;
            if (!row.field.empty()) j["field"] = row.field;
            rows.push_back(j);
        }
        table.push_back(row);
    }
    Diagnostics d = Take(host, o.hwio);
    if (o.json) {
        json out{{"items", rows}};
        ShowDiagnostics(o, d, &out);
        PrintJson(out);
    } else {
        boardctl::PrintTable(table);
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
        if (stored) out["stored"] = {{"value", stored->value}, {"text", stored->text}};
        ShowDiagnostics(o, d, &out);
        PrintJson(out);
    } else {
        fmt::print("{}{}{}\n", boardctl::DescribeGet(item->descriptor, st),
                   stored ? ", stored " + stored->text + " (from the next boot)" : "",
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

bool IsCommand(const std::string &s) {
    return s == "items" || s == "init" || s == "get" || s == "set" || s == "reset" || s == "core-ratio" || s == "capsule" ||
           s == "flash" || boardctl::IsBoardViewCommand(s);
}

// A parser message with every long argument cut to what Quote shows.
std::string ShortenArguments(std::string message, const std::vector<std::string> &args) {
    for (const std::string &a : args) {
        if (a.size() <= 80) continue;
        const std::string shown = boardctl::Quote(a);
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

    CLI::App *watchdog = app.add_subcommand("watchdog", "arm the watchdog timer or disarm it");
    watchdog->add_option("ACTION", o.watchdogAction, "arm or disarm")->required();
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
    make->add_option("--image-offset", o.imageOffset, "offset of the image in the capsule (default 0x1000)");
    CLI::App *image = capsule->add_subcommand("image", "write a standard test image of this board's layout");
    image->add_option("OUT", o.out, "image file to write")->required();
    image->add_option("--version", o.version, "contents version 0-255 (the simulated board runs version 1)");
    CLI::App *info = capsule->add_subcommand("info", "show a capsule's header");
    info->add_option("FILE", o.in, "capsule file")->required();

    CLI::App *flash = app.add_subcommand("flash", "update or read the firmware through the update library");
    flash->require_subcommand(1);
    flash->add_option("--caller", o.caller, "caller identity: " + boardctl::FlashCallerNames() + " or a number");
    flash->add_option("--option", o.options, "option bit by name: " + boardctl::FlashOptionNames());
    flash->add_option("--secure-flash", o.secureFlash, "the simulated firmware offers secure flash (on, off)")
        ->check(CLI::IsMember({"on", "off"}));
    CLI::App *check = flash->add_subcommand("check", "validation pass: load the capsule into the firmware and check it");
    check->add_option("FILE", o.in, "capsule file")->required();
    CLI::App *update = flash->add_subcommand("update", "validation pass, then update the flash region by region");
    update->add_option("FILE", o.in, "capsule file")->required();
    CLI::App *backup = flash->add_subcommand("backup", "read the current 24 MiB image back into a file");
    backup->add_option("FILE", o.out, "image file to write")->required();
    return {{make, FlashCommand::CapsuleMake},  {image, FlashCommand::CapsuleImage},
            {info, FlashCommand::CapsuleInfo},  {check, FlashCommand::FlashCheck},
            {update, FlashCommand::FlashUpdate}, {backup, FlashCommand::FlashBackup}};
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
        if (a == "--state") {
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

    CLI::App app{"boardctl: list, read and change the plug-in's items on the simulated board"};
    app.footer(
        "--store keeps a value in the item's firmware variable: items backed by a variable keep nothing without it.\n"
        "--apply programs the hardware now: items that drive the hardware directly (ratios, voltages, fans) act on it.\n"
        "Each set says what happened: stored, applied, or accepted but not stored.\n"
        "Item names are typed as the catalogue spells them; quote names with blanks.\n"
        "Exit status: 0 ok, 1 item refused, 2 usage or input error, 3 state file error.");
    app.set_version_flag("--version", "boardctl 1.0");
    app.fallthrough();  // options may follow the command too
    app.add_option("--state", o.statePath, "board state file (default $BOARDCTL_STATE or ./boardctl-state.json)");
    app.add_flag("--json", o.json, "machine-readable output");
    app.add_flag("--trace", o.trace, "show the plug-in's trace lines of the command");
    app.add_flag("--hwio", o.hwio, "show the HWIO calls the command made");
    app.require_subcommand(1);

    auto *items = app.add_subcommand("items", "list the registered items with their current values");
    auto *init = app.add_subcommand("init", "build the catalogue and say what was built (with --trace: its lines)");
    auto *get = app.add_subcommand("get", "read one item");
    get->add_option("ITEM", o.item, "identifier (hex, e.g. 00060001) or name")->required();
    boardctl::SetArgs setArgs;
    auto *set = app.add_subcommand("set", "change one item");
    set->add_option("ITEM", o.item, "identifier (hex) or name")->required();
    set->add_option("VALUE", o.value,
                    "number (decimal or 0x hex) or option label; list-valued items: FIELD=INDEX or FIELD=NmV")
        ->required();
    set->add_flag("--store", o.store, "keep the value in the item's firmware variable");
    set->add_flag("--apply", o.apply, "program the hardware now");
    set->add_flag("--force", o.force, "send the value even when it is out of range or the item is locked");
    set->add_flag("--dry-run", setArgs.dryRun, "check the value and say what the set would do, changing nothing");

    boardctl::ResetArgs resetArgs;
    auto *reset = app.add_subcommand("reset", "set items back to their defaults, with the checks and answers of set");
    reset->add_option("ITEM", resetArgs.item, "identifier (hex) or name");
    reset->add_option("--group", resetArgs.group, "every item with a default in this group (e.g. 0x10)");
    reset->add_flag("--all", resetArgs.all, "every item with a default");
    reset->add_flag("--store", resetArgs.store, "keep the defaults in the firmware settings");
    reset->add_flag("--apply", resetArgs.apply, "program the hardware now");
    reset->add_flag("--dry-run", resetArgs.dryRun, "say what the reset would do, changing nothing");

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

    if (flash.command != boardctl::FlashCommand::None) return boardctl::RunFlashCommand(flash, o.statePath, o.json);
    boardctl::BoardStateFile state;
    std::string error;
    const bool changes =
        (set->parsed() && !setArgs.dryRun) || (reset->parsed() && !resetArgs.dryRun) || (cores->parsed() && !coreRatio.assignments.empty()) || boardctl::BoardViewChangesBoard(views);
    if (!state.Open(o.statePath, changes, error)) return Fail(o, kExitStateFile, error);
    std::unique_ptr<boardctl::PluginHost> host = boardctl::MakePluginHost();
    if (!host->LoadPlugin(error)) return Fail(o, kExitUsage, error);
    // The catalogue-building lines belong to "init"; other commands show their own.
    Diagnostics built = Take(*host, o.hwio);
    int rc = kExitOk;
    if (*init) rc = CmdInit(o, built);
    if (*items) rc = CmdItems(o, *host);
    if (*get) rc = CmdGet(o, *host);
    if (*set) {
        setArgs.item = o.item;
        setArgs.value = o.value;
        setArgs.store = o.store;
        setArgs.apply = o.apply;
        setArgs.force = o.force;
        rc = CmdChange<boardctl::SetArgs>(o, *host, setArgs, boardctl::RunSet);
    }
    if (*reset) {
        const int chosen = (resetArgs.item.empty() ? 0 : 1) + (resetArgs.group.empty() ? 0 : 1) + (resetArgs.all ? 1 : 0);
        if (chosen != 1) return Fail(o, kExitUsage, "reset takes one of ITEM, --group G or --all");
        rc = CmdChange<boardctl::ResetArgs>(o, *host, resetArgs, boardctl::RunReset);
    }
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
    if (!state.SaveIfChanged(error)) return Fail(o, kExitStateFile, error);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        fmt::print(stderr, "boardctl: {}\n", e.what());
        return kExitUsage;
    }
}
