// Damaged video for the key-frame maker: the first byte picks MJPEG, MPEG-4 Part 2 or H.264,
// the rest is a run of length-prefixed frames decoded in turn; after each decoded frame a key
// frame is rebuilt now and then.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "outside/IFrameMaker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Store::Get();  // nothing here should touch a file; should it, it is confined
  FuzzedDataProvider data(bytes, size);
  static constexpr int kFormats[] = {kFormatMjpeg, kFormatMpeg4, kFormatH264};
  const int format = kFormats[data.ConsumeIntegralInRange<size_t>(0, 2)];
  CIFrameMaker maker;
  if (!maker.Create(format, 90)) return 0;
  for (int n = 0; n < 16 && data.remaining_bytes() > 0; ++n) {
    const std::vector<uint8_t> frame = fuzz::ConsumePart(data, 256 << 10);
    // The next byte decides whether a key frame is asked for; it comes after the frame, so
    // that the frames of a seed stay in one piece.
    const bool rebuild = data.ConsumeBytes<uint8_t>(1) == std::vector<uint8_t>{1};
    if (!maker.DecompressFrame(frame.data(), static_cast<uint32_t>(frame.size()))) continue;
    if (rebuild) {
      uint8_t* key = nullptr;
      uint32_t length = 0;
      maker.GetCompressedIFrame(&key, &length);
    }
  }
  return 0;
}
