// Group 0x03: its items arrive with the code that serves them; until then the chain is
// empty.
#include "itembridge/framework/chains.h"

const ItemChain kGroup03Chain = {nullptr, 0};
