// The real itembridge.dll, loaded by LoadLibraryA under Wine against our HWIO.dll and
// ITEMHOST.dll: registration, descriptor bytes, get/set codes, trace text, exports.
// Every test gets a fresh board and a freshly loaded plug-in (its caches and the lock
// state of one test never reach the next), with its waits on the board's clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "itembridge/framework/item.h"
#include "platform/winapi.h"
#include "sim/firmware/firmware_api.h"
#include "sim/sim_api.h"
#include "tests/catalogue/catalogue_text.h"
#include "tests/framework/identity_items.h"
#include "tests/framework/registered_items.h"
#include "tools/boardctl/win_debug.h"
#include "tools/itemhost/itemhost_api.h"

extern "C" PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL FreeLibrary(HMODULE module);

namespace {

using bktest::IdentityRow;
using bktest::kIdentity;
using bktest::kIdentityCount;

HMODULE gPlugin;
std::vector<std::string> gLoadTrace;

class WinePlugin : public ::testing::Test {
protected:
    void SetUp() override {
        if (gPlugin) FreeLibrary(gPlugin);
        gPlugin = nullptr;
        ASSERT_TRUE(Sim_ResetBoard());
        ASSERT_TRUE(Sim_SetTimerPeriod(1000));  // the waits below are pinned in whole ms
        ItemHost_Reset();
        boardctl::StartDebugCapture();
        boardctl::TakeDebugTexts();
        gPlugin = LoadLibraryA("itembridge.dll");
        gLoadTrace = boardctl::TakeDebugTexts();
        ASSERT_NE(gPlugin, nullptr) << "LoadLibraryA(itembridge.dll) failed";
    }
};

ITEM_DESCRIPTOR Describe(DWORD index) {
    HOST_ITEM h{};
    EXPECT_TRUE(ItemHost_Entry(index, &h));
    ITEM_DESCRIPTOR d{};
    h.describe(&d);
    return d;
}

HOST_ITEM Entry(DWORD index) {
    HOST_ITEM h{};
    EXPECT_TRUE(ItemHost_Entry(index, &h));
    return h;
}

TEST_F(WinePlugin, LoadsAndRegistersTheIdentityItemsFirst) {
    ASSERT_GE(ItemHost_Count(), kIdentityCount);
    for (DWORD i = 0; i < kIdentityCount; ++i) {
        EXPECT_EQ(Describe(i).id, kIdentity[i].id) << "registration " << i;
    }
}

TEST_F(WinePlugin, TraceOfCatalogueBuildingReachesTheDebuggerOutput) {
    ASSERT_GE(gLoadTrace.size(), 12u);
    for (size_t i = 0; i < kIdentityCount; ++i) {
        char a[64], b[64];
        std::snprintf(a, sizeof a, "to initialize item %08X\r\n", kIdentity[i].id);
        std::snprintf(b, sizeof b, "register item %08X\r\n", kIdentity[i].id);
        EXPECT_EQ(gLoadTrace[2 * i], a);
        EXPECT_EQ(gLoadTrace[2 * i + 1], b);
    }
    // Every registration has its two lines, and nothing else claims a registration.
    size_t registerLines = 0;
    for (const auto &l : gLoadTrace) registerLines += l.rfind("register item ", 0) == 0;
    EXPECT_EQ(registerLines, ItemHost_Count());
}

TEST_F(WinePlugin, DescriptorsAreFortyBytesAsTabled) {
    for (DWORD i = 0; i < kIdentityCount; ++i) {
        uint8_t buffer[44];
        std::memset(buffer, 0xCC, sizeof buffer);
        Entry(i).describe(buffer);
        const IdentityRow &r = kIdentity[i];
        const uint32_t words[10] = {r.id, 0, ITEM_FLAG_LOCKED, 0, 0, r.step, r.count, 0, 0, 0};
        for (int w = 0; w < 10; ++w) {
            uint32_t got;
            std::memcpy(&got, buffer + 4 * w, 4);
            if (w == 1) {
                const char *name = reinterpret_cast<const char *>(static_cast<uintptr_t>(got));
                if (r.name == nullptr) EXPECT_EQ(name, nullptr);
                else EXPECT_STREQ(name, r.name);
                continue;
            }
            EXPECT_EQ(got, words[w]) << std::hex << r.id << " word " << w;
        }
        for (int b = 40; b < 44; ++b) EXPECT_EQ(buffer[b], 0xCC);
    }
}

TEST_F(WinePlugin, GetAndSetCodes) {
    for (DWORD i = 0; i < kIdentityCount; ++i) {
        ITEM_STATUS st{};
        st.code = 0x77;
        Entry(i).get(&st);
        EXPECT_EQ(st.code, kIdentity[i].getCode) << i;
        EXPECT_EQ(st.value, kIdentity[i].getValue) << i;
        ITEM_STATUS s{};
        s.request = REQ_STORE;
        Entry(i).set(&s);
        EXPECT_EQ(s.code, STS_NOT_IMPLEMENTED) << i;
    }
}

TEST_F(WinePlugin, InertExportsAreUndecoratedAndDoNothing) {
    typedef void(PLATFORM_STDCALL * MainFn)(DWORD, DWORD, DWORD, DWORD);
    DWORD before = ItemHost_Count();
    Sim_ClearCallLog();
    for (const char *name : {"main", "mainA", "mainW"}) {
        MainFn fn = reinterpret_cast<MainFn>(GetProcAddress(gPlugin, name));
        ASSERT_NE(fn, nullptr) << name;
        fn(1, 2, 3, 4);
    }
    EXPECT_EQ(ItemHost_Count(), before);
    EXPECT_EQ(Sim_CallLog(nullptr, 0), 0u) << "the exports touched hardware";
    EXPECT_TRUE(boardctl::TakeDebugTexts().empty());
}

// Registration index of an item; an item that is not registered fails the test (its -1
// would otherwise pass every "comes before" check).
int IndexOf(uint32_t id) {
    for (DWORD i = 0; i < ItemHost_Count(); ++i) {
        if (Describe(i).id == id) return static_cast<int>(i);
    }
    ADD_FAILURE() << std::hex << "item 0x" << id << " is not registered";
    return -1;
}

// Registered identifiers of the given groups, in registration order.
std::vector<uint32_t> RegisteredOf(std::initializer_list<uint32_t> groups) {
    std::vector<uint32_t> ids;
    for (const bktest::Registration &r : bktest::Registrations())
        for (uint32_t g : groups)
            if (r.descriptor.id >> 24 == g) ids.push_back(r.descriptor.id);
    return ids;
}

TEST_F(WinePlugin, BootAndLightingGroupsFollowInChainOrder) {
    EXPECT_EQ(RegisteredOf({0x00, 0x03, 0x10, 0x13}),
              (std::vector<uint32_t>{0x000600A0, 0x00060001, 0x00060008, 0x00060009, 0x00070005, 0x0006000C,
                                     // CPU ratios
                                     0x030600A0, 0x03010011, 0x03010060, 0x030600F0, 0x030600F5, 0x030600F9,
                                     0x03060013, 0x03060015, 0x030600FD, 0x03060F0A,
                                     // CPU voltages (core-voltage mode 0: the adaptive core voltage)
                                     0x030D0012, 0x030D0022, 0x030D0023, 0x03020015, 0x03020034, 0x03020035,
                                     0x03020036, 0x03020037, 0x03020038, 0x03020039, 0x03020061,
                                     0x100600A0, 0x10070002, 0x10080003, 0x10080004, 0x13060040, 0x13060044}));
    ITEM_DESCRIPTOR fastBoot = bktest::RegisteredDescriptor(0x10080003);
    ASSERT_NE(fastBoot.name, nullptr);
    EXPECT_STREQ(fastBoot.name, "Fast Boot");
    ASSERT_NE(fastBoot.optionNames, nullptr);
    EXPECT_STREQ(fastBoot.optionNames[1], "Auto");
}

TEST_F(WinePlugin, FanSensorAndWatchdogGroupsFollowInChainOrder) {
    const std::vector<uint32_t> fans = {0x040600A0, 0x04070010, 0x04070070, 0x04070060, 0x04070050, 0x04070040,
                                        0x04070030, 0x04060018, 0x04070078, 0x04070068, 0x04070058, 0x04070048,
                                        0x04070038, 0x040D001D, 0x040D007D, 0x040D006D, 0x040D005D, 0x040D004D,
                                        0x040D002B, 0x0406002C};
    const std::vector<uint32_t> sensors = {0x060600A0, 0x06030012, 0x06030015, 0x06030014, 0x06030038,
                                           0x06040013, 0x06040023, 0x06040073, 0x06040083, 0x06040093,
                                           0x060400C3, 0x060400B3, 0x06020011, 0x06020064, 0x06020074};
    std::vector<uint32_t> expected = fans;
    expected.insert(expected.end(), sensors.begin(), sensors.end());
    expected.insert(expected.end(), {0x110600A0, 0x11060007});
    EXPECT_EQ(RegisteredOf({0x04, 0x06, 0x11}), expected);
    // Between the identity items and the boot group; the watchdog between boot and lighting.
    EXPECT_LT(IndexOf(0x0006000C), IndexOf(0x040600A0));
    EXPECT_LT(IndexOf(0x06020074), IndexOf(0x100600A0));
    EXPECT_LT(IndexOf(0x10080004), IndexOf(0x110600A0));
    EXPECT_LT(IndexOf(0x11060007), IndexOf(0x13060040));
    EXPECT_STREQ(bktest::RegisteredDescriptor(0x040D002B).name, "KELVO Multi Source Switch");
}

std::string CallLog() {
    DWORD n = Sim_CallLog(nullptr, 0);
    std::string text(n + 1, '\0');
    Sim_CallLog(text.data(), n + 1);
    text.resize(n);
    return text;
}

TEST_F(WinePlugin, SetupItemsReadThroughTheMailboxAndCache) {
    ASSERT_TRUE(Sim_SetVariableField("Setup", 0x0001, 1, 1));
    Sim_ClearCallLog();
    HOST_ITEM h = bktest::RegisteredItem(0x10080003);
    ITEM_STATUS st{};
    h.get(&st);
    EXPECT_EQ(st.code, STS_SUCCESS);
    EXPECT_EQ(st.value, 1u);
    EXPECT_NE(CallLog().find("SetPortVal(port=0xB2, value=0x90, size=1) -> 1"), std::string::npos) << CallLog();
    EXPECT_EQ(Sim_OpenMappings(), 0u);

    // Later gets answer from the cache, whatever happens to the variable meanwhile.
    ASSERT_TRUE(Sim_SetVariableField("Setup", 0x0001, 1, 0));
    Sim_ClearCallLog();
    h.get(&st);
    EXPECT_EQ(st.value, 1u);
    EXPECT_EQ(CallLog(), "") << "a cached get touched the hardware";

    // A value equal to the descriptor's default is marked.
    HOST_ITEM g3 = bktest::RegisteredItem(0x10080004);
    g3.get(&st);
    EXPECT_EQ(st.code, STS_SUCCESS | STS_IS_DEFAULT);
    EXPECT_EQ(st.value, 0u);
    ITEM_STATUS s{};
    s.value = 1;
    s.request = 0;
    g3.set(&s);
    EXPECT_EQ(s.code, STS_SUCCESS);
    DWORD stored = 0xFF;
    ASSERT_TRUE(Sim_GetVariableField("Setup", 0x0CD6, 1, &stored));
    EXPECT_EQ(stored, 0u) << "a set without REQ_STORE wrote the variable";
    s.request = REQ_STORE;
    g3.set(&s);
    ASSERT_TRUE(Sim_GetVariableField("Setup", 0x0CD6, 1, &stored));
    EXPECT_EQ(stored, 1u);
    g3.get(&st);
    EXPECT_EQ(st.code, STS_SUCCESS);
    EXPECT_EQ(st.value, 1u);
}

TEST_F(WinePlugin, LightingSetGoesThroughTheLockAndTheMailbox) {
    HOST_ITEM led = bktest::RegisteredItem(0x13060040);
    DWORD stored = 0xFF;
    ASSERT_TRUE(Sim_GetVariableField("SetupLedData", 3, 1, &stored));
    EXPECT_EQ(stored, 2u) << "board default: on, second flag clear";
    ITEM_STATUS st{};
    led.get(&st);
    EXPECT_EQ(st.code, STS_SUCCESS);
    EXPECT_EQ(st.value, 1u);

    Sim_ClearCallLog();
    ITEM_STATUS s{};
    s.value = 0;
    led.set(&s);
    EXPECT_EQ(s.code, STS_SUCCESS);
    ASSERT_TRUE(Sim_GetVariableField("SetupLedData", 3, 1, &stored));
    EXPECT_EQ(stored, 1u) << "off with the second flag clear is state 1";
    EXPECT_EQ(Sim_GlobalLockWord(), 0u) << "the lock is released";
    std::string log = CallLog();
    size_t lockRead = log.find("GetPortVal(port=0x1800");
    size_t smi = log.find("SetPortVal(port=0xB2, value=0x90, size=1) -> 1");
    EXPECT_NE(lockRead, std::string::npos) << log;
    EXPECT_NE(smi, std::string::npos) << log;
    EXPECT_LT(lockRead, smi) << "GBL_EN is checked before the mailbox is used";
    EXPECT_EQ(Sim_OpenMappings(), 0u);
    led.get(&st);
    EXPECT_EQ(st.value, 0u);
}

// The ratio registers through the simulated HWIO.dll itself.
uint64_t ReadMsr(DWORD index) {
    typedef BOOL(PLATFORM_STDCALL * ReadMsrFn)(DWORD, BYTE *);
    static ReadMsrFn read =
        reinterpret_cast<ReadMsrFn>(GetProcAddress(LoadLibraryA("HWIO.dll"), "HWIO_ReadMSR"));
    BYTE b[8] = {};
    if (read == nullptr) {
        ADD_FAILURE() << "HWIO_ReadMSR not found";
        return 0;
    }
    EXPECT_TRUE(read(index, b));
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

ITEM_STATUS SetById(uint32_t id, uint32_t value, uint32_t request) {
    ITEM_STATUS s{};
    s.value = value;
    s.request = request;
    bktest::RegisteredItem(id).set(&s);
    return s;
}

// One staging round: select a core, stage its ratio, select all cores, commit.
TEST_F(WinePlugin, PerformanceCoreRatioStagedAndCommittedWithAllCores) {
    const uint32_t select = 0x030600F0, ratio = 0x03060013;
    ITEM_DESCRIPTOR d = bktest::RegisteredDescriptor(ratio);
    EXPECT_EQ(d.minValue, 36u) << "the maximum non-turbo ratio of the board's processor";
    const uint64_t before = ReadMsr(0x1AD);
    EXPECT_EQ(SetById(select, 3, 0).code, STS_SUCCESS);
    EXPECT_EQ(SetById(ratio, 14, REQ_APPLY).code, STS_SUCCESS);  // core 3: ratio 50
    EXPECT_EQ(ReadMsr(0x1AD), before) << "staging writes nothing";
    EXPECT_EQ(SetById(select, 255, 0).code, STS_SUCCESS);
    EXPECT_EQ(SetById(ratio, 0, REQ_APPLY).code, STS_SUCCESS);
    EXPECT_EQ(ReadMsr(0x1AD), (before & ~0xFF000000ull) | 50ull << 24);
    ITEM_STATUS st{};
    EXPECT_EQ(SetById(select, 3, 0).code, STS_SUCCESS);
    bktest::RegisteredItem(ratio).get(&st);
    EXPECT_EQ(st.code, STS_SUCCESS);
    EXPECT_EQ(st.value, 14u);
    EXPECT_EQ(Sim_OpenMappings(), 0u);
}

// A mailbox command waits on the board's clock: two polls and the 10 ms settle at least.
TEST_F(WinePlugin, GraphicsRatioReadWaitsOnTheVirtualClock) {
    const DWORD start = Sim_ClockNow();
    ITEM_STATUS st{};
    bktest::RegisteredItem(0x03010060).get(&st);
    EXPECT_EQ(st.code, STS_SUCCESS);
    EXPECT_EQ(st.value, 21u) << "the firmware's default ratio 22";
    EXPECT_GE(Sim_ClockNow() - start, 12u);
}

// The lock waits run on the board's clock: a lock held for 2 s is released during the
// wait, one held for good costs the whole budget, 3000 ms (the attempts 1 ms apart and
// the tick reads between them end it within a millisecond of it). (The case holding it
// for good comes last: the lock stays owned.)
TEST_F(WinePlugin, LightingSetsWaitForTheLockInVirtualTime) {
    constexpr DWORD kUnchanged = 0xFFFFFFFF;
    struct Case {
        const char *name;
        uint32_t id;
        DWORD offset, holdMs;
        int32_t code;
        DWORD minMs, maxMs;
        DWORD stored;  // kUnchanged: what was there before
    } cases[] = {
        {"held for 2 s", 0x13060040, 3, 2000, STS_SUCCESS, 2000, 2999, 1},  // off, second flag clear
        {"held for good", 0x13060044, 4, 0xFFFFFFFF, STS_NO_ANSWER, 3000, 3001, kUnchanged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HOST_ITEM led = bktest::RegisteredItem(c.id);
        DWORD before = 0;
        ASSERT_TRUE(Sim_GetVariableField("SetupLedData", c.offset, 1, &before));
        ASSERT_TRUE(Sim_GlobalLockHold(c.holdMs));
        boardctl::TakeDebugTexts();
        const DWORD start = Sim_ClockNow();
        ITEM_STATUS s{};
        s.value = 0;
        led.set(&s);
        EXPECT_EQ(s.code, c.code);
        EXPECT_GE(Sim_ClockNow() - start, c.minMs);
        EXPECT_LE(Sim_ClockNow() - start, c.maxMs);
        DWORD after = 0;
        ASSERT_TRUE(Sim_GetVariableField("SetupLedData", c.offset, 1, &after));
        EXPECT_EQ(after, c.stored == kUnchanged ? before : c.stored);
        std::vector<std::string> trace = boardctl::TakeDebugTexts();
        if (c.code == STS_SUCCESS) {
            EXPECT_EQ(Sim_GlobalLockWord(), 0u) << "the lock is released";
        } else {
            ASSERT_FALSE(trace.empty());
            EXPECT_EQ(trace.back(), "item 13060044 gave no answer\r\n");
        }
    }
}

TEST_F(WinePlugin, NullRecordsAreIgnored) {
    const DWORD registered = ItemHost_Count();
    Sim_ClearCallLog();
    boardctl::TakeDebugTexts();
    for (DWORD i = 0; i < registered; ++i) {
        HOST_ITEM h = Entry(i);
        h.describe(nullptr);
        h.get(nullptr);
        h.set(nullptr);
    }
    EXPECT_EQ(ItemHost_Count(), registered);
    EXPECT_EQ(CallLog(), "") << "a null record reached the hardware";
    EXPECT_EQ(Sim_OpenMappings(), 0u);
    // The items still answer as before.
    ITEM_STATUS st{};
    Entry(1).get(&st);
    EXPECT_EQ(st.code, kIdentity[1].getCode);
    EXPECT_EQ(st.value, kIdentity[1].getValue);
}

// The real plug-in builds the same catalogue as the native build: its trace of process
// attach and its registrations are the reviewed golden file's.
TEST_F(WinePlugin, WholeCatalogueMatchesTheGoldenFile) {
    const auto golden = bktest::GoldenSections(BK_GOLDEN_FILE);
    ASSERT_EQ(golden.count(bktest::kTraceSection), 1u) << "golden file " << BK_GOLDEN_FILE << " not read";
    EXPECT_EQ(bktest::TraceText(gLoadTrace), golden.at(bktest::kTraceSection));
    std::string registered;
    for (DWORD i = 0; i < ItemHost_Count(); ++i) registered += bktest::DescriptorText(Describe(i));
    EXPECT_EQ(registered, golden.at(bktest::kRegisteredSection));
}

}  // namespace

// A board voltage goes over the SMBus and an adaptive voltage answers its field list.
TEST_F(WinePlugin, VoltagesThroughTheSmbusAndTheMailbox) {
    constexpr uint32_t kDram = 0x03020015;
    EXPECT_EQ(SetById(kDram, 45, REQ_APPLY).code, STS_SUCCESS);
    ITEM_STATUS st{};
    bktest::RegisteredItem(kDram).get(&st);
    EXPECT_EQ(st.code, STS_SUCCESS);
    EXPECT_EQ(st.value, 45u) << "five steps above the default, read back from the regulator";

    uint32_t list[22] = {};
    ITEM_STATUS l{};
    l.bufferSize = sizeof list;
    l.buffer = list;
    bktest::RegisteredItem(0x030D0012).get(&l);
    EXPECT_EQ(l.code, STS_SUCCESS);
    EXPECT_EQ(l.bufferSize, 88u);
    EXPECT_EQ(list[6], 1999u);
    EXPECT_EQ(list[13], 1671u);
    EXPECT_EQ(list[21], 0xFFFFFFFFu);
    EXPECT_EQ(Sim_OpenMappings(), 0u);
}

namespace {

// One Super I/O register as the board's state text shows it (the chip's register files,
// one hex string of 256 bytes per logical device); -1 when the text has no such entry.
int SioRegister(uint8_t ldn, uint8_t reg) {
    DWORD n = Sim_StateText(nullptr, 0);
    std::string text(n + 1, '\0');
    Sim_StateText(text.data(), n + 1);
    size_t at = text.find("\"devices\"", text.find("\"super-io\""));
    for (int i = 0; at != std::string::npos && i <= ldn; ++i) at = text.find('"', text.find('"', at + 1) + 1);
    if (at == std::string::npos || at + 1 + 2 * reg + 2 > text.size()) return -1;
    return std::stoi(text.substr(at + 1 + 2 * reg, 2), nullptr, 16);
}

// The low-speed switch bit of the CPU fan marks the chip: the board's reset clears it.
void SetCpuLowSpeedSwitch() {
    uint8_t request[2] = {1, 0};
    ITEM_STATUS s{};
    s.buffer = reinterpret_cast<uint32_t *>(request);
    s.bufferSize = 2;
    bktest::RegisteredItem(0x040D001D).set(&s);
    ASSERT_EQ(s.code, STS_SUCCESS);
    ASSERT_EQ(SioRegister(0x0D, 0xE1), 0x02);
}

}  // namespace

// The watchdog counts on the board's clock: armed with 3 it resets the board after three
// virtual seconds; disarmed it leaves the board running.
TEST_F(WinePlugin, WatchdogResetsTheBoardOnTheVirtualClock) {
    constexpr uint32_t kWatchdog = 0x11060007;
    SetCpuLowSpeedSwitch();
    ASSERT_EQ(SetById(kWatchdog, 3, 0).code, STS_SUCCESS);
    EXPECT_EQ(SioRegister(0x08, 0xF9), 3);
    EXPECT_EQ(SioRegister(0x08, 0x30), 0x92) << "GPIO groups 0 and 1 stay active";
    Sim_Sleep(2990);
    EXPECT_EQ(SioRegister(0x08, 0xF9), 1);
    EXPECT_EQ(SioRegister(0x0D, 0xE1), 0x02) << "reset too early";
    Sim_Sleep(20);
    EXPECT_EQ(SioRegister(0x0D, 0xE1), 0x00) << "no reset";
    EXPECT_EQ(SioRegister(0x0D, 0xF0), 0x41) << "the chip powered on again";

    SetCpuLowSpeedSwitch();
    ASSERT_EQ(SetById(kWatchdog, 2, 0).code, STS_SUCCESS);
    Sim_Sleep(1000);
    ASSERT_EQ(SetById(kWatchdog, 0, 0).code, STS_SUCCESS);
    Sim_Sleep(60000);
    EXPECT_EQ(SioRegister(0x0D, 0xE1), 0x02) << "a disarmed watchdog reset the board";
    EXPECT_EQ(SioRegister(0x08, 0xF9), 0);
}
