// H.264 frames whose sequence parameter set claims pictures of 16384x16384, beyond what
// libavcodec decodes: the test pattern's frames with their SPS replaced, so that nothing of the
// stream decodes and libavcodec complains of every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "app/RecordedFrame.h"
#include "support/TestVideo.h"

namespace tooltest {

// Baseline profile, level 5.1, pic_width_in_mbs_minus1 and pic_height_in_map_units_minus1 1023,
// behind a 4-byte start code.
inline const std::vector<uint8_t> kOversizedSps = {0,    0,    0,    1,    0x67, 0x42, 0xC0, 0x33,
                                                   0xDA, 0x00, 0x10, 0x00, 0x00, 0x80, 0x19};

// The frame with each SPS (NAL unit type 7) replaced by kOversizedSps.
inline std::vector<uint8_t> WithOversizedSps(const std::vector<uint8_t>& frame) {
  std::vector<size_t> starts;  // where each unit's bytes begin, after its start code
  for (size_t i = 0; i + 3 <= frame.size(); ++i)
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) starts.push_back(i + 3);
  std::vector<uint8_t> out;
  for (size_t n = 0; n < starts.size(); ++n) {
    size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : frame.size();
    while (n + 1 < starts.size() && end > starts[n] && frame[end - 1] == 0) --end;
    if ((frame[starts[n]] & 0x1F) == 7) {
      out.insert(out.end(), kOversizedSps.begin(), kOversizedSps.end());
      continue;
    }
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), frame.begin() + starts[n], frame.begin() + end);
  }
  return out;
}

// `frames` test pattern frames (a key frame every 10) claiming the oversized pictures; empty
// without an H.264 encoder.
inline std::vector<dvrtest::EncodedFrame> OversizedFrames(int frames) {
  std::vector<dvrtest::EncodedFrame> out = dvrtest::EncodeTestPattern(kFormatH264, 0, frames, 10);
  for (dvrtest::EncodedFrame& frame : out) frame.bytes = WithOversizedSps(frame.bytes);
  return out;
}

}  // namespace tooltest
