// The firmware side of the standard board: ACPI tables, the variable store with its
// mailbox SMI handler, the PM1a event block and the other global lock holder.
//
//   sim::FirmwareModels *fw = board.Find<sim::FirmwareModels>();
//   fw->store.SetField("SetupLedData", 3, 1, 0);      // seed a variable field
//   fw->lockParty.HoldFor(5000);                        // the OS holds the lock for 5 s
//   fw->pm1.HoldGblEnClear(true);                       // GBL_EN never set
//   fw->tables.SetServiceServes(false);                 // firmware-table service as under Wine
//   fw->tables.InstallHardwareReduced(false);           // hardware-reduced tables, no RSDT
//   fw->mailbox.SetAnswering(false);                    // the firmware stops answering
#pragma once

#include "sim/board.h"
#include "sim/firmware/acpi_tables.h"
#include "sim/firmware/pm1_lock.h"
#include "sim/firmware/variable_store.h"

namespace sim {

// Name of the board state section that keeps the variable store.
constexpr const char *kVariablesSection = "firmware-variables";

struct FirmwareModels {
    explicit FirmwareModels(Board &board);

    AcpiTables tables;
    VariableStore store;
    MailboxFirmware mailbox;
    Pm1EventBlock pm1;
    GlobalLockParty lockParty;
};

// Adds the firmware's memory (ACPI tables, mailbox), tables, variable store (seeded with
// the defaults, kept in the state section kVariablesSection), mailbox handler, PM1 ports
// and lock holder to the board, and serves the tables through the firmware-table service.
FirmwareModels &PlaceFirmware(Board &board, const BoardProfile &profile);

// The models placed on this board by its current wiring, or null (board.Find<>()).
FirmwareModels *FirmwareOf(Board &board);

}  // namespace sim
