// How long a store's boxes hold footage at the rate of what they hold now.
#pragma once

#include <cstdint>
#include <vector>

#include "app/BoxLayout.h"
#include "app/CatalogueSummary.h"
#include "app/Store.h"

namespace tool {

struct SpaceHeld {
  bool known = false;  // the store keeps a layout and holds a span
  BoxLayout layout;    // the store's layout
  uint32_t boxes = 0;  // the boxes kept
  double filled = 0;   // boxes' worth held
  int64_t holdsSeconds = 0;
};

// The space held by the store whose catalogue is `boxes`, recorded from `first` to `last` (GMT
// seconds): the layout's boxes, or as many as the drives hold when that is fewer (a recorder
// keeps no more), and how long they hold footage at the rate of the span and the boxes' worth
// held. Not known when the store keeps no layout or the span tells nothing.
SpaceHeld MeasureSpaceHeld(Store& store, const std::vector<BoxSummary>& boxes, int32_t first,
                           int32_t last);

}  // namespace tool
