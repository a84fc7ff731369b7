#include "tools/boardctl/board.h"
#include "tools/boardctl/flash_cli.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "flashkit/plan.h"
#include "platform/hwio.h"
#include "sim/firmware/capsule_image.h"
#include "sim/firmware/flash_api.h"
#include "tools/boardctl/board_state.h"
#include "tools/boardctl/flup_api.h"

#ifdef _WIN32
// The console's Ctrl-C and Ctrl-Break reach a Windows program through this handler,
// called on a thread of its own; with TRUE returned the process is not ended.
typedef BOOL(PLATFORM_STDCALL *BK_CONSOLE_HANDLER)(DWORD event);
extern "C" PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL SetConsoleCtrlHandler(BK_CONSOLE_HANDLER handler, BOOL add);
#endif

namespace boardctl {

namespace {

// SIGINT and SIGTERM held back from here to the end of the run (where the platform has
// them): one that comes after the last look is dropped with the process, which has done
// its work by then. Pending() tells which came meanwhile, and consumes it.
struct DeferredSignals {
#ifndef _WIN32
    sigset_t set{};
    DeferredSignals() {
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    int Pending() const {
        sigset_t waiting;
        sigemptyset(&waiting);
        if (sigpending(&waiting) != 0) return 0;
        for (int sig : {SIGTERM, SIGINT}) {
            if (sigismember(&waiting, sig) == 1) {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, sig);
                int got = 0;
                sigwait(&one, &got);
                return got;
            }
        }
        return 0;
    }
#else
    // Ctrl-C and Ctrl-Break are recorded as SIGINT and answered as handled; other
    // console events (the window closed, log-off) keep their default end.
    static inline std::atomic<int> received{0};
    static BOOL PLATFORM_STDCALL OnConsoleEvent(DWORD event) {
        constexpr DWORD kCtrlC = 0, kCtrlBreak = 1;
        if (event != kCtrlC && event != kCtrlBreak) return FALSE;
        received.store(SIGINT);
        return TRUE;
    }
    DeferredSignals() {
        received.store(0);
        SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    }
    ~DeferredSignals() { SetConsoleCtrlHandler(&OnConsoleEvent, FALSE); }
    DeferredSignals(const DeferredSignals &) = delete;
    DeferredSignals &operator=(const DeferredSignals &) = delete;
    int Pending() const { return received.exchange(0); }
#endif
};

// Row type shared by the caller, option and status tables, so that ParseNamed and Names work on
// any of them.
struct Named {
    const char *name;
    DWORD value;
};

// The order here is the order in which the help text and the "unknown caller" message list the
// names.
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
// What each option makes the library do, in the order of kOptions.
const char *const kOptionHelp[] = {
    "skip the running firmware's project, model, customer and outdated checks (its identity record must still be there)",
    "verify with method 4, and write the flash even for callers the firmware flashes for",
    "write only what other options select: the boot regions with clear-nv, region 7 with replace-bsa, the record area",
    "write the whole record block at 0x860000 instead of merging the record area",
    "have the firmware clear its non-volatile settings; the boot regions are written",
    "write the new image's BSA_ data instead of keeping the running firmware's",
    "skip the firmware-volume layout check that selected-only makes",
    "set the variable FTMActiveFlag after a completed update",
};
static_assert(std::size(kOptionHelp) == std::size(kOptions));

// Used for output alone: StatusName turns the library's result into the text that both the plain
// and the JSON output show.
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

// A status missing from the table is still printed, as eight hex digits: 0x1F gives "0x0000001F".
std::string StatusName(DWORD status) {
    for (const Named &s : kStatuses)
        if (s.value == status) return s.name;
    return fmt::format("0x{:08X}", status);
}

// A name of the table (case-sensitive, as listed in --help) or a number: digits only
// (stoul alone would take a blank or a sign, and "-1" as 0xFFFFFFFF).
std::optional<DWORD> ParseNamed(const std::string &text, const Named *table, size_t count) {
    // Names are tried before numbers, and a number need not be in the table, so values without a
    // name can be passed too.
    for (size_t i = 0; i < count; ++i)
        if (text == table[i].name) return table[i].value;
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    try {
        size_t used = 0;
        // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, and "010" gives 8.
        const unsigned long v = std::stoul(text, &used, 0);
        // stoul stops at the first character it can't use, so "12abc" leaves used at 2 of 5 and is
        // refused. The upper bound matters where unsigned long has 64 bits, because the cast would
        // drop the high half.
        if (used == text.size() && v <= 0xFFFFFFFFul) return static_cast<DWORD>(v);
    } catch (const std::exception &) {
    }
    // Also reached when stoul throws for a number out of range, so callers have one failure to
    // handle.
    return std::nullopt;
}

// Joins the names with a comma and a blank, with no separator before the first; used for help
// texts and error messages.
std::string Names(const Named *table, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += (i ? ", " : "") + std::string(table[i].name);
    return s;
}

// Every file error names the file and gives the system's reason.
std::string FileError(const char *what, const std::string &path, int error) {
    return fmt::format("cannot {} {}: {}", what, path, std::strerror(error));
}

bool ReadFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = FileError("open", path, errno);
        return false;
    }
    // In one read where the size is known: a capsule is 24 MiB. A pipe or device has no
    // size and is read in pieces.
    bytes.clear();
    struct stat st {};
    if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        error = FileError("read", path, EISDIR);
        return false;
    }
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t piece[65536];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.insert(bytes.end(), piece, piece + got);
    const bool bad = std::ferror(f) != 0;
    const int why = errno;
    std::fclose(f);
    if (bad) {
        error = FileError("read", path, why);
        return false;
    }
    return true;
}

