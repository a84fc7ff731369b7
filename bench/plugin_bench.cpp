// Catalogue building and one get and set of each kind of item on the simulated board.
// Each benchmark reports, per operation, the HWIO calls, port accesses, mappings and SMIs
// and the virtual milliseconds waited (from one run with the call log on), the counts
// the operation should make where they are fixed, and the CPU time of the timed runs
// (call log off; the simulated hardware's own work is included, so this is an upper
// bound on the library's).
#include <benchmark/benchmark.h>

#include <functional>

#include "bench/op_counts.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/module/entry.h"
#include "sim/standard_board.h"
#include "tools/itemhost/itemhost_api.h"

namespace {

sim::Board &TheBoard() {
    static sim::Board *board = [] {
        auto *b = new sim::Board;
        sim::BuildStandardBoard(*b, sim::BoardProfile{});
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

// Runs op once counted, then timed with the call log off.
void Run(benchmark::State &state, const std::function<void()> &op, const Expect &e = {}) {
    sim::Board &board = TheBoard();
    Report(state, bkbench::Measure(board, op), e);
    board.setLogging(false);
    for (auto _ : state) op();
    board.setLogging(true);
}

void BM_BuildCatalogue(benchmark::State &state) {
    sim::Board &board = TheBoard();
    Report(state, bkbench::Measure(board, LoadPlugin), {});
    board.setLogging(false);
    for (auto _ : state) {
        state.PauseTiming();
        ItemBridgeResetForTests();
        ItemHost_Reset();
        board.clearDebugOutput();
        state.ResumeTiming();
        ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr);
    }
    board.setLogging(true);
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
BENCHMARK_CAPTURE(HostGet, C_OC_MODE_ITEM, 0x09080000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, C_TURBO_PROFILE, 0x0B060024, 1, REQ_STORE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_POWER_SAVE_C_STATE, 0x0B060055)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, C_POWER_SAVE_C_STATE, 0x0B060055, 1, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, C_VRM_OPTION_ITEM, 0x0E080020)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, C_VRM_OPTION_ITEM, 0x0E080021, 3, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostSet, C_VRM_FREQUENCY_ITEM, 0x0E010025, 4, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HostGet, watchdog, 0x11060007)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
