// How far long work has come, told to whoever runs it: the tool draws a bar on a terminal, other
// callers may count or ignore it.
#pragma once

#include <cstdint>
#include <functional>

namespace tool {

struct ProgressMark {
  uint64_t done = 0;      // the work done so far, in the work's own unit (seconds, records)
  uint64_t total = 0;     // the whole of the work in that unit; 0 when unknown
  bool finished = false;  // the last mark of a run
};

// Called with the first mark when the work begins, then as it goes on, and with a finished mark
// when it ends; a run cut short by a failure may end without one.
using ProgressReport = std::function<void(const ProgressMark&)>;

}  // namespace tool
