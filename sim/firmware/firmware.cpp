/*
 * Makes one FirmwareModels object through the board and wires it up: memory regions first, then
 * the tables, default variables, mailbox, PM1 ports, table provider and state section. The
 * registered callbacks hold a reference to that object, so it must stay in place while they can
 * still run.
 */
#include "sim/firmware/firmware.h"

#include <nlohmann/json.hpp>

namespace sim {

FirmwareModels::FirmwareModels(Board &board)
    : tables(board),
      mailbox(board, store, kMailboxBase),
      pm1(kPm1aEventBlockPort),
      lockParty(board, [this] { return tables.lockWord(); }, pm1) {}

FirmwareModels &PlaceFirmware(Board &board, const BoardProfile &profile) {
    board.addRam(kAcpiTablesBase, kAcpiTablesSize, "acpi-tables");
    board.addRam(kMailboxBase, kMailboxSize, "fw-mailbox");

    FirmwareModels &fw = board.make<FirmwareModels>(board);

    fw.tables.install(profile.smiCommandPort);
    fw.store.seedDefaults();
    fw.mailbox.attach();
    fw.mailbox.setLockWordProbe([&fw] { return fw.lockParty.word(); });
    fw.pm1.attach(board);

    board.setFirmwareTableProvider(
        [&fw](DWORD provider, DWORD tableId, void *buffer, DWORD size) {
            return fw.tables.serve(provider, tableId, buffer, size);
        });
    board.addStateSection(kVariablesSection, fw.store);
    return fw;
}

FirmwareModels *FirmwareOf(Board &board) { return board.find<FirmwareModels>(); }

}  // namespace sim
