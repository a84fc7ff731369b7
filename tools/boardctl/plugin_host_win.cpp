// Windows host (boardctl.exe): loads the real itembridge.dll, which imports our HWIO.dll
// (the simulated board) and ITEMHOST.dll; the board is driven through HWIO.dll's Sim_*
// control functions.
#include <sstream>

#include "platform/winapi.h"
#include "sim/sim_api.h"
#include "tools/boardctl/plugin_host.h"
#include "tools/boardctl/win_debug.h"
#include "tools/itemhost/itemhost_api.h"

extern "C" PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetModuleFileNameA(HMODULE module, char *name, DWORD size);

namespace boardctl {

namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

std::string ExeDir() {
    char buf[1024] = {};
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string p(buf, n < sizeof buf ? n : 0);
    size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

class WindowsHost : public PluginHost {
public:
    bool LoadPlugin(std::string &error) override {
        StartDebugCapture();
        // Next to boardctl.exe, else one folder up (dist/ holds the plug-in, dist/sim/
        // the simulated HWIO.dll, ITEMHOST.dll and boardctl.exe).
        for (const std::string &candidate : {ExeDir() + "itembridge.dll", ExeDir() + "..\\itembridge.dll"}) {
            if (HMODULE plugin = LoadLibraryA(candidate.c_str())) {
                ItemHost_RedirectClock(plugin);  // waits run on the board's clock
                return true;
            }
        }
        error = "cannot load itembridge.dll (looked next to boardctl.exe and one folder up)";
        return false;
    }
    std::vector<std::string> TakeTrace() override {
        std::vector<std::string> lines;
        for (const std::string &t : TakeDebugTexts()) {
            for (const std::string &l : Lines(t)) lines.push_back(l);
        }
        return lines;
    }
    std::vector<std::string> TakeHwioCalls() override {
        DWORD need = Sim_CallLog(nullptr, 0);
        std::string text(need + 1, '\0');
        Sim_CallLog(text.data(), need + 1);
        text.resize(need);
        Sim_ClearCallLog();
        return Lines(text);
    }
    void DropHwioCalls() override { Sim_ClearCallLog(); }
};

}  // namespace

std::unique_ptr<PluginHost> MakePluginHost() { return std::make_unique<WindowsHost>(); }

}  // namespace boardctl
