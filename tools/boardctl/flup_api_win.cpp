// boardctl.exe: loads flashkit32.dll (next to boardctl.exe or one folder up, where the
// deliverables are) and finds its exports by name.
#include "platform/winapi.h"
#include "tools/boardctl/flup_api.h"

// Fills the FlupApi table at run time from flashkit32.dll. LoadFlupApi builds two candidate paths
// from the program folder, keeps the first one that loads, resolves six exports by name and
// returns true only when none of them is missing. The library is not unloaded again, because the
// table's pointers lead into it.
extern "C" PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetModuleFileNameA(HMODULE module, char *name, DWORD size);

namespace boardctl {

namespace {
// Folder of boardctl.exe, with its trailing separator.
std::string ProgramFolder() {
    char path[1024] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string s(path, n < sizeof path ? n : 0);
    // The + 1 keeps the separator, so a file name can be appended directly: C:\kit\boardctl.exe
    // gives C:\kit\.
    return s.substr(0, s.find_last_of("\\/") + 1);
}
}  // namespace

bool LoadFlupApi(FlupApi &api, std::string &error) {
    HMODULE dll = nullptr;
    for (const std::string &candidate : {ProgramFolder() + "flashkit32.dll", ProgramFolder() + "..\\flashkit32.dll"}) {
        dll = LoadLibraryA(candidate.c_str());
        if (dll != nullptr) break;
    }
    if (dll == nullptr) {
        error = "cannot load flashkit32.dll (looked next to boardctl.exe and one folder up)";
        return false;
    }
    auto get = [dll](const char *name) { return reinterpret_cast<void *>(GetProcAddress(dll, name)); };
    api.check = reinterpret_cast<decltype(api.check)>(get("FLUP_check_bios_image"));
    api.update = reinterpret_cast<decltype(api.update)>(get("FLUP_update_bios_firmware"));
    api.getImage = reinterpret_cast<decltype(api.getImage)>(get("FLUP_get_bios_image"));
    api.callerId = static_cast<DWORD *>(get("FLUP_caller_id"));
    api.blockCount = static_cast<int32_t *>(get("FLUP_block_count"));
    api.message = static_cast<const char *>(get("FLUP_message"));
    // Checked after all six lookups, so on false the table may be partly filled; callers may use
    // it only after true.
    if (!api.check || !api.update || !api.getImage || !api.callerId || !api.blockCount || !api.message) {
        error = "flashkit32.dll lacks an export of the update library";
        return false;
    }
    return true;
}

}  // namespace boardctl
