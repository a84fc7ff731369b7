// Group 0x13: the two lighting switches of "SetupLedData". This chain has no header item.
#include "itembridge/framework/item_ids.h"
#include "itembridge/firmware/variable_item.h"
#include "itembridge/framework/catalogue.h"
#include "itembridge/framework/chains.h"

namespace {

using namespace item_id;

constexpr uint32_t kBase = catalogue::kGroup13;

constexpr VAR_FIELD kLedS0 = LedField(3, 1);
constexpr VAR_FIELD kLedS5 = LedField(4, 1);

const ItemLink kLinks[] = {
    VariableLink<C_LED_ITEM>(kBase + 0, SwitchDescriptor(kIdLedS0, "RGB LED S0 Switch", 1), &kLedS0),
    VariableLink<C_LED_ITEM>(kBase + 1, SwitchDescriptor(kIdLedS5, "RGB LED S5 Switch", 1), &kLedS5),
};

}  // namespace

const ItemChain kGroup13Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]), 0, 0};
