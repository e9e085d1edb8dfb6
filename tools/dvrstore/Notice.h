// The tool's notices: lines on standard error beside a command's output.
#pragma once

#include <string>

namespace tool {

// Writes `text` to standard error as one line ("dvrstore: ...").
void PrintNotice(const std::string& text);

}  // namespace tool
