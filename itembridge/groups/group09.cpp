// Group 0x09: its items arrive with the code that serves them; until then the chain is
// empty.
#include "itembridge/framework/chains.h"

const ItemChain kGroup09Chain = {nullptr, 0};
