#include "sim/firmware/firmware.h"

#include <map>
#include <memory>

namespace sim {

namespace {

// The board owns the models; this only remembers where they are, and forgets them when
// the board drops its devices (rebuild, destruction).
std::map<const Board *, std::weak_ptr<FirmwareModels>> &Registry() {
    static std::map<const Board *, std::weak_ptr<FirmwareModels>> registry;
    return registry;
}

}  // namespace

FirmwareModels::FirmwareModels(Board &board)
    : tables(board),
      mailbox(board, store, kMailboxBase),
      pm1(kPm1aEventBlockPort),
      lockParty(board, [this] { return tables.lockWord(); }, pm1) {}

FirmwareModels &PlaceFirmware(Board &board, const BoardProfile &profile) {
    board.addRam(kAcpiTablesBase, kAcpiTablesSize, "acpi-tables");
    board.addRam(kMailboxBase, kMailboxSize, "fw-mailbox");

    auto models = std::make_shared<FirmwareModels>(board);
    board.make<std::shared_ptr<FirmwareModels>>(models);
    Registry()[&board] = models;
    FirmwareModels &fw = *models;

    fw.tables.install(profile.smiCommandPort);
    fw.store.seedDefaults();
    fw.mailbox.attach();
    fw.mailbox.setLockWordProbe([&fw] { return fw.lockParty.word(); });
    fw.pm1.attach(board);

    board.setFirmwareTableProvider(
        [&fw](DWORD provider, DWORD tableId, void *buffer, DWORD size) {
            return fw.tables.serve(provider, tableId, buffer, size);
        });
    board.addStateSection(
        kVariablesSection, [&fw] { return fw.store.toJson(); },
        [&fw](const nlohmann::json &j) { fw.store.fromJson(j); });
    return fw;
}

FirmwareModels *FirmwareOf(Board &board) {
    auto it = Registry().find(&board);
    if (it == Registry().end()) return nullptr;
    auto p = it->second.lock();
    return p.get();
}

}  // namespace sim
