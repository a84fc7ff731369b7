// boardctl: loads the plug-in against the (simulated) board, acts as its host and lets a
// user list, read and change items. The board's state is kept in a file between runs.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/boardctl/flash_cli.h"
#include "tools/boardctl/format.h"
#include "tools/boardctl/plugin_host.h"

namespace {

using boardctl::Item;
using nlohmann::json;

struct Options {
    std::string statePath;
    bool json = false;
    bool trace = false;
    bool hwio = false;
    std::string item;
    std::string value;
    bool store = false;
    bool apply = false;
};

std::string DefaultStatePath() {
    const char *env = std::getenv("BOARDCTL_STATE");
    return env != nullptr && *env != '\0' ? env : "boardctl-state.json";
}

void PrintLines(const std::vector<std::string> &lines, const char *title) {
    for (const auto &l : lines) {
        fmt::print(stderr, "{}: {}\n", title, l);
    }
}

int Fail(const Options &o, int exitCode, const std::string &message) {
    if (o.json) {
        fmt::print("{}\n", json{{"error", message}}.dump(2));
    } else {
        fmt::print(stderr, "boardctl: {}\n", message);
    }
    return exitCode;
}

// Output of the trace and HWIO log of the command (after the catalogue was built).
void ShowDiagnostics(const Options &o, boardctl::PluginHost &host, json *out) {
    std::fflush(stdout);  // the answer first, then its diagnostics on stderr
    auto trace = host.TakeTrace();
    auto calls = host.TakeHwioCalls();
    if (out != nullptr) {
        if (o.trace) (*out)["trace"] = trace;
        if (o.hwio) (*out)["hwio"] = calls;
        return;
    }
    if (o.trace) PrintLines(trace, "trace");
    if (o.hwio) PrintLines(calls, "hwio");
}

int CmdItems(const Options &o, boardctl::PluginHost &host) {
    std::vector<Item> items = boardctl::RegisteredItems();
    json rows = json::array();
    std::vector<boardctl::Row> table;
    for (const Item &item : items) {
        ITEM_STATUS st = boardctl::GetValue(item);
        boardctl::Row row = boardctl::MakeRow(item.descriptor, st);
        row.field = host.VariableField(item.descriptor.id);
        if (o.json) {
            json j = boardctl::RowJson(item.descriptor, st);
            if (!row.field.empty()) j["field"] = row.field;
            rows.push_back(j);
        }
        table.push_back(row);
    }
    if (o.json) {
        json out{{"items", rows}};
        ShowDiagnostics(o, host, &out);
        fmt::print("{}\n", out.dump(2));
    } else {
        boardctl::PrintTable(table);
        ShowDiagnostics(o, host, nullptr);
    }
    return 0;
}

int CmdGet(const Options &o, boardctl::PluginHost &host) {
    std::string error;
    std::optional<Item> item = boardctl::FindItem(boardctl::RegisteredItems(), o.item, error);
    if (!item) return Fail(o, 2, error);
    host.TakeTrace();
    host.TakeHwioCalls();
    ITEM_STATUS st = boardctl::GetValue(*item);
    std::string field = host.VariableField(item->descriptor.id);
    if (o.json) {
        json out = boardctl::RowJson(item->descriptor, st);
        if (!field.empty()) out["field"] = field;
        ShowDiagnostics(o, host, &out);
        fmt::print("{}\n", out.dump(2));
    } else {
        fmt::print("{}{}\n", boardctl::DescribeGet(item->descriptor, st), field.empty() ? "" : "  [" + field + "]");
        ShowDiagnostics(o, host, nullptr);
    }
    return boardctl::IsSuccess(st.code) ? 0 : 1;
}

int CmdSet(const Options &o, boardctl::PluginHost &host) {
    std::string error;
    std::optional<Item> item = boardctl::FindItem(boardctl::RegisteredItems(), o.item, error);
    if (!item) return Fail(o, 2, error);
    std::optional<uint32_t> value = boardctl::ParseValue(item->descriptor, o.value, error);
    if (!value) return Fail(o, 2, error);
    uint32_t request = (o.store ? REQ_STORE : 0) | (o.apply ? REQ_APPLY : 0);
    host.TakeTrace();
    host.TakeHwioCalls();
    ITEM_STATUS st = boardctl::SetValue(*item, *value, request);
    if (o.json) {
        json out{{"id", fmt::format("{:08X}", item->descriptor.id)},
                 {"value", *value},
                 {"request", request},
                 {"code", st.code},
                 {"result", boardctl::CodeText(st.code)}};
        ShowDiagnostics(o, host, &out);
        fmt::print("{}\n", out.dump(2));
    } else {
        fmt::print("{}\n", boardctl::DescribeSet(item->descriptor, *value, st));
        ShowDiagnostics(o, host, nullptr);
    }
    return boardctl::IsSuccess(st.code) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    o.statePath = DefaultStatePath();

    // "boardctl [options] trace COMMAND ..." is "boardctl [options] --trace COMMAND ...".
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--state") {
            ++i;  // its value
            continue;
        }
        if (!args[i].empty() && args[i][0] == '-') continue;
        if (args[i] == "trace") {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            o.trace = true;
        }
        break;
    }

    CLI::App app{"boardctl: list, read and change the plug-in's items on the simulated board"};
    app.set_version_flag("--version", "boardctl 1.0");
    app.add_option("--state", o.statePath, "board state file (default $BOARDCTL_STATE or ./boardctl-state.json)");
    app.add_flag("--json", o.json, "machine-readable output");
    app.add_flag("--trace", o.trace, "show the plug-in's trace lines of the command");
    app.add_flag("--hwio", o.hwio, "show the HWIO calls the command made");
    app.require_subcommand(1);

    auto *items = app.add_subcommand("items", "list the registered items with their current values");
    auto *init = app.add_subcommand("init", "build the catalogue only (with --trace: its trace lines)");
    auto *get = app.add_subcommand("get", "read one item");
    get->add_option("ITEM", o.item, "identifier (hex, e.g. 00060001) or name")->required();
    auto *set = app.add_subcommand("set", "change one item");
    set->add_option("ITEM", o.item, "identifier (hex) or name")->required();
    set->add_option("VALUE", o.value, "number (decimal or 0x hex) or option label")->required();
    set->add_flag("--store", o.store, "store the value in the item's backing store");
    set->add_flag("--apply", o.apply, "program the hardware now");

    boardctl::FlashCli flashCli(app);  // capsule and flash commands

    std::reverse(args.begin(), args.end());  // CLI11 takes a reversed vector
    try {
        app.parse(args);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }

    std::unique_ptr<boardctl::PluginHost> host = boardctl::MakePluginHost();
    if (flashCli.chosen()) return flashCli.run(*host, o.statePath, o.json);
    std::string error;
    if (!host->LoadBoardState(o.statePath, error)) {
        return Fail(o, 2, error);
    }
    if (!host->LoadPlugin(error)) {
        return Fail(o, 2, error);
    }
    int rc = 0;
    if (*init) {
        if (!o.json) ShowDiagnostics(o, *host, nullptr);
    } else {
        // The catalogue-building lines belong to "init"; other commands show their own.
        host->TakeTrace();
        host->TakeHwioCalls();
        if (*items) rc = CmdItems(o, *host);
        if (*get) rc = CmdGet(o, *host);
        if (*set) rc = CmdSet(o, *host);
    }
    if (!host->SaveBoardState(o.statePath, error)) {
        return Fail(o, 2, error);
    }
    return rc;
}
