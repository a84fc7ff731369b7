// Group 0x0E: its items arrive with the code that serves them; until then the chain is
// empty.
#include "itembridge/framework/chains.h"

const ItemChain kGroup0EChain = {nullptr, 0};
