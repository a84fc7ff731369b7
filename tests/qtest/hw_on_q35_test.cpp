// Our hardware layers, unchanged, on QEMU's q35 machine: the HWIO backend's mappings
// and configuration window, the bus walk, the SMBus controller code against the
// machine's SPD EEPROMs, PM1 status and the global lock release against ICH9's PM1
// block, the CMOS.
#include <gtest/gtest.h>

#include <algorithm>

#include "flashkit/internal.h"
#include "hw/primitives.h"
#include "hw/smbus.h"
#include "sim/firmware/acpi_tables.h"
#include "tests/qtest/bus_walk.h"
#include "tests/qtest/q35_fixture.h"
#if QTEST_WITH_PLUGIN
#include "acpi/acpi.h"
#include "itembridge/firmware/global_lock.h"
#endif

namespace qtest {
namespace {

class OnQ35 : public Q35Test {};

std::vector<std::string> Texts(const std::vector<Step> &steps) {
    std::vector<std::string> t;
    for (const auto &s : steps) t.push_back(s.Text());
    return t;
}

TEST_F(OnQ35, MappingSeesTheMachineAndTheMachineSeesTheMapping) {
    constexpr uint32_t kAt = 0x00100000;
    const uint8_t before[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(q35->Machine().WriteMemory(kAt, 4, before));
    uint8_t seen[4] = {};
    OnMachine([&] {
        HANDLE h = nullptr;
        BYTE *p = MapPhysToLin(kAt, 4, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0x11) << "read in when mapped";

        p[0] = 0xAB;  // a store of the code ...
        DWORD v = 0;
        GetPortVal(0x80, &v, 1);
        ASSERT_TRUE(q35->Machine().ReadMemory(kAt, 4, seen));
        EXPECT_EQ(seen[0], 0xAB) << "... reaches the machine before the next port access";

        const uint8_t device = 0xCD;  // a change by the machine ...
        ASSERT_TRUE(q35->Machine().WriteMemory(kAt + 1, 1, &device));
        SetPortVal(0x80, 0, 1);
        EXPECT_EQ(p[1], 0xCD) << "... shows in the mapping after the next port access";
        EXPECT_EQ(p[0], 0xAB);

        p[2] = 0xEF;
        EXPECT_TRUE(UnmapPhysicalMemory(h, p));
    });
    ASSERT_TRUE(q35->Machine().ReadMemory(kAt, 4, seen));
    EXPECT_EQ(seen[2], 0xEF) << "written back at unmap";
    EXPECT_EQ(seen[3], 0x44) << "bytes nobody stored to stay";
}

TEST_F(OnQ35, ConfigurationWindowReadsThroughTheConfigurationMechanism) {
    struct Case {
        const char *name;
        uint8_t dev, fn;
        uint16_t reg;
        uint32_t expected;
    } cases[] = {
        {"host bridge identity", 0, 0, 0x00, 0x29C08086},
        {"SMBus identity", 31, 3, 0x00, 0x29308086},
        {"SMBus I/O base as set up", 31, 3, 0x20, kSmbusBase | 1u},
        {"LPC ACPI base as set up", 31, 0, 0x40, kPmBase},
        {"absent function", 31, 4, 0x00, 0xFFFFFFFF},
        {"extended space, out of the mechanism's reach", 31, 3, 0x100, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        uint32_t v = 0;
        const uint32_t r = OnMachine([&] { return PciRead32(0, c.dev, c.fn, c.reg, &v); });
        EXPECT_EQ(r, kHwSuccess) << c.name;
        EXPECT_EQ(v, c.expected) << c.name;
    }
}

TEST_F(OnQ35, ConfigurationStoresChangeOnlyTheBytesStored) {
    // Interrupt line (0x3C, writable) beside interrupt pin (0x3D) of the SMBus function.
    uint32_t before = 0, after = 0;
    ASSERT_TRUE(q35->Hwio().ConfigRead(0, 31, 3, 0x3C, 4, before));
    const uint8_t line = static_cast<uint8_t>((before & 0xFF) ^ 0x0A);
    EXPECT_EQ(OnMachine([&] { return PciWrite8(0, 31, 3, 0x3C, line); }), kHwSuccess);
    ASSERT_TRUE(q35->Hwio().ConfigRead(0, 31, 3, 0x3C, 4, after));
    EXPECT_EQ(after, (before & 0xFFFFFF00u) | line);
    ASSERT_TRUE(q35->Hwio().ConfigWrite(0, 31, 3, 0x3C, before & 0xFF, 1));
}

TEST_F(OnQ35, BusWalkFindsTheChipsetFunctions) {
    const auto functions = OnMachine([] { return WalkBus0(); });
    struct Case {
        Role role;
        uint8_t dev, fn;
        uint32_t id, classCode;
    } cases[] = {
        {Role::kHostBridge, 0, 0, 0x29C08086, 0x060000},
        {Role::kLpc, 31, 0, 0x29188086, 0x060100},
        {Role::kSmbus, 31, 3, 0x29308086, 0x0C0500},
    };
    for (const auto &c : cases) {
        const PciFunction *f = FindRole(functions, c.role);
        ASSERT_NE(f, nullptr) << RoleName(c.role);
        EXPECT_EQ(f->device, c.dev) << RoleName(c.role);
        EXPECT_EQ(f->function, c.fn) << RoleName(c.role);
        EXPECT_EQ(f->id, c.id) << RoleName(c.role);
        EXPECT_EQ(f->classCode, c.classCode) << RoleName(c.role);
    }
    EXPECT_EQ(FindRole(functions, Role::kGraphics), nullptr);
}

// The controller code's transactions on the machine's EEPROMs (0x50-0x57; nothing at
// 0x58 and above). EEPROM 0x51 holds 3, 0x62, 0x63, 0x64 from 0x40 on: a block read at
// 0x40 gets 3 as its count.
TEST_F(OnQ35, SmbusTransactionsOnTheSpdEeproms) {
    const uint8_t contents[] = {3, 0x62, 0x63, 0x64};
    for (uint8_t i = 0; i < sizeof contents; ++i) {
        uint8_t b = contents[i];
        uint32_t count = 1;
        ASSERT_EQ(OnMachine([&] {
                      return SmbusExecute(kSmbusBase, 0x51, static_cast<uint8_t>(0x40 + i), kSmbWriteByteData, 0,
                                          &count, &b);
                  }),
                  kHwSuccess);
    }
    struct Case {
        const char *name;
        uint8_t address, command;
        uint32_t kind, count;
        uint32_t result, countAfter;
        std::vector<uint8_t> data;  // bytes handed back (the rest stays 0xEE)
    } cases[] = {
        {"byte read", 0x51, 0x41, kSmbReadByteData, 1, kHwSuccess, 1, {0x62}},
        {"word read", 0x51, 0x42, kSmbReadWordData, 2, kHwSuccess, 2, {0x63, 0x64}},
        {"block read: the count from the device", 0x51, 0x40, kSmbBlockRead, 32, kHwSuccess, 3, {0x62, 0x63, 0x64}},
        {"blank EEPROM: block count 0 fails", 0x56, 0x00, kSmbBlockRead, 32, kHwDeviceError, 32, {}},
        {"absent device, byte", 0x58, 0x00, kSmbReadByteData, 1, kHwDeviceError, 1, {}},
        {"absent device, word", 0x5A, 0x00, kSmbReadWordData, 2, kHwDeviceError, 2, {}},
        {"absent device, block", 0x5F, 0x00, kSmbBlockRead, 32, kHwDeviceError, 32, {}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> data(kSmbBlockMax, 0xEE);
        uint32_t count = c.count;
        const uint32_t r =
            OnMachine([&] { return SmbusExecute(kSmbusBase, c.address, c.command, c.kind, 0, &count, data.data()); });
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(count, c.countAfter) << c.name;
        std::vector<uint8_t> expected = c.data;
        expected.resize(kSmbBlockMax, 0xEE);
        if (c.result != kHwSuccess) expected.assign(kSmbBlockMax, 0xEE);  // a failure is no value
        EXPECT_EQ(data, expected) << c.name;
        // Nothing left pending: no byte-done step waiting, the controller not busy.
        EXPECT_EQ(q35->Machine().In(kSmbusBase, 1).value_or(0xFF) & 0x81, 0u) << c.name;
    }
}

TEST_F(OnQ35, SmbusCompletionIsPolledBusyThenDone) {
    uint8_t data = 0;
    uint32_t count = 1;
    StartRecording();
    OnMachine([&] { return SmbusExecute(kSmbusBase, 0x51, 0x41, kSmbReadByteData, 0, &count, &data); });
    const auto steps = Texts(StopRecording());
    auto start = std::find(steps.begin(), steps.end(), "out 0xef82/1 = 0x48");
    ASSERT_NE(start, steps.end()) << "no start of a byte-data read";
    const std::vector<std::string> afterStart(start + 1, std::min(start + 6, steps.end()));
    EXPECT_EQ(afterStart, (std::vector<std::string>{
                              "in 0xed/1 = 0xff", "in 0xef80/1 = 0x1",  // busy: poll again
                              "in 0xed/1 = 0xff", "in 0xef80/1 = 0x2",  // done
                              "in 0xef85/1 = 0x62",                     // the byte
                          }));
}

TEST_F(OnQ35, SmbusByteReadFindsNoControllerWhereIch9HasNone) {
    // The code looks for the controller at 0:31.4; on ICH9 that function is absent.
    StartRecording();
    const uint32_t r = OnMachine([] {
        SmbusResetForTests();
        return SmbusReadByte(0x51, 0x41);
    });
    const auto steps = StopRecording();
    SmbusResetForTests();
    EXPECT_EQ(r, kHwDeviceError & 0xFFFFFF00u) << "a failure, and no byte";
    for (const auto &s : steps)
        EXPECT_TRUE(s.where.rfind("map ", 0) == 0 || s.where.rfind("unmap ", 0) == 0)
            << "no port is touched without a controller: " << s.Text();
}

TEST_F(OnQ35, Pm1StatusWritesClearOnlyTheBitsWrittenAsOne) {
    struct Case {
        const char *name;
        uint32_t value;
        uint8_t size;
        uint32_t statusAfter;
    } cases[] = {
        {"the lock release's GBL_STS alone", 0x0020, 2, kPm1TimerStatus},
        {"a byte write of GBL_STS", 0x20, 1, kPm1TimerStatus},
        {"every other bit", 0xFFFE, 2, kPm1TimerStatus},
        {"the timer status itself", 0x0001, 2, 0},
    };
    for (const auto &c : cases) {
        RequirePendingTimerStatus();
        DWORD status = 0;
        OnMachine([&] {
            EXPECT_TRUE(SetPortVal(kPmBase, c.value, c.size)) << c.name;
            EXPECT_TRUE(GetPortVal(kPmBase, &status, 2)) << c.name;
        });
        EXPECT_EQ(status, c.statusAfter) << c.name;
    }
}

#if QTEST_WITH_PLUGIN
TEST_F(OnQ35, GlobalLockReleaseSignalsWithoutClearingOtherPendingEvents) {
    RequirePendingTimerStatus();
    ASSERT_TRUE(PrepareGlobalLock(*q35, kGlobalLockOwned | kGlobalLockPending, 0));
    OnMachine([] {
        AcpiResetForTests();
        GlobalLockResetForTests();
        ReleaseGlobalLock();
        AcpiResetForTests();
        GlobalLockResetForTests();
    });
    uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(q35->Machine().ReadMemory(sim::kFacsAddress + sim::kFacsGlobalLockOffset, 4, word));
    EXPECT_EQ(word[0], 0) << "owned and pending cleared in the machine's FACS";
    EXPECT_EQ(q35->Machine().In(kPmBase, 2), std::optional<uint32_t>(kPm1TimerStatus))
        << "the pending timer status survives the release's status write";
    EXPECT_EQ(q35->Machine().In(kPmBase + 2, 2), std::optional<uint32_t>(0x0020)) << "GBL_EN set for the signal";
}
#endif

TEST_F(OnQ35, CmosBytesWrittenThroughIndexAndData) {
    OnMachine([] { flashkit::WriteCmos(0x6E, 0x5A); });
    ASSERT_TRUE(q35->Machine().Out(0x70, 0x6E, 1));
    EXPECT_EQ(q35->Machine().In(0x71, 1), std::optional<uint32_t>(0x5A));
    OnMachine([] { flashkit::WriteCmos(0x6E, 0x00); });
    ASSERT_TRUE(q35->Machine().Out(0x70, 0x6E, 1));
    EXPECT_EQ(q35->Machine().In(0x71, 1), std::optional<uint32_t>(0x00));
}

}  // namespace
}  // namespace qtest
