// Catalogue building and one get and set of each kind of item on the simulated board.
// Each benchmark reports, per operation, the HWIO calls, port accesses, mappings and SMIs
// and the virtual milliseconds waited (from one run with the call log on), the counts
// the operation should make where they are fixed, and the CPU time of the timed runs
// (call log off), and of that the library's own share: own_us, the time outside the
// plug-in (the simulated board and the host, outside_us) taken away.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "bench/op_counts.h"
#include "bench/outside_time.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/module/entry.h"
#include "sim/standard_board.h"
#include "tools/itemhost/itemhost_api.h"

namespace {

sim::Board &TheBoard() {
    static sim::Board *board = [] {
        auto *b = new sim::Board;
        // The waits of the table are on a 1 ms host timer: whole milliseconds that do not
        // hang on where a 15.6 ms timer period falls.
        sim::BoardProfile profile;
        profile.sleepGranularityMs = 1;
        sim::BuildStandardBoard(*b, profile);
        sim::SetCurrentBoard(b);
        return b;
    }();
    return *board;
}

void LoadPlugin() {
    ItemBridgeResetForTests();
    ItemHost_Reset();
    ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr);
}

HOST_ITEM Host(uint32_t id) {
    for (DWORD i = 0; i < ItemHost_Count(); ++i) {
        HOST_ITEM h{};
        ITEM_DESCRIPTOR d{};
        ItemHost_Entry(i, &h);
        h.describe(&d);
        if (d.id == id) return h;
    }
    return HOST_ITEM{};
}

// Expected counts; -1 where the operation has no fixed count.
struct Expect {
    int64_t ports = -1, maps = -1, smis = -1;
};

void Report(benchmark::State &state, const bkbench::OpCounts &c, const Expect &e) {
    state.counters["hwio"] = static_cast<double>(c.hwio);
    state.counters["ports"] = static_cast<double>(c.ports);
    state.counters["maps"] = static_cast<double>(c.maps);
    state.counters["smis"] = static_cast<double>(c.smis);
    state.counters["wait_ms"] = static_cast<double>(c.waitMs);
    if (e.ports >= 0) state.counters["ports_exp"] = static_cast<double>(e.ports);
    if (e.maps >= 0) state.counters["maps_exp"] = static_cast<double>(e.maps);
    if (e.smis >= 0) state.counters["smis_exp"] = static_cast<double>(e.smis);
}

// The library's own time per run of op and the time it spent outside (microseconds),
// from runs timed with the outside calls timed apart; prepare runs untimed before each.
void ReportOwnTime(benchmark::State &state, const std::function<void()> &op,
                   const std::function<void()> &prepare = {}) {
    constexpr int kRuns = 200;
    uint64_t totalNs = 0;
    bkbench::ClearOutsideTime();
    for (int i = 0; i < kRuns; ++i) {
        if (prepare) prepare();
        bkbench::SetOutsideTiming(true);
        const auto start = std::chrono::steady_clock::now();
        op();
        totalNs += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        bkbench::SetOutsideTiming(false);
    }
    static const double clockRead = bkbench::ClockReadNanoseconds();
    const double outside = static_cast<double>(bkbench::OutsideNanoseconds());
    const double timing = clockRead * static_cast<double>(bkbench::OutsideCalls());
    state.counters["own_us"] = std::max(0.0, static_cast<double>(totalNs) - outside - timing) / kRuns / 1000;
    state.counters["outside_us"] = outside / kRuns / 1000;
}

// Runs op once counted, then timed with the call log off.
void Run(benchmark::State &state, const std::function<void()> &op, const Expect &e = {}) {
    sim::Board &board = TheBoard();
    Report(state, bkbench::Measure(board, op), e);
    board.SetLogging(false);
    uint32_t runs = 0;
    for (auto _ : state) {
        op();
        if (++runs % 256 == 0) {  // the board keeps the trace lines: millions of runs would fill memory
            state.PauseTiming();
            board.ClearDebugOutput();
            state.ResumeTiming();
        }
    }
    ReportOwnTime(state, op);
    board.ClearDebugOutput();
    board.SetLogging(true);
}

void BM_BuildCatalogue(benchmark::State &state) {
    sim::Board &board = TheBoard();
    Report(state, bkbench::Measure(board, LoadPlugin), {});
    board.SetLogging(false);
    for (auto _ : state) {
        state.PauseTiming();
        ItemBridgeResetForTests();
        ItemHost_Reset();
        board.ClearDebugOutput();
        state.ResumeTiming();
        ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr);
    }
    ReportOwnTime(
        state, [] { ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr); },
        [&board] {
            ItemBridgeResetForTests();
            ItemHost_Reset();
            board.ClearDebugOutput();
        });
    board.SetLogging(true);
    state.counters["registered"] = static_cast<double>(ItemHost_Count());
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMicrosecond);

// A variable item's uncached read and its write.
void BM_VariableGet(benchmark::State &state) {
    LoadPlugin();
    auto *item = static_cast<C_VALUE_ITEM *>(ItemTable::Find(0x10080003));
    Run(state, [item] { uint32_t v = 0; item->ReadValue(&v); }, {1, 2, 1});
}
BENCHMARK(BM_VariableGet)->Unit(benchmark::kMicrosecond);