bool WriteFile(const std::string &path, const uint8_t *data, size_t size, std::string &error) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = FileError("write", path, errno);
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    int why = ok ? 0 : errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) error = FileError("write", path, why ? why : EIO);
    return ok;
}

// Returns the code it was given, so a caller can report and leave in one statement. JSON errors go
// to stdout, where a consumer of the output expects them, and plain ones to stderr.
int Fail(bool asJson, int code, const std::string &message) {
    if (asJson)
        fmt::print("{}\n", nlohmann::json{{"error", message}}.dump(2));
    else
        fmt::print(stderr, "boardctl: {}\n", message);
    return code;
}

// ---- capsule files and images

// A capsule file as boardctl hands it to the library, which takes no length: a file
// shorter than its header says would be read past its end, so the tool refuses it.
// Exit status 2 (not a capsule file) for every command that reads one.
int ReadCapsuleFile(const std::string &path, std::vector<uint8_t> &capsule, std::string &error) {
    if (!ReadFile(path, capsule, error)) return 2;
    sim::CapsuleInfo info;
    if (!sim::ReadCapsuleHeader(capsule.data(), capsule.size(), info)) {
        error = fmt::format("{}: {} bytes, too short for a capsule header", path, capsule.size());
        return 2;
    }
    if (info.capsuleSize != capsule.size()) {
        error = fmt::format("{}: {} bytes, but its header gives a capsule size of {}", path, capsule.size(), info.capsuleSize);
        return 2;
    }
    return 0;
}

// The identity record of an image, or nothing.
std::optional<sim::BootRecord> RecordOf(const uint8_t *image) {
    sim::BootRecord r;
    if (!sim::ReadBootRecord(image, r)) return std::nullopt;
    return r;
}

// The running firmware's identity record, read through the memory-mapped flash (a read
// changes nothing).
std::optional<sim::BootRecord> RunningRecord() {
    HANDLE handle = nullptr;
    BYTE *flash = MapPhysToLin(0xFE800000, sim::kImageSize, &handle);
    if (!flash) return std::nullopt;
    std::optional<sim::BootRecord> r = RecordOf(flash);
    UnmapPhysicalMemory(handle, flash);
    return r;
}

// "version 2 (running 1)", with " older than the running image" for a downgrade.
struct VersionCheck {
    std::optional<uint16_t> image, running;
    bool IsDowngrade() const { return image && running && *image < *running; }
    std::string Text() const {
        const std::string v = image ? std::to_string(*image) : "unknown";
        const std::string r = running ? std::to_string(*running) : "unknown";
        return fmt::format("version {} (running {}){}", v, r, IsDowngrade() ? ", older than the running image" : "");
    }
};

// The identity record of a capsule's image, or nothing (no header, image cut short).
std::optional<sim::BootRecord> CapsuleRecord(const uint8_t *capsule, size_t size) {
    sim::CapsuleInfo info;
    if (!sim::ReadCapsuleHeader(capsule, size, info) || size_t(info.imageOffset) + sim::kImageSize > size) return std::nullopt;
    return RecordOf(capsule + info.imageOffset);
}

VersionCheck CompareVersions(const std::optional<sim::BootRecord> &image) {
    VersionCheck v;
    if (image) v.image = image->version;
    if (auto r = RunningRecord()) v.running = r->version;
    return v;
}

