// Module state of the CPU tuning group that other groups read.
#pragma once

#include <stdint.h>

// Integrated graphics enabled, as the graphics ratio constructor (and the regulator-rail
// constructors) last probed it; 0 at load.
extern uint8_t IGD_OR_OGD;
// 1 when the graphics domain offers no ratio overclocking (and at load, and when no
// integrated graphics is present).
extern uint8_t gtRatioLocked;

// Native test builds: back to the state at load (nothing staged, the two bytes above).
void Group03ResetForTests();
