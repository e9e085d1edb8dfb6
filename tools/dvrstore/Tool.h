// The dvrstore command line as a function, so that tests run it in-process.
#pragma once

#include <string>
#include <vector>

namespace tool {

// Parses and runs one command line (args[0] is the program name). Prints a failure as one line
// "dvrstore: <message>" on standard error. Returns the exit code: 0 success, 1 failure, 2 bad
// usage.
int RunTool(const std::vector<std::string>& args);

}  // namespace tool
