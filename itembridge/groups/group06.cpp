// Group 0x06: its items arrive with the code that serves them; until then the chain is
// empty.
#include "itembridge/framework/chains.h"

const ItemChain kGroup06Chain = {nullptr, 0};
