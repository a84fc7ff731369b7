// The simulated HWIO.dll on its own: when no tool drives its board (it sits behind the
// recording HWIO.dll, as the hardware driver's DLL would), BOARDKIT_SIM_STATE names a
// state file that the board is loaded from when the DLL loads and written back to when
// it unloads (when it changed), so that the board keeps its settings from one run to the next.
#include <string>

#include "platform/types.h"
#include "sim/board.h"
#include "sim/sim_api.h"
#include "sim/state_file_io.h"

extern "C" PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetEnvironmentVariableA(const char *name, char *buffer, DWORD size);
extern "C" PLATFORM_DLLIMPORT void PLATFORM_STDCALL OutputDebugStringA(const char *text);

namespace {

std::string gPath;
std::string gLoaded;  // the board's state as loaded: an unchanged board is not written back

std::string StateText() {
    std::string text(Sim_StateText(nullptr, 0) + 1, '\0');
    text.resize(Sim_StateText(text.data(), DWORD(text.size())));
    return text;
}

std::string StatePath() {
    char buf[1024] = {};
    const DWORD n = GetEnvironmentVariableA("BOARDKIT_SIM_STATE", buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

void Complain(const std::string &what) { OutputDebugStringA(("simulated HWIO.dll: " + what + "\n").c_str()); }

// A state file that cannot be read or locked is left as it is: the run works on a fresh
// board and does not write it back.
void Refuse(const std::string &what) {
    Complain(what + "; the board is not written back");
    gPath.clear();
}

// Both under the state file's lock, as boardctl reads and writes it (sim::StateStore):
// loading the flash file it names also removes the stale files of killed runs beside
// it, and a save writes the flash file first, then the state file that names it as
// written, then removes the flash file only the old state named.
void Load() {
    gPath = StatePath();
    if (gPath.empty()) return;
    Sim_SetStateFile(gPath.c_str());
    std::string why;
    if (sim::StateFileKindOf(gPath) != sim::StateFileKind::kMissing && !sim::CurrentBoard()->LoadState(gPath, &why))
        return Refuse(why);
    gLoaded = StateText();
}

void Save() {
    if (gPath.empty() || StateText() == gLoaded) return;
    std::string why;
    if (!sim::CurrentBoard()->SaveState(gPath, &why)) Complain(why);
}

}  // namespace

extern "C" BOOL PLATFORM_STDCALL DllMain(HMODULE, DWORD reason, void *) {
    if (reason == 1) Load();  // process attach
    if (reason == 0) Save();  // process detach
    return TRUE;
}
