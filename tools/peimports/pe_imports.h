// The import address slots of a loaded Windows module: a module's calls to another DLL's
// functions go through these slots, so rewriting one points that module's calls at
// another function (ITEMHOST's clock redirection, the recording HWIO.dll's watch on the
// plug-in's waits and firmware-table lookups).
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace peimports {

struct ImportPatch {
    const char *function;     // imported by name
    ULONG_PTR replacement;
    ULONG_PTR *original;      // receives the slot's old value (may be null)
};

// Rewrites the slots of `module`'s imports from `dll` (compared without case) that the
// patches name; returns how many slots were rewritten.
int PatchImports(HMODULE module, const char *dll, const ImportPatch *patches, size_t count);

}  // namespace peimports
