// The CPUID instruction: Windows builds execute it (hw/); native builds have no processor
// of their own to ask and take the answer from the host they are linked into.
#pragma once

#include "platform/types.h"

#if !defined(_WIN32)
// The host's answer to CPUID leaf / sub-leaf (regs4: EAX, EBX, ECX, EDX). Whatever the
// native program links provides it, as it provides the kernel32 services.
extern "C" void PLATFORM_STDCALL HostCpuid(DWORD leaf, DWORD subleaf, DWORD *regs4);
#endif
