// Group 0x06: temperature, fan-speed and voltage readings from the sensor window, in
// tenths of a degree Celsius, revolutions per minute and millivolts. Every reading is
// taken under the global lock, since the firmware uses the window too.
#include "hw/primitives.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/firmware/mailbox.h"
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"
#include "itembridge/groups/sensor_table.h"

namespace {

constexpr SensorHwRow Row(uint32_t id, uint64_t low, uint64_t high, uint8_t reg, uint64_t r1 = 0, uint64_t r2 = 0) {
    return SensorHwRow{id, low, high, 0, reg, 0, r1, r2, kSensorSourceWindow};
}

constexpr SensorHwRow kUnused = {kSensorNoItem, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

const SensorHwRow SensorHwTable[kSensorRows] = {
    Row(0x06030012, 35, 75, 0x71),              // CPU
    Row(0x06030015, 35, 150, 0x52),             // CPU package
    Row(0x06030014, 35, 60, 0x10),              // board
    Row(0x06030038, 0, 110, 0x12),              // regulator thermistor
    Row(0x06040013, 200, 7200, 0x3C),           // CPU fan
    Row(0x06040023, 200, 7200, 0x44),           // CPU optional fan
    Row(0x06040073, 200, 7200, 0x3A),           // chassis fans 1-4
    Row(0x06040083, 200, 7200, 0x3E),
    Row(0x06040093, 200, 7200, 0x40),
    Row(0x060400C3, 200, 7200, 0x42),
    Row(0x060400B3, 0, 7200, 0x46),             // pump
    Row(0x06020011, 0, 1700, 0x00, 100, 909),   // core voltage behind its divider
    Row(0x06020064, 1000, 2000, 0x0A),          // memory voltage
    Row(0x06020074, 1500, 2100, 0x0E, 1, 1),    // input voltage, halved
    Row(0x06020061, 0, 0, 0x04, 11000, 1000),   // rows without an item
    Row(0x06020062, 0, 0, 0x01, 12000, 3000),
    Row(0x06020063, 0, 0, 0x03),
    kUnused, kUnused, kUnused, kUnused, kUnused, kUnused,
};

// Converts a raw count to millivolts, then undoes the input divider with rounding to nearest. Core
// voltage, raw 120: v = 960, 1009 x 960 / 909 = 1065 remainder 555, which is at least 454, so the
// result is 1066.
uint32_t SensorVoltage(uint8_t reg, uint8_t raw, uint32_t bias, uint32_t r1, uint32_t r2) {
    // Millivolts per count. The register picks the step, so raw 75 is 1200 mV at 0x0A but 600 mV
    // at 0x00.
    uint32_t step = 8;
    switch (reg) {
        case 0x02: case 0x03: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x10:
            step = 16;
            break;
        default:
            break;
    }
    uint32_t v = raw * step;
    if (r2 == 0) {
        // Unscaled (a divisor of 0 with a nonzero r1 is refused by the table check).
        return v;
    }
    // The arithmetic is 32-bit. The largest product the table can give is 15000 x 2040 = 30600000,
    // which fits; check this again before adding larger resistor values.
    uint32_t reading = ((r1 + r2) * v) / r2 - (bias * r1) / r2;
    uint32_t rem = ((r1 + r2) * v - bias * r1) % r2;
    // The test for a nonzero remainder matters when r2 is 1, as for the input voltage: r2 / 2 is
    // then 0, and without the test every exact result would be raised by 1.
    if (rem != 0 && rem >= r2 / 2) {
        reading += 1;
    }
    return reading;
}

namespace {

const SensorHwRow *FindRow(uint32_t id) {
    for (uint32_t i = 0; i < kSensorRows; ++i) {
        if (SensorHwTable[i].sensorId == id) {
            return &SensorHwTable[i];
        }
    }
    return nullptr;
}

// False when the window's port did not answer: the sensor then reports no reading.
bool ReadWindow(uint8_t reg, uint8_t *value) { return IoRead8(static_cast<uint16_t>(SENSOR_WINDOW_BASE + reg), value); }

class C_TEMPERATURE_SENSOR_ITEM : public C_ITEM {
public:
    explicit C_TEMPERATURE_SENSOR_ITEM(const ITEM_DESCRIPTOR *descriptor) : C_ITEM(descriptor), reg_(0), source_(0) {
        if (const SensorHwRow *row = FindRow(descriptor_.id)) {
            reg_ = row->reg;
            source_ = row->source;
        }
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        if (!AcquireGlobalLock(kGlobalLockAttempts)) {
            return;
        }
        uint8_t raw = 0;
        if (source_ == kSensorSourceWindow) {
            if (ReadWindow(reg_, &raw)) {
                int32_t celsius = static_cast<int8_t>(raw);
                pStatus->value = static_cast<uint32_t>(celsius * 10);
                pStatus->code = STS_SUCCESS;
            } else {
                pStatus->code = STS_NOT_SUPPORT;
            }
        }
        ReleaseGlobalLock();
    }

private:
    uint8_t reg_;
    uint8_t source_;
};

// Below this many rpm the tachometer count is noise: the fan stands still.
constexpr uint32_t kFanStoppedBelow = 165;

// Byte 7 of each fan slot of "VexaKelvoSetupData": the speed lower-limit code.
struct FanLimitSlot {
    uint32_t id;
    uint32_t offset;
};
// Offsets step by the 28-byte slot size. Both CPU fan items share the first slot and so get the
// same lower limit.
constexpr FanLimitSlot kFanLimitSlots[] = {
    {0x06040013, 7},  {0x06040023, 7},  {0x06040073, 35}, {0x06040083, 63},
    {0x06040093, 91}, {0x060400C3, 119}, {0x060400B3, 147},
};

class C_FAN_SPEED_SENSOR_ITEM : public C_ITEM {
public:
    explicit C_FAN_SPEED_SENSOR_ITEM(const ITEM_DESCRIPTOR *descriptor)
        : C_ITEM(descriptor), regHigh_(0), regLow_(0), source_(0) {
        if (const SensorHwRow *row = FindRow(descriptor_.id)) {
            regHigh_ = row->reg;
            regLow_ = static_cast<uint8_t>(row->reg + 1);
            source_ = row->source;
        }
        // The lower bound follows the fan's lower-limit code: 0 none, else (code + 1) x 100.
        // A code that cannot be read leaves the usual 200 rpm.
        descriptor_.minValue = 200;
        for (const FanLimitSlot &slot : kFanLimitSlots) {
            uint32_t code = 0;
            // The id is compared first, so the variable is read only for the item's own slot. Code
            // 4 gives a lower bound of 500 rpm.
            if (slot.id == descriptor_.id && ReadVariableField(FanSetupField(slot.offset, 1), &code)) {
                code &= 0xFF;
                descriptor_.minValue = code != 0 ? (code + 1) * 100 : 0;
            }
        }
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        if (!AcquireGlobalLock(kGlobalLockAttempts)) {
            return;
        }
        uint32_t rpm = 0;
        uint8_t high = 0, low = 0;
        if (source_ == kSensorSourceWindow) {
            if (!ReadWindow(regHigh_, &high) || !ReadWindow(regLow_, &low)) {
                ReleaseGlobalLock();
                pStatus->code = STS_NOT_SUPPORT;
                return;
            }
            rpm = static_cast<uint32_t>(high) << 8 | low;
        }
        if (rpm < kFanStoppedBelow) {
            rpm = 0;
        }
        pStatus->value = rpm;
        pStatus->code = STS_SUCCESS;
        ReleaseGlobalLock();
    }

private:
    uint8_t regHigh_;
    uint8_t regLow_;
    uint8_t source_;
};

class C_VOLTAGE_SENSOR_ITEM : public C_ITEM {
public:
    explicit C_VOLTAGE_SENSOR_ITEM(const ITEM_DESCRIPTOR *descriptor)
        : C_ITEM(descriptor), reg_(0), source_(0), bias_(0), r1_(0), r2_(0) {
        if (const SensorHwRow *row = FindRow(descriptor_.id)) {
            reg_ = row->reg;
            source_ = row->source;
            // The row's columns are wider than the 32 bits SensorVoltage works in, so values
            // placed in the table must fit 32 bits.
            bias_ = static_cast<uint32_t>(row->bias);
            r1_ = static_cast<uint32_t>(row->r1);
            r2_ = static_cast<uint32_t>(row->r2);
        }
    }

    void GetItem(ITEM_STATUS *pStatus) override {
        if (!AcquireGlobalLock(kGlobalLockAttempts)) {
            return;
        }
        uint8_t raw = 0;
        if (ReadWindow(reg_, &raw)) {
            pStatus->value = SensorVoltage(reg_, raw, bias_, r1_, r2_);
            pStatus->code = STS_SUCCESS;
        } else {
            pStatus->code = STS_NOT_SUPPORT;
        }
        ReleaseGlobalLock();
    }

private:
    uint8_t reg_;
    uint8_t source_;
    uint32_t bias_;
    uint32_t r1_;
    uint32_t r2_;
};

constexpr ITEM_DESCRIPTOR Sensor(uint32_t id, const char *name, uint32_t defaultValue, uint32_t low, uint32_t high) {
    // The count is the inclusive width of the range: 350 to 1050 gives 701 values.
    return ITEM_DESCRIPTOR{id, name, ITEM_FLAG_MONITOR, defaultValue, low, 1, high - low + 1, nullptr, low, high};
}

constexpr uint32_t kBase = catalogue::kGroup06;

// Each sensor id must also have a row in SensorHwTable, or its item finds no register. Temperature
// defaults equal the row's upper limit in tenths, such as 75 and 750 for the CPU.
const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x060600A0, 3)),
    RegisteredLink<C_TEMPERATURE_SENSOR_ITEM>(kBase + 1, Sensor(0x06030012, "CPU", 750, 350, 1050)),
    RegisteredLink<C_TEMPERATURE_SENSOR_ITEM>(kBase + 2, Sensor(0x06030015, "CPU Package", 1500, 350, 1800)),
    RegisteredLink<C_TEMPERATURE_SENSOR_ITEM>(kBase + 3, Sensor(0x06030014, "MotherBoard", 600, 350, 900)),
    RegisteredLink<C_TEMPERATURE_SENSOR_ITEM>(kBase + 4, Sensor(0x06030038, "VRM Thermistor", 1100, 0, 1400)),
    RegisteredLink<C_FAN_SPEED_SENSOR_ITEM>(kBase + 5, Sensor(0x06040013, "CPU Fan", 0, 200, 7200)),
    RegisteredLink<C_FAN_SPEED_SENSOR_ITEM>(kBase + 6, Sensor(0x06040023, "CPU OPT Fan", 0, 200, 7200)),
    RegisteredLink<C_FAN_SPEED_SENSOR_ITEM>(kBase + 7, Sensor(0x06040073, "Chassis Fan 1", 0, 200, 7200)),
    RegisteredLink<C_FAN_SPEED_SENSOR_ITEM>(kBase + 8, Sensor(0x06040083, "Chassis Fan 2", 0, 200, 7200)),
    RegisteredLink<C_FAN_SPEED_SENSOR_ITEM>(kBase + 9, Sensor(0x06040093, "Chassis Fan 3", 0, 200, 7200)),
    RegisteredLink<C_FAN_SPEED_SENSOR_ITEM>(kBase + 10, Sensor(0x060400C3, "Chassis Fan 4", 0, 200, 7200)),
    RegisteredLink<C_FAN_SPEED_SENSOR_ITEM>(kBase + 11, Sensor(0x060400B3, "AIO Pump", 0, 0, 7200)),
    RegisteredLink<C_VOLTAGE_SENSOR_ITEM>(kBase + 12, Sensor(0x06020011, "CPU Core Voltage", 0, 0, 1700)),
    RegisteredLink<C_VOLTAGE_SENSOR_ITEM>(kBase + 13, Sensor(0x06020064, "DRAM Voltage", 0, 1000, 2000)),
    RegisteredLink<C_VOLTAGE_SENSOR_ITEM>(kBase + 14, Sensor(0x06020074, "CPU Input Voltage", 0, 1500, 2100)),
};

}  // namespace

const ItemChain kGroup06Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]), 0, 0};
