// CZUtil::CopyZFrame: copies a frame into an existing frame object.
#include "outside/ZFrame.h"
#include "outside/ZFrame2.h"
#include "util/ZUtil.h"

// The destination takes a copy of the source's whole buffer (record and payload), so the two
// frames are independent afterwards. A null frame, or a copy that runs out of memory, answers 0
// and leaves the destination as it was.
int CZUtil::CopyZFrame(CZFrame* dest, CZFrame* src) {
  if (dest == nullptr || src == nullptr) return 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  src->GetBuffer(&buffer, &length);
  return dest->SetBuffer(buffer, length, 1) ? 1 : 0;
}

int CZUtil::CopyZFrame(CZFrame2* dest, CZFrame2* src) {
  if (dest == nullptr || src == nullptr) return 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  src->GetBuffer(&buffer, &length);
  return dest->Create(buffer, length, 1) ? 1 : 0;
}