// ---- progress of an update pass, fed by the library's callback

}  // namespace

std::vector<RegionRow> PlanRegions() {
    std::vector<RegionRow> rows;
    for (DWORD i = 0; i < flashkit::kPlanSteps; ++i) {
        const auto &s = flashkit::kPlan[i];
        rows.push_back({fmt::format("step {}", i + 1), s.offset, s.size, s.compare});
        if (s.then != nullptr) rows.push_back({fmt::format("step {}b", i + 1), s.then->offset, s.then->size, s.then->compare});
    }
    rows.push_back({"record block", 0x860000, 0x10000, 0});  // its records are rewritten on every update
    return rows;
}

namespace {

const RegionRow *RowAt(const std::vector<RegionRow> &rows, uint32_t offset) {
    for (const RegionRow &r : rows)
        if (offset >= r.offset && offset - r.offset < r.size) return &r;
    return nullptr;
}

struct Progress {
    const FlupApi *api = nullptr;
    int32_t total = 0;
    std::vector<RegionRow> rows = PlanRegions();
    std::function<void(const FlashProgress &)> report;
    std::set<uint32_t> written;  // block offsets sent to be written
    const RegionRow *region = nullptr;
};
Progress gProgress;

// Reads a little-endian 32-bit value byte by byte, which needs no alignment. The top byte is
// widened to unsigned first, because 0x80 or more shifted by 24 would not fit an int.
uint32_t Field(const FLUP_PROGRESS *p, int at) {
    return p->bytes[at] | p->bytes[at + 1] << 8 | p->bytes[at + 2] << 16 | uint32_t(p->bytes[at + 3]) << 24;
}

void PLATFORM_STDCALL OnProgress(const FLUP_PROGRESS *record) {
    Progress &p = gProgress;
    const uint8_t command = record->bytes[16];
    const uint32_t offset = Field(record, 4);
    if (command == 0x23) p.written.insert(offset);
    if (!p.report || p.total <= 0) return;
    FlashProgress now;
    // A block write (0x23) into another region than the last one names it.
    if (command == 0x23) {
        const RegionRow *row = RowAt(p.rows, offset);
        if (row && row != p.region) {
            p.region = row;
            now.region = row->name;
            now.offset = row->offset;
            now.size = row->size;
        }
    }
    const int32_t left = std::max(0, *p.api->blockCount);
    now.percent = static_cast<int>(100 * int64_t(std::max(0, p.total - left)) / p.total);
    p.report(now);
}

// The progress as a user sees it: a bar on a terminal, else one line per region written;
// with --json one object per percent ({"progress": N}) for programs that follow the
// update (boardctl serve).
std::function<void(const FlashProgress &)> ProgressPrinter(bool bar, bool jsonLines) {
    auto shown = std::make_shared<int>(-1);
    return [bar, jsonLines, shown](const FlashProgress &p) {
        if (jsonLines) {
            if (p.percent == *shown) return;
            *shown = p.percent;
            fmt::print(stderr, "{{\"progress\": {}}}\n", p.percent);
            std::fflush(stderr);
            return;
        }
        if (!bar) {
            if (!p.region.empty())
                fmt::print(stderr, "flash: writing {} (0x{:07X} +0x{:06X})\n", p.region, p.offset, p.size);
            return;
        }
        if (p.percent == *shown) return;
        *shown = p.percent;
        const int filled = p.percent * 40 / 100;
        fmt::print(stderr, "\rflash: [{}{}] {:3}%", std::string(filled, '#'), std::string(40 - filled, '.'), p.percent);
        std::fflush(stderr);
    };
}

// A 24 MiB firmware image file.
bool ReadImageFile(const std::string &path, std::vector<uint8_t> &image, std::string &error) {
    if (!ReadFile(path, image, error)) return false;
    if (image.size() == sim::kImageSize) return true;
    error = fmt::format("{}: {} bytes, a firmware image has {}", path, image.size(), sim::kImageSize);
    return false;
}

int CapsuleMake(const FlashOptions &o, bool json) {
    std::vector<uint8_t> image;
    std::string error;
    if (!ReadImageFile(o.in, image, error)) return Fail(json, 2, error);
    // The capsule is 0x1801000 bytes, header and image; the header's fields end at 44.
    if (o.imageOffset < 44)
        return Fail(json, 2, fmt::format("--image-offset 0x{:X}: the image would cover the header's fields (bytes 0-43)",
                                         o.imageOffset));
    if (o.imageOffset > sim::kCapsuleHeaderSize)
        return Fail(json, 2,
                    fmt::format("--image-offset 0x{:X}: a capsule of 0x{:X} bytes holds the 24 MiB image at offsets up "
                                "to 0x{:X}",
                                o.imageOffset, sim::kCapsuleSize, sim::kCapsuleHeaderSize));
    const std::vector<uint8_t> capsule = sim::MakeCapsule(image, static_cast<uint16_t>(o.imageOffset));
    if (!WriteFile(o.out, capsule.data(), capsule.size(), error)) return Fail(json, 2, error);
    if (json)
        fmt::print("{}\n", nlohmann::json{{"capsule", o.out}, {"size", capsule.size()}}.dump(2));
    else
        fmt::print("{}: capsule of {} bytes, image at 0x{:X}\n", o.out, capsule.size(), o.imageOffset);
    return 0;
}

int CapsuleImage(const FlashOptions &o, bool json) {
    // The version is narrowed to one byte below, where 256 would become 0.
    if (o.version > 255) return Fail(json, 2, "--version must be 0 to 255");
    const std::vector<uint8_t> image = sim::MakeImage(static_cast<uint8_t>(o.version));
    std::string error;
    if (!WriteFile(o.out, image.data(), image.size(), error)) return Fail(json, 2, error);
    if (!json) fmt::print("{}: test image version {}, {} bytes\n", o.out, o.version, image.size());
    else fmt::print("{}\n", nlohmann::json{{"image", o.out}, {"version", o.version}}.dump(2));
    return 0;
}

// The checks the library and the firmware make, run offline on the file; the first that
// fails is named. Exit status 1 when one fails, as the library's refusal gives.
int CapsuleInfo(const FlashOptions &o, bool json) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (const int rc = ReadCapsuleFile(o.in, bytes, error)) return Fail(json, rc, error);
    sim::CapsuleInfo info;
    sim::ReadCapsuleHeader(bytes.data(), bytes.size(), info);
    const sim::CapsuleVerdict verdict = sim::JudgeCapsule(bytes.data(), bytes.size());
    const std::optional<sim::BootRecord> record = CapsuleRecord(bytes.data(), bytes.size());
    const VersionCheck versions = CompareVersions(record);
    const std::string checks = verdict.Ok() ? "passed" : fmt::format("fails at {}: {}", verdict.failed, verdict.why);
    std::string integrity = "none";
    if (info.hasIntegrity)
        integrity = size_t(info.imageOffset) + sim::kImageSize > bytes.size() ? "image incomplete"
                    : sim::CapsuleIntegrity(bytes.data() + info.imageOffset) == info.integrity ? "matches"
                                                                                              : "differs";
    if (json) {
        nlohmann::json out{{"file", o.in},
                           {"fileSize", bytes.size()},
                           {"guid", sim::GuidString(bytes.data())},
                           {"guidOk", info.guidOk},
                           {"headerSize", info.headerSize},
                           {"flags", info.flags},
                           {"capsuleSize", info.capsuleSize},
                           {"imageOffset", info.imageOffset},
                           {"integrity", integrity},
                           {"valid", verdict.Ok()},
                           {"failedStep", verdict.failed},
                           {"reason", verdict.why},
                           {"downgrade", versions.IsDowngrade()}};
        if (record) out["identity"] = {{"project", record->project}, {"model", record->model}, {"version", record->version}};
        if (versions.running) out["runningVersion"] = *versions.running;
        fmt::print("{}\n", out.dump(2));
    } else {
        fmt::print("file:          {} ({} bytes)\n", o.in, bytes.size());
        fmt::print("guid:          {}{}\n", sim::GuidString(bytes.data()), info.guidOk ? "" : "  (not this board's capsule GUID)");
        fmt::print("header size:   0x{:X}\n", info.headerSize);
        fmt::print("flags:         0x{:X}\n", info.flags);
        fmt::print("capsule size:  0x{:X}\n", info.capsuleSize);
        fmt::print("image offset:  0x{:X}\n", info.imageOffset);
        fmt::print("integrity:     {}\n", integrity);
        if (record)
            fmt::print("identity:      project {}, model {}\n", record->project, record->model);
        else
            fmt::print("identity:      none\n");
        fmt::print("image:         {}\n", versions.Text());
        fmt::print("checks:        {}\n", checks);
        fmt::print("{}\n", verdict.Ok() ? "valid capsule for this board" : "not a valid capsule for this board");
    }
    return verdict.Ok() ? 0 : 1;
}

