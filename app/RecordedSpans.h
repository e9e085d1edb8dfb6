// The continuous stretches of one camera's recording within a window of time, read from the
// records of its boxes' index files (no frame is read): a stretch ends where the camera's next
// frame comes more than a bound later, so that a gap in the recording shows.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Store.h"

namespace tool {

// The most seconds a window spans: a local day of 25 hours.
constexpr int32_t kMostSpanWindowSeconds = 25 * 3600;
// A camera whose next frame comes more than this many seconds after its frame before it has a
// gap there.
constexpr int32_t kSpanGapSeconds = 2;

// One stretch, in the store's GMT seconds: the seconds of its first and last frame, and its
// frames.
struct RecordedSpan {
  int32_t first = 0;
  int32_t last = 0;
  int64_t frames = 0;
};

// The stretches of `camera` (0-based) whose frames lie in [from, to), oldest first, each cut to
// the window; a stretch ends where the camera's next frame's second lies more than `gapSeconds`
// after the second of its frame before it. Boxes whose index cannot be opened or read as a header
// (one being reused as it is read among them) are passed over; a read that fails midway fails
// naming the index file. Fails as a bad value for a window that is empty, reversed or longer than
// kMostSpanWindowSeconds, and as the gathering does (Store::GatherForViewing).
std::vector<RecordedSpan> FindRecordedSpans(Store& store, int camera, int32_t from, int32_t to,
                                            int32_t gapSeconds = kSpanGapSeconds);

}  // namespace tool
