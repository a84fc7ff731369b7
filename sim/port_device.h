// The one base of every device model behind I/O ports. The board routes an access by its
// first port; the base turns a 2- or 4-byte access into what the device decodes: byte
// accesses at port, port + 1, … in that order (reads assembled little-endian), unless
// the device declares that it takes that width otherwise at that port.
#pragma once

#include <cstdint>

namespace sim {

class PortDevice {
public:
    // What a device does with an access wider than one byte at a port.
    enum class Wide {
        kBytes,      // one byte access per port, lowest port first
        kWhole,      // the access in one piece (ReadWhole / WriteWhole)
        kFirstByte,  // only the first port's byte: reads give it (upper bytes 0), writes take the low byte
        kFloating,   // nothing decodes it: reads give all ones, writes are lost
    };

    virtual ~PortDevice() = default;
    // The board's entry points; size 1, 2 or 4.
    uint32_t Read(uint16_t port, uint8_t size);
    void Write(uint16_t port, uint32_t value, uint8_t size);

protected:
    virtual uint8_t ReadByte(uint16_t port) = 0;
    virtual void WriteByte(uint16_t port, uint8_t value) = 0;
    // How a `size`-byte access (2 or 4) at `port` reaches the device.
    virtual Wide WideAccess(uint16_t port, uint8_t size) const {
        (void)port;
        (void)size;
        return Wide::kBytes;
    }
    // The access in one piece, for the widths WideAccess gives kWhole; by default bytes.
    virtual uint32_t ReadWhole(uint16_t port, uint8_t size) { return ReadBytes(port, size); }
    virtual void WriteWhole(uint16_t port, uint32_t value, uint8_t size) { WriteBytes(port, value, size); }

private:
    uint32_t ReadBytes(uint16_t port, uint8_t size);
    void WriteBytes(uint16_t port, uint32_t value, uint8_t size);
};

}  // namespace sim
