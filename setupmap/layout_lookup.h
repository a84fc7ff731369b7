// Host-side access to the generated setup layout tables (the same data the driver
// carries), for the board simulator and tools: tables by kind, variable sizes, and
// the field behind a (variable, offset) pair. No heap, no C runtime.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "setupmap/setup_layout.h"

// Table of a kind 0-4 ("Setup", "CpuSetup", "MeSetup", "SaSetup", "PchSetup") with its
// entry count in *count; nullptr (and *count = 0) for any other kind. count may be null.
const SETUP_LAYOUT_ENTRY *SetupLayoutTable(unsigned kind, uint16_t *count);

// Kind of a variable name ("Setup" -> 0 ... "PchSetup" -> 4); -1 for other names.
int SetupLayoutKindOf(const char *variableName);

// Variable name of a kind 0-4; nullptr otherwise.
const char *SetupLayoutVariableName(unsigned kind);

// Size of the variable's data (last entry's offset plus size): "Setup" 3311,
// "CpuSetup" 851, "MeSetup" 55, "SaSetup" 1132, "PchSetup" 1940; 0 for other names.
uint32_t SetupLayoutVariableSize(const char *variableName);

// The field whose bytes include offset; nullptr for an unknown variable or an offset
// at or beyond the variable's size.
const SETUP_LAYOUT_ENTRY *SetupLayoutFieldAt(const char *variableName, uint64_t offset);

// The field of that name ("FastBoot", "StateRatio[0]"); nullptr if there is none.
const SETUP_LAYOUT_ENTRY *SetupLayoutFindField(const char *variableName, const char *fieldName);

// Writes "Variable.Field" for the field at offset, or "Variable.Field+N" when offset
// is N bytes into the field, NUL-terminated. Returns false (and writes an empty string
// when bufferSize > 0) if there is no such field or the text does not fit.
bool SetupLayoutFieldName(const char *variableName, uint64_t offset, char *buffer, size_t bufferSize);
