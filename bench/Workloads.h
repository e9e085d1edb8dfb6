// The cases of the benchmark, in the order of the table.
#pragma once

#include <vector>

#include "Harness.h"

namespace bench {

std::vector<Case> IngestCases(bool quick);
std::vector<Case> SearchCases(bool quick);
std::vector<Case> PlaybackCases(bool quick);
std::vector<Case> GatheringCases(bool quick);
std::vector<Case> KeyFrameCases(bool quick);

// The peak resident memory (KiB) of a writer (side 0) or a player (side 1) of a box of
// `records` records, measured in this process; prints it.
int RunMemoryProbe(int side, int64_t records, const std::string& dir);

}  // namespace bench
