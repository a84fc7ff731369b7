// The firmware variable field behind an item, read from the catalogue's constant link
// data (the same chains the plug-in is built from), so that both builds can show it.
#include <fmt/format.h>

#include "itembridge/firmware/variable_item.h"
#include "itembridge/module/entry.h"
#include "setupmap/layout_lookup.h"
#include "tools/boardctl/plugin_host.h"

namespace boardctl {

bool PluginHost::VariableFieldRef(uint32_t id, std::string &variable, uint32_t &offset, uint32_t &size) {
    for (const ItemChain *chain : kItemChains) {
        for (uint32_t i = 0; i < chain->count; ++i) {
            if (chain->links[i].descriptor.id != id) continue;
            const VAR_FIELD *f = LinkField(chain->links[i]);
            if (f == nullptr) continue;
            variable.clear();
            for (const char16_t *c = f->name; *c != 0; ++c) variable += static_cast<char>(*c < 0x80 ? *c : '?');
            offset = f->offset;
            size = f->size;
            return true;
        }
    }
    return false;
}

std::string PluginHost::VariableField(uint32_t id) {
    std::string variable;
    uint32_t offset = 0, size = 0;
    if (!VariableFieldRef(id, variable, offset, size)) return {};
    char name[128];
    if (SetupLayoutFieldName(variable.c_str(), offset, name, sizeof name)) return name;
    return fmt::format("{}+0x{:X}", variable, offset);
}

int PluginHost::HiddenItemCount() {
    int hidden = 0;
    for (const ItemChain *chain : kItemChains)
        for (uint32_t i = 0; i < chain->count; ++i) hidden += chain->links[i].hidden ? 1 : 0;
    return hidden;
}

}  // namespace boardctl
