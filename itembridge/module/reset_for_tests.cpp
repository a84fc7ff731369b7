// Native test builds only: put the plug-in back into its just-loaded state so that each
// test can build the catalogue afresh against a new simulated board.
#include "acpi/acpi.h"
#include "hw/smbus.h"
#include "hw/trace.h"
#include "itembridge/firmware/global_lock.h"
#include "itembridge/framework/arena.h"
#include "itembridge/framework/item_table.h"
#include "itembridge/groups/group_context.h"
#include "itembridge/module/entry.h"

void ItemBridgeResetForTests() {
    ItemArena::ResetForTests();
    ItemTable::ResetForTests();
    AcpiResetForTests();
    GlobalLockResetForTests();
    ItemBridgeGroupContext().Reset();
    SmbusResetForTests();
    HwSetTraceSink(nullptr);
}
