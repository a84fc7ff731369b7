// Shared fixture of the firmware-channel tests: a fresh standard board installed as the
// current board, the plug-in's caches and the host's registrations forgotten.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itembridge/module/entry.h"
#include "sim/firmware/firmware.h"
#include "sim/testing.h"
#include "tools/itemhost/itemhost_api.h"

class FirmwareTest : public sim::BoardTest {
protected:
    FirmwareTest() {
        board.profile() = sim::WithOneMsTimer(board.profile());  // the waits below are pinned in ms
        ItemBridgeResetForTests();
        ItemHost_Reset();
        rewired();
    }

    void TearDown() override { sim::ExpectNoOpenResources(board); }
    void rewired() override { fw = board.find<sim::FirmwareModels>(); }

    // A fresh standard board, and the plug-in and the host as if just loaded.
    void FreshBoard() {
        rebuild(board.profile());  // finds the new models (rewired)
        ItemBridgeResetForTests();
        ItemHost_Reset();
    }

    // Calls made to one HWIO operation, in order.
    std::vector<sim::CallRecord> Calls(const std::string &op) const {
        std::vector<sim::CallRecord> out;
        for (const auto &c : board.callLog())
            if (c.op == op) out.push_back(c);
        return out;
    }
    // Port accesses (GetPortVal / SetPortVal) as "R 0x1802/1" / "W 0x1802=0x20/1".
    std::vector<std::string> PortAccesses() const {
        std::vector<std::string> out;
        for (const auto &c : board.callLog()) {
            if (c.op == "GetPortVal")
                out.push_back("R " + sim::Hex(c.arg("port")) + "/" + std::to_string(c.arg("size")));
            else if (c.op == "SetPortVal")
                out.push_back("W " + sim::Hex(c.arg("port")) + "=" + sim::Hex(c.arg("value")) + "/" +
                              std::to_string(c.arg("size")));
        }
        return out;
    }
    // MapPhysToLin calls at physical 0, where a PC keeps its interrupt vectors: a table
    // address of 0 means the table is absent and must never be mapped.
    size_t MappingsAtZero() const {
        size_t n = 0;
        for (const auto &c : board.callLog())
            if (c.op == "MapPhysToLin" && c.arg("phys") == 0) ++n;
        return n;
    }
    // Rewrites the FADT in place with other fields.
    void RewriteFadt(const sim::FadtFields &f) { fw->tables.write(sim::kFadtAddress, sim::MakeFadt(f)); }

    sim::FirmwareModels *fw = nullptr;
};
