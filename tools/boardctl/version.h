// "boardctl --version": the builds of the tool, the plug-in and the update library.
#pragma once

#include <string>

namespace boardctl {

// Three lines: the tool's version and build, the plug-in's build and catalogue, the
// update library's build and the firmware identity it carries.
std::string VersionText();

}  // namespace boardctl
