/*
 * Keeps notices on standard error, apart from results on standard output.
 */
#include "Notice.h"

#include <cstdio>

namespace tool {

void PrintNotice(const std::string& text) { std::fprintf(stderr, "dvrstore: %s\n", text.c_str()); }

}  // namespace tool
