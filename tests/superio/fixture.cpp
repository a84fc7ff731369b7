/*
 * Replays the board's call log through two small decoders that track the index, device and bank
 * last written, turning raw port accesses into strings a test can compare. The last function
 * instead drives the ports itself, leaving the chip in the middle of a sequence.
 */
#include "fixture.h"

#include <fmt/format.h>

std::vector<std::string> SuperIoTest::SioSessions() const {
    std::vector<std::string> out;
    bool open = false;
    int keys = 0;
    // Both outlive a session, so one that selects no device is reported under the previous device.
    uint32_t index = 0, ldn = 0;
    std::string accesses;
    for (const auto &c : board.CallRecords()) {
        const bool write = c.op == "SetPortVal";
        if ((!write && c.op != "GetPortVal") || (c.Arg("port") != 0x2E && c.Arg("port") != 0x2F)) continue;
        const uint32_t port = static_cast<uint32_t>(c.Arg("port"));
        const uint32_t value = static_cast<uint32_t>(c.Arg("value"));
        if (!open) {
            if (write && port == 0x2E && value == 0x87) {
                // The second 0x87 in a row opens the session; any other access between them resets
                // the count. Writes of 87, 87, 07 to 2E, 0D to 2F, E1 to 2E, 02 to 2F and AA to 2E
                // give "0D: W E1=02".
                open = ++keys == 2;
                accesses.clear();
            } else {
                out.push_back(fmt::format("stray {} {:02X}={:02X}", write ? "W" : "R", port, value));
                keys = 0;
            }
            continue;
        }
        if (write && port == 0x2E && value == 0xAA) {
            out.push_back(fmt::format("{:02X}: {}", ldn, accesses));
            open = false;
            keys = 0;
        } else if (port == 0x2E) {
            if (!write) continue;
            index = value;
        } else if (index == 0x07 && write) {
            ldn = value;
        } else {
            accesses += fmt::format("{}{} {:02X}={:02X}", accesses.empty() ? "" : ", ", write ? "W" : "R", index, value);
        }
    }
    if (open) out.push_back("left open: " + accesses);
    return out;
}

std::vector<std::string> SuperIoTest::HwmAccesses() const {
    std::vector<std::string> out;
    uint32_t index = 0, bank = 0;
    for (const auto &c : board.CallRecords()) {
        const bool write = c.op == "SetPortVal";
        if ((!write && c.op != "GetPortVal") || (c.Arg("port") != 0x295 && c.Arg("port") != 0x296)) continue;
        const uint32_t value = static_cast<uint32_t>(c.Arg("value"));
        if (c.Arg("port") == 0x295) {
            index = value;
        } else if (index == 0x4E) {
            // Only the low four bits number the bank: writing 0x8B gives "B0B".
            if (write) bank = value & 0x0F;
        } else {
            out.push_back(fmt::format("B{:02X} {} {:02X}={:02X}", bank, write ? "W" : "R", index, value));
        }
    }
    return out;
}

void SuperIoTest::FirmwareHoldsSuperIo(uint8_t ldn) {
    ASSERT_TRUE(fw->lockParty.HoldFor(sim::GlobalLockParty::kForever));
    // Set only once the lock is held, since a failed ASSERT returns early; TearDown then accepts
    // the open chip.
    firmwareInSuperIo_ = true;
    for (uint32_t v : {0x87u, 0x87u, 0x07u}) board.PortWrite(0x2E, v, 1);
    board.PortWrite(0x2F, ldn, 1);
}
