// How boardctl loads the plug-in and talks to the simulated board. Natively the plug-in
// code is linked in and runs against the simulator library; in boardctl.exe the real
// itembridge.dll is loaded with LoadLibraryA against our HWIO.dll and ITEMHOST.dll.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "itembridge/framework/item.h"
#include "tools/itemhost/itemhost_api.h"

namespace boardctl {

class PluginHost {
public:
    virtual ~PluginHost() = default;

    // Loads the plug-in, which builds its catalogue and registers its items.
    virtual bool LoadPlugin(std::string &error) = 0;

    // Debug-output lines received since the last call.
    virtual std::vector<std::string> TakeTrace() = 0;
    // HWIO calls made since the last call, one line each.
    virtual std::vector<std::string> TakeHwioCalls() = 0;
    // Forgets them unseen: a run makes hundreds, and most commands do not show them.
    virtual void DropHwioCalls() = 0;

    // The firmware variable field behind an item ("Setup.FastBoot", "SetupLedData+0x3")
    // from the catalogue's link data; empty for items that have none.
    std::string VariableField(uint32_t id);
    // The same field as variable name (ASCII), offset and size, for reading it back.
    static bool VariableFieldRef(uint32_t id, std::string &variable, uint32_t &offset, uint32_t &size);
    // Hidden helper items of the catalogue (built with the others, but neither traced nor
    // registered), counted from the same link data.
    static int HiddenItemCount();
};

std::unique_ptr<PluginHost> MakePluginHost();

// The host's view of one registered item.
struct Item {
    HOST_ITEM entry;
    ITEM_DESCRIPTOR descriptor;
};

std::vector<Item> RegisteredItems();
ITEM_STATUS GetValue(const Item &item);
ITEM_STATUS SetValue(const Item &item, uint32_t value, uint32_t request);

}  // namespace boardctl
