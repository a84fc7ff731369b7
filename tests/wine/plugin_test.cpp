// The real itembridge.dll, loaded by LoadLibraryA under Wine against our HWIO.dll and
// ITEMHOST.dll: registration, descriptor bytes, get/set codes, trace text, exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "itembridge/framework/item.h"
#include "platform/winapi.h"
#include "sim/firmware/firmware_api.h"
#include "sim/sim_api.h"
#include "tools/boardctl/win_debug.h"
#include "tools/itemhost/itemhost_api.h"

namespace {

HMODULE g_plugin;
std::vector<std::string> g_loadTrace;

class PluginEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        boardctl::StartDebugCapture();
        g_plugin = LoadLibraryA("itembridge.dll");
        g_loadTrace = boardctl::TakeDebugTexts();
    }
};
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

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

struct IdentityRow {
    uint32_t id;
    const char *name;
    uint32_t step, count, value;
};
const IdentityRow kIdentity[] = {
    {0x000600A0, nullptr, 0, 0, 0},
    {0x00060001, "Item flag", 0, 0, 0x40},
    {0x00060008, "Item capability", 0, 0, 0},
    {0x00060009, "Item control", 0, 0, 0},
    {0x00070005, "New CPU Installed", 1, 2, 0},
    {0x0006000C, nullptr, 0, 0, 0},
};

TEST(WinePlugin, LoadsAndRegistersTheIdentityItemsFirst) {
    ASSERT_NE(g_plugin, nullptr) << "LoadLibraryA(itembridge.dll) failed";
    ASSERT_GE(ItemHost_Count(), 6u);
    for (DWORD i = 0; i < 6; ++i) {
        EXPECT_EQ(Describe(i).id, kIdentity[i].id) << "registration " << i;
    }
}

TEST(WinePlugin, TraceOfCatalogueBuildingReachesTheDebuggerOutput) {
    ASSERT_GE(g_loadTrace.size(), 12u);
    for (size_t i = 0; i < 6; ++i) {
        char a[64], b[64];
        std::snprintf(a, sizeof a, "to initialize item %08X\r\n", kIdentity[i].id);
        std::snprintf(b, sizeof b, "register item %08X\r\n", kIdentity[i].id);
        EXPECT_EQ(g_loadTrace[2 * i], a);
        EXPECT_EQ(g_loadTrace[2 * i + 1], b);
    }
    // Every registration has its two lines, and nothing else claims a registration.
    size_t registerLines = 0;
    for (const auto &l : g_loadTrace) registerLines += l.rfind("register item ", 0) == 0;
    EXPECT_EQ(registerLines, ItemHost_Count());
}

