// Group 0x0B: its items arrive with the code that serves them; until then the chain is
// empty.
#include "itembridge/framework/chains.h"

const ItemChain kGroup0BChain = {nullptr, 0};
