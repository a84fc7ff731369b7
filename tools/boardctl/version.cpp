#include "tools/boardctl/version.h"

#include <fmt/format.h>

#include "flashkit/flup.h"
#include "itembridge/module/entry.h"
#include "tools/boardctl/flup_api.h"

#if defined(_WIN32)
#include "platform/winapi.h"
extern "C" PLATFORM_DLLIMPORT HMODULE PLATFORM_STDCALL GetModuleHandleA(const char *name);
#endif

#ifndef BK_FLAVOR_NAME
#define BK_FLAVOR_NAME "unknown"
#endif

namespace boardctl {

namespace {

constexpr const char *kVersion = "1.0";

std::string Build() {
#if defined(__clang__)
    const std::string compiler = fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#else
    const std::string compiler = fmt::format("gcc {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#endif
    return fmt::format("{} build, {}, {} {}", BK_FLAVOR_NAME, compiler, __DATE__, __TIME__);
}

std::string Field(const char *text, size_t size) {
    std::string s;
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) s += text[i];
    return s;
}

}  // namespace

std::string VersionText() {
    uint32_t items = 0;
    for (const ItemChain *chain : kItemChains) items += chain->count;
    std::string out = fmt::format("boardctl {} ({})\n", kVersion, Build());
#if defined(_WIN32)
    out += fmt::format("plug-in: itembridge.dll, loaded at run time; catalogue of {} items\n", items);
    FlupApi api;
    std::string error;
    HMODULE dll = LoadFlupApi(api, error) ? GetModuleHandleA("flashkit32.dll") : nullptr;
    auto record = [dll](const char *name) {
        return dll != nullptr ? static_cast<const char *>(reinterpret_cast<void *>(GetProcAddress(dll, name))) : nullptr;
    };
    const char *board = record("FLUP_mb"), *major = record("FLUP_major_version"), *minor = record("FLUP_minor_version"),
               *date = record("FLUP_date");
    if (board == nullptr || major == nullptr || minor == nullptr || date == nullptr) {
        out += "update library: flashkit32.dll not loaded" + (error.empty() ? std::string() : ": " + error) + "\n";
        return out;
    }
    out += "update library: flashkit32.dll, loaded at run time;";
#else
    out += fmt::format("plug-in: itembridge, linked into this build; catalogue of {} items\n", items);
    const char *board = FLUP_mb, *major = FLUP_major_version, *minor = FLUP_minor_version, *date = FLUP_date;
    out += "update library: flashkit, linked into this build;";
#endif
    out += fmt::format(" for {}, firmware {}.{} of {}\n", Field(board, sizeof FLUP_mb), Field(major, sizeof FLUP_major_version),
                       Field(minor, sizeof FLUP_minor_version), Field(date, sizeof FLUP_date));
    return out;
}

}  // namespace boardctl
