#include "tools/boardctl/board.h"
#include "tools/boardctl/flash_cli.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "flashkit/plan.h"
#include "platform/hwio.h"
#include "sim/firmware/capsule_image.h"
#include "sim/firmware/flash_api.h"
#include "tools/boardctl/board_state.h"
#include "tools/boardctl/flup_api.h"

namespace boardctl {

namespace {

struct Named {
    const char *name;
    DWORD value;
};

const Named kCallers[] = {
    {"library", 0x0100},           // class 1: the library writes the flash itself
    {"capsule-only", 0x0101},      // loaded, flashed by the firmware
    {"firmware", 0x0200},          // flashed by the firmware
    {"firmware-method4", 0x0300},  // verified with method 4, flashed by the firmware
};

const Named kOptions[] = {
    {"no-identity-check", FLUP_OPT_NO_IDENTITY_CHECK}, {"force-flash", FLUP_OPT_FORCE_FLASH},
    {"selected-only", FLUP_OPT_SELECTED_ONLY},         {"record-block", FLUP_OPT_RECORD_BLOCK},
    {"clear-nv", FLUP_OPT_CLEAR_NV},                   {"replace-bsa", FLUP_OPT_REPLACE_BSA},
    {"no-layout-check", FLUP_OPT_NO_LAYOUT_CHECK},     {"set-ftm-flag", FLUP_OPT_SET_FTM_FLAG},
};

const Named kStatuses[] = {
    {"FLUP_OK", FLUP_OK},
    {"FLUP_E_PROJECT_MISMATCH", FLUP_E_PROJECT_MISMATCH},
    {"FLUP_E_MODEL_MISMATCH", FLUP_E_MODEL_MISMATCH},
    {"FLUP_E_CUSTOMER_MISMATCH", FLUP_E_CUSTOMER_MISMATCH},
    {"FLUP_E_OUTDATED", FLUP_E_OUTDATED},
    {"FLUP_E_LAYOUT_MISMATCH", FLUP_E_LAYOUT_MISMATCH},
    {"FLUP_E_NO_BIOS_TAG", FLUP_E_NO_BIOS_TAG},
    {"FLUP_E_DRIVER", FLUP_E_DRIVER},
    {"FLUP_E_BUFFER_SIZE", FLUP_E_BUFFER_SIZE},
    {"FLUP_E_CALLER", FLUP_E_CALLER},
    {"FLUP_E_FORMAT", FLUP_E_FORMAT},
    {"FLUP_E_SECURE_LOAD", FLUP_E_SECURE_LOAD},
    {"FLUP_E_SECURITY", FLUP_E_SECURITY},
    {"FLUP_E_FLASH", FLUP_E_FLASH},
    {"FLUP_E_BACKUP_POLICY", FLUP_E_BACKUP_POLICY},
};

std::string StatusName(DWORD status) {
    for (const Named &s : kStatuses)
        if (s.value == status) return s.name;
    return fmt::format("0x{:08X}", status);
}

// A name of the table (case-sensitive, as listed in --help) or a number: digits only
// (stoul alone would take a blank or a sign, and "-1" as 0xFFFFFFFF).
std::optional<DWORD> ParseNamed(const std::string &text, const Named *table, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (text == table[i].name) return table[i].value;
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 0);
        if (used == text.size() && v <= 0xFFFFFFFFul) return static_cast<DWORD>(v);
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

std::string Names(const Named *table, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += (i ? ", " : "") + std::string(table[i].name);
    return s;
}

bool ReadFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    // In one read where the size is known: a capsule is 24 MiB, which a byte-wise copy
    // takes seconds over. A pipe or device has no size and is read as a stream.
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    if (size >= 0) {
        f.seekg(0, std::ios::beg);
        bytes.resize(static_cast<size_t>(size));
        f.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<size_t>(f.gcount()));
    } else {
        f.clear();
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (f.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool WriteFile(const std::string &path, const uint8_t *data, size_t size, std::string &error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    f.close();
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

int Fail(bool asJson, int code, const std::string &message) {
    if (asJson)
        fmt::print("{}\n", nlohmann::json{{"error", message}}.dump(2));
    else
        fmt::print(stderr, "boardctl: {}\n", message);
    return code;
}

// ---- progress of an update pass, fed by the library's callback

struct Progress {
    const FlupApi *api = nullptr;
    int32_t total = 0;
    int shown = -1;
    bool bar = false;
    bool jsonLines = false;  // the progress as JSON lines instead of a bar
    std::set<uint32_t> written;  // block offsets written
};
Progress g_progress;

uint32_t Field(const FLUP_PROGRESS *p, int at) {
    return p->bytes[at] | p->bytes[at + 1] << 8 | p->bytes[at + 2] << 16 | uint32_t(p->bytes[at + 3]) << 24;
}

void IB_STDCALL OnProgress(const FLUP_PROGRESS *record) {
    if (record->bytes[16] == 0x23) g_progress.written.insert(Field(record, 4));
    if (!g_progress.bar || g_progress.total <= 0) return;
    const int32_t left = std::max(0, *g_progress.api->blockCount);
    const int percent = static_cast<int>(100 * int64_t(g_progress.total - left) / g_progress.total);
    if (percent == g_progress.shown) return;
    g_progress.shown = percent;
    if (g_progress.jsonLines) {
        // For programs that follow the update (boardctl serve): one object per step.
        fmt::print(stderr, "{{\"progress\": {}}}\n", percent);
        std::fflush(stderr);
        return;
    }
    const int filled = percent * 40 / 100;
    fmt::print(stderr, "\rflash: [{}{}] {:3}%", std::string(filled, '#'), std::string(40 - filled, '.'), percent);
    std::fflush(stderr);
}

}  // namespace

std::vector<RegionRow> PlanRegions() {
    std::vector<RegionRow> rows;
    for (DWORD i = 0; i < flashkit::PLAN_STEPS; ++i) {
        const auto &s = flashkit::kPlan[i];
        rows.push_back({fmt::format("step {}", i + 1), s.offset, s.size, s.compare});
        if (i == 5)
            rows.push_back({"step 6b", flashkit::kSecondBootRegion.offset, flashkit::kSecondBootRegion.size,
                            flashkit::kSecondBootRegion.compare});
    }
    rows.push_back({"record block", 0x860000, 0x10000, 0});  // its records are rewritten on every update
    return rows;
}

namespace {

int CapsuleMake(const FlashOptions &o, bool json) {
    std::vector<uint8_t> image;
    std::string error;
    if (!ReadFile(o.in, image, error)) return Fail(json, 2, error);
    if (image.size() != sim::kImageSize)
        return Fail(json, 2, fmt::format("{}: {} bytes, a firmware image has {}", o.in, image.size(), sim::kImageSize));
    if (o.imageOffset < 44 || o.imageOffset > 0xFFFF)
        return Fail(json, 2, fmt::format("--image-offset {} leaves no room for the header", o.imageOffset));
    const std::vector<uint8_t> capsule = sim::MakeCapsule(image, static_cast<uint16_t>(o.imageOffset));
    if (!WriteFile(o.out, capsule.data(), capsule.size(), error)) return Fail(json, 2, error);
    if (json)
        fmt::print("{}\n", nlohmann::json{{"capsule", o.out}, {"size", capsule.size()}}.dump(2));
    else
        fmt::print("{}: capsule of {} bytes, image at 0x{:X}\n", o.out, capsule.size(), o.imageOffset);
    return 0;
}

int CapsuleImage(const FlashOptions &o, bool json) {
    if (o.version > 255) return Fail(json, 2, "--version must be 0 to 255");
    const std::vector<uint8_t> image = sim::MakeImage(static_cast<uint8_t>(o.version));
    std::string error;
    if (!WriteFile(o.out, image.data(), image.size(), error)) return Fail(json, 2, error);
    if (!json) fmt::print("{}: test image version {}, {} bytes\n", o.out, o.version, image.size());
    else fmt::print("{}\n", nlohmann::json{{"image", o.out}, {"version", o.version}}.dump(2));
    return 0;
}

int CapsuleInfo(const FlashOptions &o, bool json) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFile(o.in, bytes, error)) return Fail(json, 2, error);
    sim::CapsuleInfo info;
    if (!sim::ReadCapsuleHeader(bytes.data(), bytes.size(), info))
        return Fail(json, 1, fmt::format("{}: {} bytes, too short for a capsule header", o.in, bytes.size()));
    std::string integrity = "none";
    if (info.hasIntegrity) {
        const bool inFile = size_t(info.imageOffset) + sim::kImageSize <= bytes.size();
        integrity = !inFile ? "image incomplete"
                    : sim::CapsuleIntegrity(bytes.data() + info.imageOffset) == info.integrity ? "matches"
                                                                                              : "differs";
    }
    const bool ok = info.guidOk && info.headerSize == sim::kCapsuleHeaderSize && info.capsuleSize == sim::kCapsuleSize &&
                    info.imageOffset <= sim::kCapsuleHeaderSize && bytes.size() == info.capsuleSize;
    if (json) {
        fmt::print("{}\n", nlohmann::json{{"file", o.in},
                                          {"fileSize", bytes.size()},
                                          {"guid", sim::GuidString(bytes.data())},
                                          {"guidOk", info.guidOk},
                                          {"headerSize", info.headerSize},
                                          {"flags", info.flags},
                                          {"capsuleSize", info.capsuleSize},
                                          {"imageOffset", info.imageOffset},
                                          {"integrity", integrity},
                                          {"valid", ok}}
                               .dump(2));
    } else {
        fmt::print("file:          {} ({} bytes)\n", o.in, bytes.size());
        fmt::print("guid:          {}{}\n", sim::GuidString(bytes.data()), info.guidOk ? "" : "  (not this board's capsule GUID)");
        fmt::print("header size:   0x{:X}\n", info.headerSize);
        fmt::print("flags:         0x{:X}\n", info.flags);
        fmt::print("capsule size:  0x{:X}{}\n", info.capsuleSize,
                   info.capsuleSize == bytes.size() ? "" : "  (differs from the file size)");
        fmt::print("image offset:  0x{:X}\n", info.imageOffset);
        fmt::print("integrity:     {}\n", integrity);
        fmt::print("{}\n", ok ? "valid capsule for this board" : "not a valid capsule for this board");
    }
    return ok ? 0 : 1;
}

int Flash(const FlashOptions &o, bool json) {
    FlupApi api;
    std::string error;
    if (!LoadFlupApi(api, error)) return Fail(json, 2, error);
    const std::optional<DWORD> caller = ParseNamed(o.caller, kCallers, std::size(kCallers));
    if (!caller) return Fail(json, 2, "unknown caller '" + o.caller + "' (" + Names(kCallers, std::size(kCallers)) + ")");
    DWORD options = 0;
    for (const std::string &name : o.options) {
        const std::optional<DWORD> bit = ParseNamed(name, kOptions, std::size(kOptions));
        if (!bit) return Fail(json, 2, "unknown option '" + name + "' (" + Names(kOptions, std::size(kOptions)) + ")");
        options |= *bit;
    }
    Sim_FlashSetSecure(o.secureFlash == "on");
    *api.callerId = *caller;

    if (o.command == FlashCommand::FlashBackup) {
        std::vector<uint8_t> image(sim::kImageSize);
        DWORD length = sim::kImageSize;
        const DWORD st = api.getImage(image.data(), &length);
        if (st == FLUP_OK && !WriteFile(o.out, image.data(), length, error)) return Fail(json, 2, error);
        if (json)
            fmt::print("{}\n", JsonAnswer(nlohmann::json{{"status", StatusName(st)}, {"message", api.message}, {"file", o.out}}));
        else
            fmt::print("{}: {}\n", StatusName(st), api.message);
        return st == FLUP_OK ? 0 : 1;
    }

    std::vector<uint8_t> capsule;
    if (!ReadFile(o.in, capsule, error)) return Fail(json, 2, error);
    // The library takes no length: a file that is not as long as its header says would be
    // read past its end, so it is refused here.
    sim::CapsuleInfo info;
    if (!sim::ReadCapsuleHeader(capsule.data(), capsule.size(), info) || info.capsuleSize != capsule.size())
        return Fail(json, 2,
                    fmt::format("{}: {} bytes, but its header gives a capsule size of {}", o.in, capsule.size(),
                                capsule.size() >= 28 ? std::to_string(info.capsuleSize) : "(no header)"));
    capsule.resize(std::max<size_t>(capsule.size(), sim::kCapsuleSize), 0);

    g_progress = Progress{};
    g_progress.api = &api;
    const ULONG_PTR callback = reinterpret_cast<ULONG_PTR>(&OnProgress);
    DWORD st = api.check(capsule.data(), callback, options);
    const int32_t counted = *api.blockCount;
    std::string checkMessage = api.message;
    if (st == FLUP_OK && o.command == FlashCommand::FlashUpdate) {
        g_progress.total = counted;
        g_progress.bar = true;
        g_progress.jsonLines = json;
        g_progress.written.clear();
        st = api.update(capsule.data(), callback, options);
        if (g_progress.shown >= 0 && !json) fmt::print(stderr, "\n");
    }
    nlohmann::json out{{"status", StatusName(st)}, {"code", st}, {"message", api.message}, {"blocks", counted}};
    std::vector<std::string> lines;
    if (o.command == FlashCommand::FlashUpdate && st == FLUP_OK) {
        nlohmann::json regions = nlohmann::json::array();
        for (const RegionRow &r : PlanRegions()) {
            size_t blocks = 0;
            for (uint32_t b = r.offset; b < r.offset + r.size; b += 0x1000) blocks += g_progress.written.count(b);
            regions.push_back({{"region", r.name},
                               {"offset", fmt::format("0x{:X}", r.offset)},
                               {"size", fmt::format("0x{:X}", r.size)},
                               {"blocksWritten", blocks},
                               {"state", blocks == 0 ? "skipped" : "written"}});
            lines.push_back(fmt::format("  {:<12} 0x{:07X} +0x{:06X}  {}", r.name, r.offset, r.size,
                                        blocks == 0 ? std::string("skipped") : fmt::format("written ({} blocks)", blocks)));
        }
        out["regions"] = regions;
    }
    if (json)
        fmt::print("{}\n", JsonAnswer(out));
    else if (o.command == FlashCommand::FlashCheck)
        fmt::print("{}{}{} ({} blocks to write)\n", StatusName(st), checkMessage.empty() ? "" : ": ", checkMessage, counted);
    else
        fmt::print("{}: {}\n", StatusName(st), api.message);
    if (!json)
        for (const std::string &l : lines) fmt::print("{}\n", l);
    return st == FLUP_OK ? 0 : 1;
}

}  // namespace

std::string FlashCallerNames() { return Names(kCallers, std::size(kCallers)); }
std::string FlashOptionNames() { return Names(kOptions, std::size(kOptions)); }

int RunFlashCommand(const FlashOptions &o, const std::string &statePath, bool json) {
    if (o.command == FlashCommand::CapsuleMake) return CapsuleMake(o, json);
    if (o.command == FlashCommand::CapsuleImage) return CapsuleImage(o, json);
    if (o.command == FlashCommand::CapsuleInfo) return CapsuleInfo(o, json);
    std::string error;
    BoardStateFile state;
    // Every flash command can change the board: the capsule store, the flash, CMOS.
    if (!state.Open(statePath, true, error)) return Fail(json, 3, error);
    const int rc = Flash(o, json);
    if (!state.SaveIfChanged(error)) return Fail(json, 3, error);
    return rc;
}

}  // namespace boardctl
