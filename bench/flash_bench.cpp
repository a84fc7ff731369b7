// A full validation + update pass of a 24 MiB image on the simulated flash, for an image
// that differs everywhere and one that differs in a single region, beside flashrom
// writing the same pair to its dummy programmer emulating a 24 MiB chip, and a plain copy
// of the bytes the one-region pass must move (the memory-bandwidth floor).
//
// Each pass runs in a child process of its own, so that its peak memory is its own: the
// child builds the board and the capsule, resets its peak-RSS mark, runs the pass and
// reports the time, the peak and the blocks erased and written.
//
//   build/native64/bench/flash_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flashkit/flup.h"
#include "flashkit/internal.h"
#include "sim/firmware/capsule_image.h"
#include "sim/firmware/flash_firmware.h"
#include "sim/standard_board.h"

extern char **environ;

namespace {

enum Scenario { kEverywhere = 0, kOneRegion = 1 };
constexpr uint32_t kOneRegionOffset = 0x890000;  // step 4, 1 MiB
constexpr uint32_t kOneRegionSize = 0x100000;

// The new image of a scenario: version 2 everywhere, or the running version 1 with one
// region changed.
std::vector<uint8_t> NewImage(int scenario) {
    std::vector<uint8_t> image = sim::MakeImage(scenario == kEverywhere ? 2 : 1);
    if (scenario == kOneRegion)
        for (uint32_t i = 0; i < kOneRegionSize; i += 64) image[kOneRegionOffset + i] ^= 0xA5;
    return image;
}

long PeakKib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct PassResult {
    double seconds = 0;
    long peakKib = 0;
    uint64_t erases = 0, writes = 0;
    uint32_t status = 0xFFFFFFFF;
};

PassResult RunPassInChild(int scenario, bool warm) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        PassResult r;
        {
            sim::Board board;
            sim::BuildStandardBoard(board, sim::BoardProfile{});
            sim::SetCurrentBoard(&board);
            board.SetLogging(false);
            sim::FlashParts *parts = sim::FlashPartsOf(board);
            std::vector<uint8_t> capsule = sim::MakeCapsule(NewImage(scenario));
            if (warm) {
                // One pass first: the simulated firmware's capsule store and the buffers are
                // then resident, as a real firmware's memory is; the flash goes back.
                flashkit::ResetForTests();
                FLUP_caller_id = 0x0100;
                FLUP_check_bios_image(capsule.data(), 0, 0);
                FLUP_update_bios_firmware(capsule.data(), 0, 0);
                parts->chip.Load(sim::MakeImage(1).data());
                parts->chip.ClearCounters();
            }
            flashkit::ResetForTests();
            FLUP_caller_id = 0x0100;
            ResetPeak();
            const auto t0 = std::chrono::steady_clock::now();
            r.status = FLUP_check_bios_image(capsule.data(), 0, 0);
            if (r.status == FLUP_OK) r.status = FLUP_update_bios_firmware(capsule.data(), 0, 0);
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            r.peakKib = PeakKib();
            r.erases = parts->chip.Erases();
            r.writes = parts->chip.Programs();
            sim::SetCurrentBoard(nullptr);
        }
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    PassResult r;
    (void)!read(fds[0], &r, sizeof r);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

void BM_FlashkitPass(benchmark::State &state) {
    PassResult r;
    for (auto _ : state) {
        r = RunPassInChild(static_cast<int>(state.range(0)), state.range(1) != 0);
        if (r.status != FLUP_OK) state.SkipWithError("the pass failed");
        state.SetIterationTime(r.seconds);
    }
    state.counters["peak_MiB"] = double(r.peakKib) / 1024;
    state.counters["blocks_erased"] = double(r.erases);
    state.counters["blocks_written"] = double(r.writes);
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

void BM_Flashrom(benchmark::State &state) {
    const std::string dir = "/tmp/flash_bench." + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    const std::string running = dir + "/running.img", chip = dir + "/chip.img", next = dir + "/new.img";
    const std::vector<uint8_t> old = sim::MakeImage(1);
    auto cleanUp = [&] {
        for (const std::string &f : {running, chip, next}) std::remove(f.c_str());
        rmdir(dir.c_str());
    };
    if (!WriteFile(running, old) || !WriteFile(next, NewImage(static_cast<int>(state.range(0))))) {
        state.SkipWithError("cannot write the image files");
        cleanUp();
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        std::ifstream in(running, std::ios::binary);
        std::ofstream(chip, std::ios::binary | std::ios::trunc) << in.rdbuf();
        const std::string programmer = "dummy:emulate=VARIABLE_SIZE,size=25165824,image=" + chip;
        const char *argv[] = {"flashrom", "-p", programmer.c_str(), "-w", next.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "flashrom", &actions, nullptr, const_cast<char **>(argv), environ) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            state.SkipWithError("flashrom not found");
            break;
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("flashrom failed");
        peak = usage.ru_maxrss;
    }
    state.counters["peak_MiB"] = double(peak) / 1024;
    cleanUp();
}

// The bytes the one-region pass must move: the capsule into the firmware in chunks, and
// the blocks it writes (the region, the two boot regions, the record region).
void BM_CopyFloor(benchmark::State &state) {
    const size_t bytes = sim::kCapsuleSize + kOneRegionSize + 0x60000 + 0x4000;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes, 0);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_FlashkitPass)->ArgsProduct({{kEverywhere, kOneRegion}, {0, 1}})->ArgNames({"one_region", "warm"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Flashrom)->Arg(kEverywhere)->Arg(kOneRegion)->ArgName("one_region")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
