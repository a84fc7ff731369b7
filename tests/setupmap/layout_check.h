// Checks of a layout table against the table rules, written independently of the
// generator so that they also catch a generator fault: offsets from 0 without gaps or
// overlaps, sizes 1/2/4/8, names NUL-padded, unique, of letters, digits and '_' with
// at most one "[i]" suffix, not starting with a digit, and arrays whose elements are
// adjacent, counted from 0 without gaps and of one size.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "setupmap/setup_layout.h"

inline std::vector<std::string> LayoutRuleViolations(const SETUP_LAYOUT_ENTRY *t, unsigned count) {
  std::vector<std::string> bad;
  std::set<std::string> names;
  std::map<std::string, unsigned> arrayLength;  // base name -> elements seen
  std::string previousBase;
  uint64_t expected = 0;
  for (unsigned i = 0; i < count; ++i) {
    const SETUP_LAYOUT_ENTRY &e = t[i];
    std::string where = "row " + std::to_string(i);
    size_t len = 0;
    while (len < sizeof e.Name && e.Name[len]) ++len;
    if (len == sizeof e.Name) { bad.push_back(where + ": name not terminated"); continue; }
    for (size_t k = len; k < sizeof e.Name; ++k)
      if (e.Name[k]) { bad.push_back(where + ": name not NUL-padded"); break; }
    std::string name(e.Name, len);
    where += " '" + name + "'";
    if (e.Offset != expected) bad.push_back(where + ": offset " + std::to_string(e.Offset) + ", expected " + std::to_string(expected));
    if (e.Size != 1 && e.Size != 2 && e.Size != 4 && e.Size != 8) bad.push_back(where + ": size " + std::to_string(e.Size));
    expected = e.Offset + e.Size;
    if (!names.insert(name).second) bad.push_back(where + ": duplicate");

    std::string base = name, index;
    size_t open = name.find('[');
    if (open != std::string::npos) {
      base = name.substr(0, open);
      index = name.substr(open + 1);
      if (index.size() < 2 || index.back() != ']') { bad.push_back(where + ": malformed index"); continue; }
      index.pop_back();
    }
    bool charsOk = !base.empty() && !(base[0] >= '0' && base[0] <= '9');
    for (char ch : base) charsOk = charsOk && (isalnum(static_cast<unsigned char>(ch)) || ch == '_');
    for (char ch : index) charsOk = charsOk && ch >= '0' && ch <= '9';
    if (!charsOk) bad.push_back(where + ": bad name");
    if (open != std::string::npos) {
      unsigned n = arrayLength.count(base) ? arrayLength[base] : 0;
      if (n > 0 && previousBase != base) bad.push_back(where + ": array elements not adjacent");
      if (index != std::to_string(n)) bad.push_back(where + ": index " + index + ", expected " + std::to_string(n));
      if (n > 0 && t[i - 1].Size != e.Size) bad.push_back(where + ": element size differs");
      arrayLength[base] = n + 1;
      if (names.count(base)) bad.push_back(where + ": array name also a scalar");
    } else if (arrayLength.count(base)) {
      bad.push_back(where + ": scalar name also an array");
    }
    previousBase = base;
  }
  return bad;
}
