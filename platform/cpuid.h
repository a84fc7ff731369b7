// The CPUID instruction. Windows builds execute it; native builds ask the simulated
// processor (the board simulator provides Sim_Cpuid).
#pragma once

#include <stdint.h>

#include "platform/types.h"

#if !defined(_WIN32)
// The simulated processor's answer (regs: EAX, EBX, ECX, EDX).
extern "C" void IB_STDCALL Sim_Cpuid(DWORD leaf, DWORD subleaf, DWORD *regs4);
#endif

inline void PlatformCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx,
                          uint32_t *edx) {
#if defined(_WIN32)
    __asm__ volatile("cpuid" : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx) : "a"(leaf), "c"(subLeaf));
#else
    DWORD regs[4] = {0, 0, 0, 0};
    Sim_Cpuid(leaf, subLeaf, regs);
    *eax = regs[0];
    *ebx = regs[1];
    *ecx = regs[2];
    *edx = regs[3];
#endif
}
