// Control functions for the flash side of the board (flash chip, flash firmware, CMOS,
// port 0x80), for tools and the Windows test host (in HWIO.dll, like sim_api.h). They
// work on the current board and fail (FALSE / 0) when it has no flash parts.
#pragma once

#include "platform/types.h"

extern "C" {

// Secure flash offered by the firmware's policy (the default) or not.
BOOL PLATFORM_STDCALL Sim_FlashSetSecure(BOOL offered);
// Programs the whole chip with `size` bytes (must be the 24 MiB image size).
BOOL PLATFORM_STDCALL Sim_FlashLoad(const void *image, DWORD size);
// Port 0x80 codes written so far: copies up to size of them, returns how many there are.
DWORD PLATFORM_STDCALL Sim_PostCodes(BYTE *buffer, DWORD size);
// A CMOS register.
BYTE PLATFORM_STDCALL Sim_CmosRead(BYTE index);
// Flash commands (begin ... end) the firmware handled, and how many of them failed.
DWORD PLATFORM_STDCALL Sim_FlashCommands(DWORD *failed);
// The flash commands so far as text, one a line ("erase 0x830000+0x1000", ...). Returns
// the length of the whole text (without the terminator): >= size means it was cut.
DWORD PLATFORM_STDCALL Sim_FlashCommandTexts(char *buffer, DWORD size);
// Verify commands so far: copies up to size of their method bytes, returns how many.
DWORD PLATFORM_STDCALL Sim_FlashVerifies(BYTE *methods, DWORD size);
// The flash block at offset fails to erase (erase TRUE) or to program, from now on.
BOOL PLATFORM_STDCALL Sim_FlashFailBlock(DWORD offset, BOOL erase);
// Undoes Sim_FlashFailBlock: the block erases (erase TRUE) or programs again.
BOOL PLATFORM_STDCALL Sim_FlashHealBlock(DWORD offset, BOOL erase);

}  // extern "C"
