// The CPUID instruction: Windows builds execute it (hw/), native builds ask the simulated
// processor, which the board simulator provides.
#pragma once

#include "platform/types.h"

#if !defined(_WIN32)
// The simulated processor's answer (regs: EAX, EBX, ECX, EDX).
extern "C" void IB_STDCALL Sim_Cpuid(DWORD leaf, DWORD subleaf, DWORD *regs4);
#endif
