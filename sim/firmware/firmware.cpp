/*
 * Assembles the firmware models on a board in a fixed order: the RAM ranges first, because
 * installing the tables writes into them, then the models, their default contents and the
 * callbacks that lead back to them.
 */
#include "sim/firmware/firmware.h"

#include <nlohmann/json.hpp>

namespace sim {

// The header declares store ahead of mailbox and pm1 ahead of lockParty, since each later model is
// handed the earlier one.
FirmwareModels::FirmwareModels(Board &board)
    : tables(board),
      mailbox(board, store, kMailboxBase),
      pm1(kPm1aEventBlockPort),
      lockParty(board, [this] { return tables.LockWord(); }, pm1) {}

FirmwareModels &PlaceFirmware(Board &board, const BoardProfile &profile) {
    board.AddRam(kAcpiTablesBase, kAcpiTablesSize, "acpi-tables");
    board.AddRam(kMailboxBase, kMailboxSize, "fw-mailbox");

    FirmwareModels &fw = board.Make<FirmwareModels>(board);

    fw.tables.Install(profile.smiCommandPort);
    fw.store.SeedDefaults();
    fw.mailbox.Attach();
    fw.mailbox.SetLockWordProbe([&fw] { return fw.lockParty.Word(); });
    fw.pm1.Attach(board);

    board.SetFirmwareTableProvider(
        [&fw](DWORD provider, DWORD tableId, void *buffer, DWORD size) {
            return fw.tables.Serve(provider, tableId, buffer, size);
        });
    board.AddStateSection(kVariablesSection, fw.store);
    return fw;
}

FirmwareModels *FirmwareOf(Board &board) { return board.Find<FirmwareModels>(); }

}  // namespace sim
