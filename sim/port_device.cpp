#include "sim/port_device.h"

namespace sim {

uint32_t PortDevice::Read(uint16_t port, uint8_t size) {
    if (size == 1) return ReadByte(port);
    switch (WideAccess(port, size)) {
        case Wide::kBytes: return ReadBytes(port, size);
        case Wide::kWhole: return ReadWhole(port, size);
        case Wide::kFirstByte: return ReadByte(port);
        case Wide::kFloating: break;
    }
    return 0xFFFFFFFFu;
}

void PortDevice::Write(uint16_t port, uint32_t value, uint8_t size) {
    if (size == 1) return WriteByte(port, static_cast<uint8_t>(value));
    switch (WideAccess(port, size)) {
        case Wide::kBytes: return WriteBytes(port, value, size);
        case Wide::kWhole: return WriteWhole(port, value, size);
        case Wide::kFirstByte: return WriteByte(port, static_cast<uint8_t>(value));
        case Wide::kFloating: return;
    }
}

uint32_t PortDevice::ReadBytes(uint16_t port, uint8_t size) {
    uint32_t value = 0;
    for (uint8_t i = 0; i < size; ++i) value |= uint32_t(ReadByte(static_cast<uint16_t>(port + i))) << (8 * i);
    return value;
}

void PortDevice::WriteBytes(uint16_t port, uint32_t value, uint8_t size) {
    for (uint8_t i = 0; i < size; ++i) WriteByte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace sim
