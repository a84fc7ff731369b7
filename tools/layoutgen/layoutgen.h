// Setup layout generator: reads packed setup structure definitions and turns each
// structure into the row list of its layout table (name, byte offset, byte size).
//
// Definition form (one or more structures per file):
//
//   // comment                      (also /* ... */)
//   struct Setup {
//     UINT8   Numlock;
//     UINT8   FastBoot @ 0x0001;    // "@ offset" pins the field: the generator refuses
//                                   // the definition if the field does not start there
//     CHAR16  SaveSetupProfileName[16];
//   };
//
// Members are scalars of 1, 2, 4 or 8 bytes or one-dimensional arrays of them; the
// structure is packed (byte alignment). An array becomes one row per element, named
// "Member[i]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace layoutgen {

// Longest row name that fits the 48-byte NUL-terminated name field.
constexpr std::size_t kMaxNameLength = 47;

struct Member {
  std::string type;                 // as written, e.g. "UINT16"
  std::string name;                 // member name without index
  unsigned size = 0;                // element size in bytes
  std::optional<uint64_t> count;    // element count for arrays
  std::optional<uint64_t> pin;      // required starting offset, if given
  std::string where;                // "file:line" for messages
};

struct Structure {
  std::string name;
  std::string where;
  std::vector<Member> members;
};

struct Row {
  std::string name;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct Table {
  std::string name;
  std::vector<Row> rows;
  uint64_t bytes = 0;               // last row's offset plus its size
};

// Parses definition text. On failure returns false and appends "file:line: message"
// lines to errors.
bool ParseDefinitions(const std::string &text, const std::string &file,
                      std::vector<Structure> &out, std::vector<std::string> &errors);

// Lays out one structure by the table rules (packed, contiguous, unique names of at
// most kMaxNameLength characters that do not start with a digit, sizes 1/2/4/8).
// On failure returns false and appends messages that name the offending field.
bool BuildTable(const Structure &s, Table &out, std::vector<std::string> &errors);

// Checks a finished row list against the table rules; used on tables built by
// BuildTable and by tests on tables compiled into the driver.
bool CheckRows(const std::string &table, const std::vector<Row> &rows,
               std::vector<std::string> &errors);

// C++ initializer rows for a table: one "{ "Name", 0x0000, 1 }," line per row.
std::string EmitRows(const Table &t);

}  // namespace layoutgen
