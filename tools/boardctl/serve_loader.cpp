// boardctl serve's loader: the page server lives in a module of its own, loaded here
// only for the command that needs it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "tools/boardctl/serve.h"

namespace boardctl {

namespace {

// Beside the program (a build tree), then where an install puts it.
std::vector<std::string> ModulePlaces() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {"boardctl-serve.so"};
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    return {dir + "boardctl-serve.so", dir + "../lib/boardctl/boardctl-serve.so"};
}

}  // namespace

int RunServeModule(const ServeOptions &o, const std::string &statePath, std::string &error) {
    std::string tried;
    for (const std::string &place : ModulePlaces()) {
        void *module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char *why = dlerror();
            tried += (tried.empty() ? "" : "; ") + std::string(why ? why : place.c_str());
            continue;
        }
        using Run = int (*)(const ServeOptions *, const char *, const ServeHooks *);
        auto run = reinterpret_cast<Run>(dlsym(module, "BoardctlServe_Run"));
        if (run == nullptr) {
            error = "serve: " + place + " has no page server";
            return -1;
        }
        ServeHooks hooks;
        hooks.refuseChange = &RefuseChange;
        hooks.planRegions = &PlanRegions;
        return run(&o, statePath.c_str(), &hooks);  // the module stays loaded until the process ends
    }
    error = "serve: the page server module cannot be loaded (" + tried + ")";
    return -1;
}

}  // namespace boardctl
