// Group 0x10: its items arrive with the code that serves them; until then the chain is
// empty.
#include "itembridge/framework/chains.h"

const ItemChain kGroup10Chain = {nullptr, 0};
