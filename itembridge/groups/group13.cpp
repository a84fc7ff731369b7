// Group 0x13: the two lighting switches of "SetupLedData". This chain has no header item.
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"

namespace {

constexpr uint32_t kBase = catalogue::kGroup13;

constexpr ITEM_DESCRIPTOR Switch(uint32_t id, const char *name) {
    return ITEM_DESCRIPTOR{id, name, 0, 1, 0, 1, 2, nullptr, 0, 0};
}

const ItemLink kLinks[] = {
    RegisteredLink<C_LED_ITEM, 1u, 3u>(kBase + 0, Switch(0x13060040, "RGB LED S0 Switch")),
    RegisteredLink<C_LED_ITEM, 1u, 4u>(kBase + 1, Switch(0x13060044, "RGB LED S5 Switch")),
};

}  // namespace

const ItemChain kGroup13Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0])};
