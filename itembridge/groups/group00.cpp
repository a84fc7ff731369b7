// Group 0x00: the plug-in's own identity items.
#include "itembridge/framework/chains.h"
#include "itembridge/framework/catalogue.h"

namespace {

// Locked descriptor with default and minimum 0. Step and count stay 0 unless given, as "New CPU
// Installed" does with 1 and 2.
constexpr ITEM_DESCRIPTOR Identity(uint32_t id, const char *name, uint32_t step = 0, uint32_t count = 0) {
    return ITEM_DESCRIPTOR{id, name, ITEM_FLAG_LOCKED, 0, 0, step, count, nullptr, 0, 0};
}

constexpr uint32_t kBase = catalogue::kGroup00;

const ItemLink kLinks[] = {
    RegisteredLink<C_FIXED_ITEM>(kBase + 0, HeaderDescriptor(0x000600A0, 0)),
    RegisteredLink<C_CONST_ITEM, 0x40u>(kBase + 1, Identity(0x00060001, "Item flag")),
    RegisteredLink<C_CONST_ITEM, 0u>(kBase + 2, Identity(0x00060008, "Item capability")),
    RegisteredLink<C_CONST_ITEM, 0u>(kBase + 3, Identity(0x00060009, "Item control")),
    RegisteredLink<C_CONST_ITEM, 0u>(kBase + 4, Identity(0x00070005, "New CPU Installed", 1, 2)),
    RegisteredLink<C_FIXED_ITEM>(kBase + 5, Identity(0x0006000C, nullptr)),
};

}  // namespace

const ItemChain kGroup00Chain = {kLinks, sizeof(kLinks) / sizeof(kLinks[0]), 0, 0};
