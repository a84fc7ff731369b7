// The twelve item chains, in the order in which the module entry runs them. Each group
// source defines its chain; groups without items have an empty chain.
#pragma once

#include "itembridge/framework/link.h"

extern const ItemChain kGroup00Chain;
extern const ItemChain kGroup03Chain;
extern const ItemChain kGroup04Chain;
extern const ItemChain kGroup06Chain;
extern const ItemChain kGroup09Chain;
extern const ItemChain kGroup0BChain;
extern const ItemChain kGroup0EChain;
extern const ItemChain kGroup10Chain;
extern const ItemChain kGroup11Chain;
extern const ItemChain kGroup13Chain;
