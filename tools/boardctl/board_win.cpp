// boardctl.exe: HWIO.dll is loaded before the plug-in (the one beside boardctl.exe, which
// the plug-in then shares) and asked for the simulator's control functions by name.
// A replay loads the recording HWIO.dll, which answers from the trace named in
// BOARDKIT_REPLAY instead of forwarding.
#include <fmt/format.h>

#include <cstdlib>

#include "platform/winapi.h"
#include "tools/boardctl/board.h"
#include "tools/hwtrace/trace.h"

extern "C" {
IB_DLLIMPORT DWORD IB_STDCALL GetModuleFileNameA(HMODULE module, char *name, DWORD size);
IB_DLLIMPORT BOOL IB_STDCALL SetEnvironmentVariableA(const char *name, const char *value);
IB_DLLIMPORT DWORD IB_STDCALL GetFullPathNameA(const char *name, DWORD size, char *full, char **filePart);
}

namespace boardctl {

namespace detail {
void SetCurrentBoard(const BoardInfo &info);
}

namespace {

HMODULE g_hwio = nullptr;
bool g_simulated = false;

std::string ModulePath(HMODULE m) {
    char buf[1024] = {};
    const DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
    return std::string(buf, n < sizeof buf ? n : 0);
}

std::string ExeFolder() {
    const std::string p = ModulePath(nullptr);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

std::string FullPath(const std::string &path) {
    char buf[1024] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : path;
}

}  // namespace

// The simulator's control function `name`, or nullptr on another board.
void *SimFunction(const char *name) {
    return g_simulated ? reinterpret_cast<void *>(GetProcAddress(g_hwio, name)) : nullptr;
}

bool OpenBoard(const BoardChoice &choice, BoardInfo &info, std::string &error) {
    info = BoardInfo{};
    if (!choice.replayTrace.empty()) {
        hwtrace::Trace trace;
        if (!hwtrace::ReadTraceFile(choice.replayTrace, trace, error)) return false;
        const char *env = std::getenv("BOARDKIT_RECORDER_DLL");
        const std::string candidates[] = {env ? env : "", ExeFolder() + "..\\record\\HWIO.dll",
                                          ExeFolder() + "record\\HWIO.dll"};
        info.tracePath = FullPath(choice.replayTrace);
        SetEnvironmentVariableA("BOARDKIT_REPLAY", info.tracePath.c_str());
        for (const std::string &c : candidates) {
            if (!c.empty() && (g_hwio = LoadLibraryA(c.c_str())) != nullptr) break;
        }
        if (g_hwio == nullptr) {
            error = "cannot load the recording HWIO.dll for the replay (looked in $BOARDKIT_RECORDER_DLL, ..\\record\\ "
                    "and record\\ beside boardctl.exe)";
            return false;
        }
        info.kind = BoardKind::Replay;
        info.tracePath = choice.replayTrace;
    } else {
        g_hwio = LoadLibraryA("HWIO.dll");
        if (g_hwio == nullptr) {
            error = "cannot load HWIO.dll (it belongs beside boardctl.exe)";
            return false;
        }
        g_simulated = GetProcAddress(g_hwio, "Sim_SetStateFile") != nullptr;
        info.kind = g_simulated ? BoardKind::Simulated : BoardKind::Hardware;
    }
    info.hwioPath = ModulePath(g_hwio);
    if (choice.wanted == "sim" && info.kind != BoardKind::Simulated) {
        error = fmt::format("--board sim: {} is no simulated board (it lacks the simulator's control functions)",
                            info.hwioPath);
        return false;
    }
    if (choice.wanted == "hardware" && info.kind == BoardKind::Simulated) {
        error = fmt::format("--board hardware: {} is the simulated board", info.hwioPath);
        return false;
    }
    info.open = true;
    detail::SetCurrentBoard(info);
    return true;
}

// The recording HWIO.dll checks a replay's end itself when the process ends.
void CloseBoard() {}

}  // namespace boardctl
