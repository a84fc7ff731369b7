/*
 * Answers queries on the layout tables by kind number or variable name. A name becomes a kind
 * through its position in kVariableNames, the kind becomes a table and count through GetLayout,
 * and the table is then searched by offset or by field name. Unknown names and offsets end in
 * null, 0, -1 or false. Returned entries point into the constant tables, so there is nothing to
 * free.
 */
#include "setupmap/layout_lookup.h"

namespace {

// The index is the kind number, so the order must follow SETUP_LAYOUT_KIND.
const char *const kVariableNames[SETUP_LAYOUT_KIND_COUNT] = {"Setup", "CpuSetup", "MeSetup", "SaSetup", "PchSetup"};

bool SameText(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Appends text at buffer[*used], keeping room for the terminating NUL.
bool Append(char *buffer, size_t size, size_t *used, const char *text) {
  for (; *text; ++text) {
    // With size 6, five characters fit and a sixth fails; those already written stay until
    // SetupLayoutFieldName clears them.
    if (*used + 1 >= size) return false;
    buffer[(*used)++] = *text;
  }
  return true;
}

}  // namespace

const SETUP_LAYOUT_ENTRY *SetupLayoutTable(unsigned kind, uint16_t *count) {
  UINT16 n = 0;
  const SETUP_LAYOUT_ENTRY *table = nullptr;
  // The range test comes before the cast to 8 bits, since kind 256 would otherwise become 0 and
  // return the Setup table.
  if (kind < SETUP_LAYOUT_KIND_COUNT) GetLayout(static_cast<UINT8>(kind), &n, &table);
  if (count) *count = n;
  return table;
}

int SetupLayoutKindOf(const char *variableName) {
  if (!variableName) return -1;
  for (unsigned k = 0; k < SETUP_LAYOUT_KIND_COUNT; ++k)
    if (SameText(variableName, kVariableNames[k])) return static_cast<int>(k);
  return -1;
}

const char *SetupLayoutVariableName(unsigned kind) {
  return kind < SETUP_LAYOUT_KIND_COUNT ? kVariableNames[kind] : nullptr;
}

uint32_t SetupLayoutVariableSize(const char *variableName) {
  int kind = SetupLayoutKindOf(variableName);
  if (kind < 0) return 0;
  uint16_t count = 0;
  const SETUP_LAYOUT_ENTRY *t = SetupLayoutTable(static_cast<unsigned>(kind), &count);
  return count ? static_cast<uint32_t>(t[count - 1].Offset + t[count - 1].Size) : 0;
}

const SETUP_LAYOUT_ENTRY *SetupLayoutFieldAt(const char *variableName, uint64_t offset) {
  int kind = SetupLayoutKindOf(variableName);
  if (kind < 0) return nullptr;
  uint16_t count = 0;
  const SETUP_LAYOUT_ENTRY *t = SetupLayoutTable(static_cast<unsigned>(kind), &count);
  // Entries are in ascending offset order without gaps: binary search for the last
  // entry starting at or before offset.
  size_t lo = 0, hi = count;
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (t[mid].Offset <= offset) lo = mid;
    else hi = mid;
  }
  // Testing count first keeps t[lo] from being read in an empty table. The subtraction cannot
  // wrap, as offset is by then known not to lie below the entry.
  if (count == 0 || offset < t[lo].Offset || offset - t[lo].Offset >= t[lo].Size) return nullptr;
  return &t[lo];
}

const SETUP_LAYOUT_ENTRY *SetupLayoutFindField(const char *variableName, const char *fieldName) {
  int kind = SetupLayoutKindOf(variableName);
  if (kind < 0 || !fieldName) return nullptr;
  uint16_t count = 0;
  const SETUP_LAYOUT_ENTRY *t = SetupLayoutTable(static_cast<unsigned>(kind), &count);
  for (uint16_t i = 0; i < count; ++i)
    if (SameText(t[i].Name, fieldName)) return &t[i];
  return nullptr;
}

bool SetupLayoutFieldName(const char *variableName, uint64_t offset, char *buffer, size_t bufferSize) {
  if (!buffer || bufferSize == 0) return false;
  buffer[0] = '\0';
  const SETUP_LAYOUT_ENTRY *e = SetupLayoutFieldAt(variableName, offset);
  if (!e) return false;
  size_t used = 0;
  // The index cannot be -1 here, because SetupLayoutFieldAt found an entry for the same name.
  bool ok = Append(buffer, bufferSize, &used, kVariableNames[SetupLayoutKindOf(variableName)]) &&
            Append(buffer, bufferSize, &used, ".") && Append(buffer, bufferSize, &used, e->Name);
  if (ok && offset != e->Offset) {
    char digits[4] = {'+', static_cast<char>('0' + (offset - e->Offset)), '\0', '\0'};  // at most +7
    ok = Append(buffer, bufferSize, &used, digits);
  }
  if (!ok) {
    buffer[0] = '\0';
    return false;
  }
  buffer[used] = '\0';
  return true;
}
