/*
 * Writes text to standard output unchanged; JSON gets a closing newline.
 */
#include "Printing.h"

#include <cstdio>

namespace tool {

void Print(const std::string& text) { std::fputs(text.c_str(), stdout); }

void PrintJson(const nlohmann::json& value) { Print(value.dump(2) + "\n"); }

}  // namespace tool
