// boardctl.exe: HWIO.dll is loaded before the plug-in (the one beside boardctl.exe, which
// the plug-in then shares) and asked for the simulator's control functions by name.
// A replay needs the recording HWIO.dll there (dist/record/ holds it with boardctl.exe),
// which answers from the trace named in BOARDKIT_REPLAY instead of forwarding.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/winapi.h"
#include "tools/boardctl/board.h"
#include "tools/hwtrace/trace.h"

extern "C" {
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetModuleFileNameA(HMODULE module, char *name, DWORD size);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL SetEnvironmentVariableA(const char *name, const char *value);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetFullPathNameA(const char *name, DWORD size, char *full, char **filePart);
}

namespace boardctl {

namespace detail {
void SetCurrentBoard(const BoardInfo &info);
}

namespace {

HMODULE gHwio = nullptr;
bool gSimulated = false;

std::string ModulePath(HMODULE m) {
    char buf[1024] = {};
    const DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
    return std::string(buf, n < sizeof buf ? n : 0);
}

std::string FullPath(const std::string &path) {
    char buf[1024] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : path;
}

// The recording HWIO.dll carries its name in the build text it writes into every trace;
// it is looked for in the loaded image (the DLL exports nothing but the interface).
bool IsRecordingDll(HMODULE m) {
    const uint8_t *base = reinterpret_cast<const uint8_t *>(m);
    DWORD pe = 0, size = 0;
    std::memcpy(&pe, base + 0x3C, 4);
    std::memcpy(&size, base + pe + 24 + 56, 4);  // SizeOfImage
    static constexpr char kMark[] = "boardkit recording HWIO.dll";
    const uint8_t *end = base + size;
    return std::search(base, end, kMark, kMark + sizeof kMark - 1) != end;
}

}  // namespace

// The simulator's control function `name`, or nullptr on another board.
void *SimFunction(const char *name) {
    return gSimulated ? reinterpret_cast<void *>(GetProcAddress(gHwio, name)) : nullptr;
}

bool OpenBoard(const BoardChoice &choice, BoardInfo &info, std::string &error) {
    info = BoardInfo{};
    if (!choice.replayTrace.empty()) {
        hwtrace::Trace trace;
        if (!hwtrace::ReadTraceFile(choice.replayTrace, trace, error)) return false;
        // The plug-in binds to the HWIO.dll beside boardctl.exe: that one must be the
        // recording DLL, told by the environment to answer from the trace. Any other
        // would drive whatever board it serves.
        SetEnvironmentVariableA("BOARDKIT_REPLAY", FullPath(choice.replayTrace).c_str());
        gHwio = LoadLibraryA("HWIO.dll");
        if (gHwio == nullptr || !IsRecordingDll(gHwio)) {
            error = fmt::format("--replay needs the recording HWIO.dll beside boardctl.exe (as in dist/record/); {} is "
                                "another one",
                                gHwio ? ModulePath(gHwio) : std::string("HWIO.dll"));
            return false;
        }
        info.kind = BoardKind::kReplay;
        info.tracePath = choice.replayTrace;
    } else {
        gHwio = LoadLibraryA("HWIO.dll");
        if (gHwio == nullptr) {
            error = "cannot load HWIO.dll (it belongs beside boardctl.exe)";
            return false;
        }
        gSimulated = GetProcAddress(gHwio, "Sim_SetStateFile") != nullptr;
        info.kind = gSimulated ? BoardKind::kSimulated : BoardKind::kHardware;
    }
    info.hwioPath = ModulePath(gHwio);
    if (choice.wanted == "sim" && info.kind != BoardKind::kSimulated) {
        error = fmt::format("--board sim: {} is no simulated board (it lacks the simulator's control functions)",
                            info.hwioPath);
        return false;
    }
    if (choice.wanted == "hardware" && info.kind == BoardKind::kSimulated) {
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