void BM_VariableSet(benchmark::State &state) {
    LoadPlugin();
    const HOST_ITEM h = Host(0x10080003);
    Run(state, [h] { ITEM_STATUS s{}; s.request = REQ_STORE; h.set(&s); }, {1, 1, 1});
}
BENCHMARK(BM_VariableSet)->Unit(benchmark::kMicrosecond);

// Items through the host's entry points: a get and a set each.
void HostGet(benchmark::State &state, uint32_t id) {
    LoadPlugin();
    const HOST_ITEM h = Host(id);
    Run(state, [h] { ITEM_STATUS s{}; h.get(&s); });
}
void HostSet(benchmark::State &state, uint32_t id, uint32_t value, uint32_t request) {
    LoadPlugin();
    const HOST_ITEM h = Host(id);
    Run(state, [h, value, request] { ITEM_STATUS s{}; s.value = value; s.request = request; h.set(&s); });
}

BENCHMARK_CAPTURE(HostGet, lighting_C_LED_ITEM, 0x13060040)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, lighting_C_LED_ITEM, 0x13060040, 1, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, ratio_C_TURBO_RATIO_ITEM, 0x03060013)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, cache_C_RING_RATIO_ITEM, 0x030600FD)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, voltage_DRAM, 0x03020015)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, voltage_DRAM, 0x03020015, 40, REQ_APPLY)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, fan_mode, 0x04070010)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, sensor_CPU_temperature, 0x06030012)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, sensor_CPU_fan, 0x06040013)->Unit(benchmark::kMicrosecond);
// Items through the host's entry points whose hardware calls are fixed.
void HostGetExpect(benchmark::State &state, uint32_t id, Expect e) {
    LoadPlugin();
    const HOST_ITEM h = Host(id);
    Run(state, [h] { ITEM_STATUS s{}; h.get(&s); }, e);
}
void HostSetExpect(benchmark::State &state, uint32_t id, uint32_t value, uint32_t request, Expect e) {
    LoadPlugin();
    const HOST_ITEM h = Host(id);
    Run(state, [h, value, request] { ITEM_STATUS s{}; s.value = value; s.request = request; h.set(&s); }, e);
}

BENCHMARK_CAPTURE(HostGet, C_OC_MODE_ITEM, 0x09080000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSetExpect, C_OC_MODE_ITEM, 0x09080000, 1, REQ_STORE, Expect{1, 1, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_CUSTOM_RATIO_ITEM, 0x09060001)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSetExpect, C_CUSTOM_RATIO_ITEM_0xFF, 0x09060001, 0xFF, REQ_STORE, Expect{0, 0, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGetExpect, C_SYSTEM_PERFORMANCE_ITEM, 0x0B060001, Expect{0, 0, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSetExpect, C_SYSTEM_PERFORMANCE_ITEM, 0x0B060001, 5, 0, Expect{0, 0, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGetExpect, C_TURBO_PROFILE, 0x0B060024, Expect{0, 0, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSetExpect, C_TURBO_PROFILE, 0x0B060024, 1, REQ_STORE, Expect{2, 2, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_POWER_SAVE_C_STATE, 0x0B060055)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSetExpect, C_POWER_SAVE_C_STATE, 0x0B060055, 1, 0, Expect{16, 16, 16})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSetExpect, C_POWER_SAVE_C_STATE_off, 0x0B060055, 0, 0, Expect{15, 15, 15})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_VRM_OPTION_ITEM, 0x0E080020)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, C_VRM_OPTION_ITEM, 0x0E080021, 3, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSetExpect, C_VRM_OPTION_ITEM_no_hardware_step, 0x0E080026, 3, 0, Expect{0, 0, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSetExpect, C_VRM_OPTION_ITEM_frequency_mode, 0x0E070022, 1, 0, Expect{0, 0, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_VRM_FREQUENCY_ITEM, 0x0E010025)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, C_VRM_FREQUENCY_ITEM, 0x0E010025, 4, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, watchdog, 0x11060007)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, watchdog_disarm, 0x11060007, 0, REQ_APPLY)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGetExpect, C_FIXED_ITEM, 0x0E0600A0, Expect{0, 0, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, C_CORE_SELECT_ITEM, 0x030600F0, 1, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_AVX_OFFSET_ITEM, 0x03060F0A)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_OCMR_ITEM_BCLK, 0x03010011)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, voltage_rail_CPU_input, 0x03020034)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, C_FAN_SETUP_ITEM, 0x04070010, 0, REQ_STORE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_FAN_MODE_DETECT_ITEM, 0x04070078)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_FAN_LOW_SPEED_ITEM, 0x040D001D)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_GPU_TEMPERATURE_ITEM, 0x0406002C)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_VOLTAGE_SENSOR_ITEM, 0x06020011)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, C_ENTER_BIOS_SETTING_ITEM, 0x10070002, 0, 0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