// Compares the flash with an image region by region (the plan's regions and the areas
// outside it) and names the regions that differ.
int FlashVerify(const FlashOptions &o, bool json) {
    std::vector<uint8_t> image;
    std::string error;
    if (!ReadImageFile(o.in, image, error)) return Fail(json, 2, error);
    HANDLE handle = nullptr;
    const BYTE *flash = MapPhysToLin(0xFE800000, sim::kImageSize, &handle);
    if (!flash) return Fail(json, 3, "cannot read the flash window");
    std::vector<RegionRow> rows = PlanRegions();
    rows.push_back({"below the plan", 0, 0x800000, 0});
    rows.push_back({"outside the plan", 0x870000, 0x20000, 0});
    std::vector<const RegionRow *> differing;
    for (const RegionRow &r : rows)
        if (std::memcmp(flash + r.offset, image.data() + r.offset, r.size) != 0) differing.push_back(&r);
    UnmapPhysicalMemory(handle, const_cast<BYTE *>(flash));
    if (json) {
        nlohmann::json names = nlohmann::json::array();
        for (const RegionRow *r : differing) names.push_back(r->name);
        fmt::print("{}\n", nlohmann::json{{"image", o.in}, {"matches", differing.empty()}, {"differing", names}}.dump(2));
    } else if (differing.empty()) {
        fmt::print("flash matches {} in every region\n", o.in);
    } else {
        for (const RegionRow *r : differing)
            fmt::print("differs: {:<16} 0x{:07X} +0x{:06X}\n", r->name, r->offset, r->size);
    }
    return differing.empty() ? 0 : 1;
}

