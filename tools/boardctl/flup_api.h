// How boardctl reaches the update library: natively the library code is linked in and
// runs on the simulated board; in boardctl.exe flashkit32.dll is loaded by name.
#pragma once

#include <string>

#include "flashkit/flup.h"

namespace boardctl {

struct FlupApi {
    DWORD(PLATFORM_STDCALL *check)(BYTE *, ULONG_PTR, DWORD) = nullptr;
    DWORD(PLATFORM_STDCALL *update)(BYTE *, ULONG_PTR, DWORD) = nullptr;
    DWORD(PLATFORM_STDCALL *getImage)(BYTE *, DWORD *) = nullptr;
    DWORD *callerId = nullptr;
    int32_t *blockCount = nullptr;
    const char *message = nullptr;
};

bool LoadFlupApi(FlupApi &api, std::string &error);

}  // namespace boardctl
