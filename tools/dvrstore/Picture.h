// Pictures of recorded frames: a key frame decoded by libavcodec, and a picture written as PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

namespace tool {

struct AVFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using PicturePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;

// The picture of one frame of image format `imageFormat` decoded alone by a fresh decoder (a key
// frame, with its parameter sets in front); null when it gives no picture.
PicturePtr DecodeAlone(uint8_t imageFormat, const uint8_t* data, size_t size);

// Writes the picture as an RGB PNG file at the host path `path`, replacing it. Fails (exit 1)
// naming the path when it cannot be written.
void WritePng(const AVFrame& picture, const std::string& path);

}  // namespace tool
