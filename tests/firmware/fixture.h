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
        board.Profile() = sim::WithOneMsTimer(board.Profile());  // the waits below are pinned in ms
        ItemBridgeResetForTests();
        ItemHost_Reset();
        Rewired();
    }

    void TearDown() override { sim::ExpectNoOpenResources(board); }
    void Rewired() override { fw = board.Find<sim::FirmwareModels>(); }

    // A fresh standard board, and the plug-in and the host as if just loaded.
    void FreshBoard() {
        Rebuild(board.Profile());  // finds the new models (rewired)
        ItemBridgeResetForTests();
        ItemHost_Reset();
    }

    // Calls made to one HWIO operation, in order.
    std::vector<sim::CallRecord> Calls(const std::string &op) const {
        std::vector<sim::CallRecord> out;
        for (const auto &c : board.CallRecords())
            if (c.op == op) out.push_back(c);
        return out;
    }
    // Port accesses (GetPortVal / SetPortVal) as "R 0x1802/1" / "W 0x1802=0x20/1".
    std::vector<std::string> PortAccesses() const {
        std::vector<std::string> out;
        for (const auto &c : board.CallRecords()) {
            if (c.op == "GetPortVal")
                out.push_back("R " + sim::Hex(c.Arg("port")) + "/" + std::to_string(c.Arg("size")));
            else if (c.op == "SetPortVal")
                out.push_back("W " + sim::Hex(c.Arg("port")) + "=" + sim::Hex(c.Arg("value")) + "/" +
                              std::to_string(c.Arg("size")));
        }
        return out;
    }
    // MapPhysToLin calls at physical 0, where a PC keeps its interrupt vectors: a table
    // address of 0 means the table is absent and must never be mapped.
    size_t MappingsAtZero() const {
        size_t n = 0;
        for (const auto &c : board.CallRecords())
            if (c.op == "MapPhysToLin" && c.Arg("phys") == 0) ++n;
        return n;
    }
    // Rewrites the FADT in place with other fields.
    void RewriteFadt(const sim::FadtFields &f) { fw->tables.Write(sim::kFadtAddress, sim::MakeFadt(f)); }

    sim::FirmwareModels *fw = nullptr;
};
