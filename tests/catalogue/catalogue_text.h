// The built catalogue as text, for comparison with the reviewed golden file: the trace of
// process attach and every registered item's descriptor words, as the host sees them.
// One form for the native test and the test of the real plug-in under Wine.
#pragma once

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "itembridge/framework/item.h"

namespace bktest {

// One debugger output call per line: the "\r\n" every trace line ends in is dropped, a
// text without it is marked.
inline std::string TraceText(const std::vector<std::string> &calls) {
    std::string out;
    for (const std::string &c : calls) {
        if (c.size() >= 2 && c.compare(c.size() - 2, 2, "\r\n") == 0)
            out += c.substr(0, c.size() - 2) + "\n";
        else
            out += c + " <no line end>\n";
    }
    return out;
}

// The ten descriptor words; the two pointers as the texts they point to.
inline std::string DescriptorText(const ITEM_DESCRIPTOR &d) {
    char words[160];
    std::snprintf(words, sizeof words, "%08X flags=%08X default=%u min=%08X step=%u count=%u range=%u..%u", d.id,
                  d.flags, d.defaultValue, d.minValue, d.step, d.count, d.rangeLow, d.rangeHigh);
    std::string s = words;
    s += d.name != nullptr ? std::string(" \"") + d.name + "\"" : std::string(" -");
    if (d.optionNames != nullptr) {
        s += " options=[";
        for (uint32_t i = 0; i < d.count; ++i) {
            if (i != 0) s += "|";
            s += d.optionNames[i] != nullptr ? d.optionNames[i] : "-";
        }
        s += "]";
    }
    return s + "\n";
}

// The golden file's sections by heading ("# name" lines); lines before the first heading
// are a comment.
inline std::map<std::string, std::string> GoldenSections(const std::string &path) {
    std::ifstream in(path);
    std::map<std::string, std::string> sections;
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0) {
            current = line.substr(2);
            sections[current];
        } else if (!current.empty()) {
            sections[current] += line + "\n";
        }
    }
    return sections;
}

constexpr const char *kTraceSection = "trace of process attach";
constexpr const char *kRegisteredSection = "registered items, in registration order";
constexpr const char *kCountsSection = "counts";

}  // namespace bktest
