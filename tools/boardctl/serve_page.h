// The page boardctl serve shows: its files, built into the binary from tools/boardctl/web.
#pragma once

#include <cstddef>
#include <vector>

namespace boardctl {

struct PageFile {
    const char *name;  // "index.html", "app.js", …
    const char *type;  // its content type
    const char *data;
    size_t size;
};

const std::vector<PageFile> &PageFiles();

}  // namespace boardctl