int Flash(const FlashOptions &o, bool json) {
    if (o.command == FlashCommand::kFlashVerify) return FlashVerify(o, json);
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

    if (o.command == FlashCommand::kFlashBackup) {
        std::vector<uint8_t> image(sim::kImageSize);
        DWORD length = sim::kImageSize;
        const DWORD st = api.getImage(image.data(), &length);
        if (st == FLUP_OK && !WriteFile(o.out, image.data(), length, error)) return Fail(json, 2, error);
        if (json)
            fmt::print("{}\n", JsonAnswer(nlohmann::json{{"status", StatusName(st)}, {"message", api.message}, {"file", o.out}}));
        else
            fmt::print("{}: {}\n", StatusName(st), api.message);
        if (st == FLUP_E_BACKUP_POLICY && !json)
            fmt::print(stderr, "boardctl: firmware that offers secure flash allows no read-back; --secure-flash off runs "
                               "the simulated firmware without it\n");
        return st == FLUP_OK ? 0 : 1;
    }

    std::vector<uint8_t> capsule;
    if (const int rc = ReadCapsuleFile(o.in, capsule, error)) return Fail(json, rc, error);
    const VersionCheck versions = CompareVersions(CapsuleRecord(capsule.data(), capsule.size()));
    if (!json) fmt::print("image {}\n", versions.Text());
    if (versions.IsDowngrade() && !o.allowDowngrade)
        return Fail(json, 1,
                    fmt::format("the capsule's image is version {}, older than the running version {}: a downgrade "
                                "needs --allow-downgrade",
                                *versions.image, *versions.running));

    const bool bar = !json && ::isatty(2) == 1;
    const FlashPassResult r = RunFlashPass(api, capsule, options, o.command == FlashCommand::kFlashUpdate,
                                           ProgressPrinter(bar, json));
    if (bar && o.command == FlashCommand::kFlashUpdate) fmt::print(stderr, "\n");
    nlohmann::json out{{"status", StatusName(r.status)}, {"code", r.status}, {"message", r.message}, {"blocks", r.counted},
                       {"imageVersion", versions.image ? nlohmann::json(*versions.image) : nlohmann::json()},
                       {"runningVersion", versions.running ? nlohmann::json(*versions.running) : nlohmann::json()}};
    std::vector<std::string> lines;
    if (o.command == FlashCommand::kFlashUpdate && r.status == FLUP_OK) {
        nlohmann::json regions = nlohmann::json::array();
        for (const FlashRegionResult &g : r.regions) {
            regions.push_back({{"region", g.name},
                               {"offset", fmt::format("0x{:X}", g.offset)},
                               {"size", fmt::format("0x{:X}", g.size)},
                               {"blocksWritten", g.blocks},
                               {"state", g.blocks == 0 ? "skipped" : "written"}});
            lines.push_back(fmt::format("  {:<12} 0x{:07X} +0x{:06X}  {}", g.name, g.offset, g.size,
                                        g.blocks == 0 ? std::string("skipped") : fmt::format("written ({} blocks)", g.blocks)));
        }
        out["regions"] = regions;
    } else if (o.command == FlashCommand::kFlashUpdate && r.updated) {
        // A stopped update: the library's count of the blocks it did not write.
        out["blocksNotWritten"] = r.left;
        lines.push_back(fmt::format("  {} of {} blocks not written; the flash holds neither the old image nor the new one "
                                    "in full: run the update again",
                                    r.left, r.counted));
    }
    if (json)
        fmt::print("{}\n", JsonAnswer(out));
    else if (o.command == FlashCommand::kFlashCheck)
        fmt::print("{}{}{} ({} blocks to write)\n", StatusName(r.status), r.message.empty() ? "" : ": ", r.message,
                   r.counted);
    else
        fmt::print("{}: {}\n", StatusName(r.status), r.message);
    if (!json)
        for (const std::string &l : lines) fmt::print("{}\n", l);
    return r.status == FLUP_OK ? 0 : 1;
}

}  // namespace

