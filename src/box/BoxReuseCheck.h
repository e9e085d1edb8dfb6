// What a box reader asks to learn whether the recorder has reused the box it holds open. The
// catalogue of boxes answers; the box layer needs nothing else of it.
#pragma once

#include <cstdint>

#include "format/BoxFormat.h"

namespace dvr {

class BoxReuseCheck {
 public:
  virtual ~BoxReuseCheck() = default;

  // *written = 1 when the box has been reused since it was opened (its id lies below every box
  // the catalogue holds), else 0. A result other than 0 leaves *written at 0: nothing says the
  // box was reused.
  virtual int32_t IsFileWrite(const tagIDENTIFY* box, int* written) = 0;
};

}  // namespace dvr
