#include "sim/standard_board.h"

#include "sim/devices/board_io.h"
#include "sim/devices/oc_mailbox.h"
#include "sim/devices/pci_functions.h"
#include "sim/devices/processor.h"
#include "sim/devices/voltage_regulators.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/flash_firmware.h"

namespace sim {

// The monitor's voltage inputs are the regulators' outputs behind the board's dividers:
// the core rail through 100/909 (register 0x00), the memory rail directly (0x0A), the
// CPU input rail halved (0x0E). What the voltage items program shows in the readings.
static void WireVoltageInputs(Board &board) {
    BoardIoModels *io = BoardIoOf(board);
    SmbusModels *smb = SmbusOf(board);
    if (io == nullptr || smb == nullptr) return;
    io->sensors.FollowVoltage(0x00, [smb] { return smb->vr.RailMillivolts(VrController::kCore) * 909 / 1009; });
    io->sensors.FollowVoltage(0x0A, [smb] { return smb->reg10.RailMillivolts(3); });
    io->sensors.FollowVoltage(0x0E, [smb] { return smb->reg10.RailMillivolts(1) / 2; });
}

static void Wire(Board &board, const BoardProfile &profile) {
    board.AddRam(kLowRamBase, kLowRamSize, "low-ram");
    if (profile.dmaPoolSize) board.AddRam(profile.dmaPoolBase, profile.dmaPoolSize, "dma-pool");

    PlaceProcessor(board, profile);
    PlaceOcMailbox(board, profile);

    PlaceEcamBus0(board);
    PlaceHostBridge(board, profile);
    PlaceGraphics(board, profile);
    PlaceLpcBridge(board);
    // SMBus host controller at 0:31.4 and the voltage regulators on its bus.
    PlaceSmbus(board, profile);

    // Super I/O chip, hardware monitor, sensor window, PCH GPIO pads, fan headers.
    PlaceBoardIo(board, profile);
    PlacePchPrimaryRail(board);  // the PCH 1.8 V rail its two pads select
    WireVoltageInputs(board);

    // Firmware: ACPI tables, variable store and mailbox, PM1 event block, global lock.
    FirmwareModels &fw = PlaceFirmware(board, profile);
    SeedProcessorVariables(fw.store, profile);
    // The processor's reset code writes its core counts and default ratios at every
    // power-on, whatever the kept variables say: the profile's processor is the one there.
    board.AddAfterStateLoad([&fw, &board] { SeedProcessorVariables(fw.store, board.Profile()); });
    PlaceGraphicsRatioBytes(board, profile);
    // Flash chip, CMOS, ports 0x80/0xE0 and the firmware's flash SMI handlers.
    PlaceFlashParts(board, profile);
}

void BuildStandardBoard(Board &board, const BoardProfile &profile) {
    board.SetWiring(Wire);
    board.Rebuild(profile);
}

}  // namespace sim
