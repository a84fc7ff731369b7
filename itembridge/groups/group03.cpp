// Group 0x03: its items arrive with the code that serves them; until then the chain is
// empty. The bytes other groups read already exist, at their load values.
#include "itembridge/groups/group03.h"

#include "itembridge/framework/chains.h"

uint8_t IGD_OR_OGD = 0;
uint8_t gtRatioLocked = 1;

const ItemChain kGroup03Chain = {nullptr, 0};

void Group03ResetForTests() {
    IGD_OR_OGD = 0;
    gtRatioLocked = 1;
}
