// How a caller asks long work to end early (an operator's Ctrl-C, a service shutting down): the
// work asks the predicate between its steps and ends as its contract says. An empty predicate
// never asks.
#pragma once

#include <functional>

namespace tool {

using StopPredicate = std::function<bool()>;

// True when `stop` is set and asks to stop now.
inline bool StopAsked(const StopPredicate& stop) { return stop && stop(); }

}  // namespace tool
