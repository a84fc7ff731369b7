// Group 0x11: its items arrive with the code that serves them; until then the chain is
// empty.
#include "itembridge/framework/chains.h"

const ItemChain kGroup11Chain = {nullptr, 0};
