// Native host: the plug-in code is linked in and runs against the simulator library's
// current board; the kernel32 shim delivers its debug output to the board.
#include "itembridge/module/entry.h"
#include "sim/board.h"
#include "sim/standard_board.h"
#include "tools/boardctl/plugin_host.h"

namespace boardctl {

namespace {

std::vector<std::string> SplitLines(const std::vector<std::string> &texts) {
    std::vector<std::string> lines;
    for (const std::string &t : texts) {
        std::string s = t;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        lines.push_back(s);
    }
    return lines;
}

class NativeHost : public PluginHost {
public:
    bool LoadPlugin(std::string &) override {
        // What the Windows loader does on process attach.
        ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr);
        return true;
    }
    std::vector<std::string> TakeTrace() override {
        sim::Board *b = sim::CurrentBoard();
        auto lines = SplitLines(b->DebugOutput());
        b->ClearDebugOutput();
        return lines;
    }
    std::vector<std::string> TakeHwioCalls() override {
        sim::Board *b = sim::CurrentBoard();
        std::vector<std::string> lines;
        for (const auto &r : b->CallRecords()) lines.push_back(r.Text());
        b->ClearCallLog();
        return lines;
    }
    void DropHwioCalls() override { sim::CurrentBoard()->ClearCallLog(); }
};

}  // namespace

std::unique_ptr<PluginHost> MakePluginHost() { return std::make_unique<NativeHost>(); }

}  // namespace boardctl
