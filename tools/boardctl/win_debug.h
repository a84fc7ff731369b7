// Windows only: catches the debug-print exception that OutputDebugStringA raises, so
// that a host program can read what the plug-in sends to the debugger output.
#pragma once

#include <string>
#include <vector>

namespace boardctl {

// Installs the handler once; from then on every OutputDebugStringA text of the process
// is collected.
void StartDebugCapture();
// Texts received since the last call, one per OutputDebugStringA call, as sent.
std::vector<std::string> TakeDebugTexts();

}  // namespace boardctl