FlashPassResult RunFlashPass(const FlupApi &api, std::vector<uint8_t> &capsule, DWORD options, bool update,
                             std::function<void(const FlashProgress &)> progress) {
    FlashPassResult r;
    capsule.resize(std::max<size_t>(capsule.size(), sim::kCapsuleSize), 0);
    gProgress = Progress{};
    gProgress.api = &api;
    const ULONG_PTR callback = reinterpret_cast<ULONG_PTR>(&OnProgress);
    r.status = api.check(capsule.data(), callback, options);
    r.counted = *api.blockCount;
    r.message = api.message;
    if (r.status == FLUP_OK && update) {
        gProgress.total = r.counted;
        gProgress.report = std::move(progress);
        r.updated = true;
        r.status = api.update(capsule.data(), callback, options);
        r.message = api.message;
        r.left = *api.blockCount;
        for (const RegionRow &row : gProgress.rows) {
            size_t blocks = 0;
            for (uint32_t b = row.offset; b < row.offset + row.size; b += 0x1000) blocks += gProgress.written.count(b);
            r.regions.push_back({row.name, row.offset, row.size, blocks});
        }
    }
    gProgress = Progress{};
    return r;
}

std::string FlashCallerNames() { return Names(kCallers, std::size(kCallers)); }
std::string FlashOptionNames() { return Names(kOptions, std::size(kOptions)); }
std::string FlashOptionHelp() {
    std::string s;
    for (size_t i = 0; i < std::size(kOptions); ++i) s += fmt::format("  {:<18} {}\n", kOptions[i].name, kOptionHelp[i]);
    return s;
}

int RunFlashCommand(const FlashOptions &o, const std::string &statePath, bool json) {
    if (o.command == FlashCommand::kCapsuleMake) return CapsuleMake(o, json);
    if (o.command == FlashCommand::kCapsuleImage) return CapsuleImage(o, json);
    std::string error;
    BoardStateFile state;
    if (o.command == FlashCommand::kCapsuleInfo) {  // reads the running image's version
        if (!state.Open(statePath, false, error)) return Fail(json, 3, error);
        return CapsuleInfo(o, json);
    }
    // Every flash command can change the board: the capsule store, the flash, CMOS.
    if (!state.Open(statePath, true, error)) return Fail(json, 3, error);
    // Ctrl-C or a kill while the board changes: the update and the commit of the board
    // state run to their end (a fraction of a second), then the run says what it left.
    const DeferredSignals signals;
    const int rc = Flash(o, json);
    const bool saved = state.SaveIfChanged(error);
    if (const int sig = signals.Pending()) {
        const char *name = sig == SIGINT ? "SIGINT" : "SIGTERM";
        const std::string board = !saved ? "the board state could not be saved: " + error + "; the state file holds the board as before"
                                  : rc == 0 && o.command == FlashCommand::kFlashUpdate ? "the update ran to its end; the board state is saved with the new firmware"
                                                                                      : "the command ran to its end; the board state is saved";
        Fail(json, 128 + sig, fmt::format("interrupted ({}): {}", name, board));
        return 128 + sig;
    }
    if (!saved) return Fail(json, 3, error);
    return rc;
}

}  // namespace boardctl