TEST(WinePlugin, DescriptorsAreFortyBytesAsTabled) {
    for (DWORD i = 0; i < 6; ++i) {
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

TEST(WinePlugin, GetAndSetCodes) {
    for (DWORD i = 0; i < 6; ++i) {
        ITEM_STATUS st{};
        st.code = 0x77;
        Entry(i).get(&st);
        EXPECT_EQ(st.code, STS_SUCCESS) << i;
        EXPECT_EQ(st.value, kIdentity[i].value) << i;
        ITEM_STATUS s{};
        s.request = REQ_STORE;
        Entry(i).set(&s);
        EXPECT_EQ(s.code, STS_NOT_IMPLEMENTED) << i;
    }
}

TEST(WinePlugin, InertExportsAreUndecoratedAndDoNothing) {
    typedef void(IB_STDCALL * MainFn)(DWORD, DWORD, DWORD, DWORD);
    DWORD before = ItemHost_Count();
    Sim_ClearCallLog();
    for (const char *name : {"main", "mainA", "mainW"}) {
        MainFn fn = reinterpret_cast<MainFn>(GetProcAddress(g_plugin, name));
        ASSERT_NE(fn, nullptr) << name;
        fn(1, 2, 3, 4);
    }
    EXPECT_EQ(ItemHost_Count(), before);
    EXPECT_EQ(Sim_CallLog(nullptr, 0), 0u) << "the exports touched hardware";
    EXPECT_TRUE(boardctl::TakeDebugTexts().empty());
}

// Registration index of an item, or -1.
int IndexOf(uint32_t id) {
    for (DWORD i = 0; i < ItemHost_Count(); ++i) {
        if (Describe(i).id == id) return static_cast<int>(i);
    }
    return -1;
}

TEST(WinePlugin, BootAndLightingGroupsFollowInChainOrder) {
    const uint32_t expected[] = {0x000600A0, 0x00060001, 0x00060008, 0x00060009, 0x00070005, 0x0006000C,
                                 // CPU ratios
                                 0x030600A0, 0x03010011, 0x03010060, 0x030600F0, 0x030600F5, 0x030600F9,
                                 0x03060013, 0x03060015, 0x030600FD, 0x03060F0A,
                                 0x100600A0, 0x10070002, 0x10080003, 0x10080004, 0x13060040, 0x13060044};
    ASSERT_EQ(ItemHost_Count(), sizeof expected / sizeof expected[0]);
    for (DWORD i = 0; i < ItemHost_Count(); ++i) EXPECT_EQ(Describe(i).id, expected[i]) << "registration " << i;
    ITEM_DESCRIPTOR fastBoot = Describe(static_cast<DWORD>(IndexOf(0x10080003)));
    ASSERT_NE(fastBoot.name, nullptr);
    EXPECT_STREQ(fastBoot.name, "Fast Boot");
    ASSERT_NE(fastBoot.optionNames, nullptr);
    EXPECT_STREQ(fastBoot.optionNames[1], "Auto");
}

std::string CallLog() {
    DWORD n = Sim_CallLog(nullptr, 0);
    std::string text(n + 1, '\0');
    Sim_CallLog(text.data(), n + 1);
    text.resize(n);
    return text;
}

TEST(WinePlugin, SetupItemsReadThroughTheMailboxAndCache) {
    ASSERT_TRUE(Sim_SetVariableField("Setup", 0x0001, 1, 1));
    Sim_ClearCallLog();
    HOST_ITEM h = Entry(static_cast<DWORD>(IndexOf(0x10080003)));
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
    HOST_ITEM g3 = Entry(static_cast<DWORD>(IndexOf(0x10080004)));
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

TEST(WinePlugin, LightingSetGoesThroughTheLockAndTheMailbox) {
    HOST_ITEM led = Entry(static_cast<DWORD>(IndexOf(0x13060040)));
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
    typedef BOOL(IB_STDCALL * ReadMsrFn)(DWORD, BYTE *);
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
    Entry(static_cast<DWORD>(IndexOf(id))).set(&s);
    return s;
}

TEST(WinePlugin, PerformanceCoreRatioStagedAndCommittedWithAllCores) {
    const uint32_t select = 0x030600F0, ratio = 0x03060013;
    ITEM_DESCRIPTOR d = Describe(static_cast<DWORD>(IndexOf(ratio)));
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
    Entry(static_cast<DWORD>(IndexOf(ratio))).get(&st);
    EXPECT_EQ(st.code, STS_SUCCESS);
    EXPECT_EQ(st.value, 14u);
    EXPECT_EQ(Sim_OpenMappings(), 0u);
}

// Runs last: the other party keeps the lock for good.
TEST(WinePlugin, ZLightingSetWithoutTheLockGivesNoAnswer) {
    HOST_ITEM led = Entry(static_cast<DWORD>(IndexOf(0x13060044)));
    DWORD before = 0;
    ASSERT_TRUE(Sim_GetVariableField("SetupLedData", 4, 1, &before));
    ASSERT_TRUE(Sim_GlobalLockHold(0xFFFFFFFF));
    ITEM_STATUS s{};
    s.value = 0;
    led.set(&s);
    EXPECT_EQ(s.code, STS_NO_ANSWER);
    DWORD after = 0;
    ASSERT_TRUE(Sim_GetVariableField("SetupLedData", 4, 1, &after));
    EXPECT_EQ(after, before);
    std::vector<std::string> trace = boardctl::TakeDebugTexts();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "item 13060044 gave no answer\r\n");
}

TEST(WinePlugin, NullRecordsAreIgnored) {
    HOST_ITEM h = Entry(1);
    h.describe(nullptr);
    h.get(nullptr);
    h.set(nullptr);
    SUCCEED();
}

}  // namespace
