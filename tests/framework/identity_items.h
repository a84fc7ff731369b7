// The identity chain as the host must see it, in registration order: one table for the
// native checks and the checks of the real plug-in under Wine.
#pragma once

#include <stdint.h>

#include "itembridge/framework/item.h"

namespace bktest {

struct IdentityRow {
    uint32_t id;
    const char *name;
    uint32_t step, count;
    int32_t getCode;
    uint32_t getValue;
};
inline constexpr IdentityRow kIdentity[] = {
    {0x000600A0, nullptr, 0, 0, STS_SUCCESS, 0},                // header, C_FIXED_ITEM
    {0x00060001, "Item flag", 0, 0, STS_SUCCESS, 0x40},         // C_CONST_ITEM 0x40
    {0x00060008, "Item capability", 0, 0, STS_SUCCESS, 0},      // C_CONST_ITEM 0 (never IS_DEFAULT)
    {0x00060009, "Item control", 0, 0, STS_SUCCESS, 0},         // C_CONST_ITEM 0
    {0x00070005, "New CPU Installed", 1, 2, STS_SUCCESS, 0},    // C_CONST_ITEM 0
    {0x0006000C, nullptr, 0, 0, STS_SUCCESS, 0},                // C_FIXED_ITEM
};
inline constexpr unsigned kIdentityCount = sizeof kIdentity / sizeof kIdentity[0];

}  // namespace bktest
