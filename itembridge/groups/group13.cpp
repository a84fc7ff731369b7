// Group 0x13: its items arrive with the code that serves them; until then the chain is
// empty.
#include "itembridge/framework/chains.h"

const ItemChain kGroup13Chain = {nullptr, 0};
