// The simulated board's HWIO functions under the names the linker gives them in a
// program linked with --wrap=<function> (the benchmark's timing layer, the tests' switch
// to a QEMU machine): calls of the libraries reach __wrap_<function>, which may call on
// to these.
#pragma once

#include "platform/hwio.h"

extern "C" {
#define BK_HWIO_DECLARE_REAL(type, name, parameters) type PLATFORM_STDCALL __real_##name parameters;
HWIO_FUNCTIONS(BK_HWIO_DECLARE_REAL)
#undef BK_HWIO_DECLARE_REAL
}
