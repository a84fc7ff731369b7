// Group 0x04: its items arrive with the code that serves them; until then the chain is
// empty.
#include "itembridge/framework/chains.h"

const ItemChain kGroup04Chain = {nullptr, 0};
