// Pictures of recorded frames: a key frame decoded by libavcodec, and a picture written as PNG or
// JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
}

namespace tool {

class OutputFile;

struct AVFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using PicturePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;

// The picture of one frame of image format `imageFormat` decoded alone by a fresh decoder (a key
// frame, with its parameter sets in front); null when it gives no picture.
PicturePtr DecodeAlone(uint8_t imageFormat, const uint8_t* data, size_t size);

// The image codec of a picture written under `name`, as libavformat's picture muxer tells it
// from the extension: PNG for ".png", JPEG (MJPEG) for ".jpg" and ".jpeg"; PNG for a name
// without an extension and for standard output ("-"). Fails as a bad value naming the extension for
// any other.
AVCodecID PictureCodecFor(const std::string& name);

// The picture encoded alone by the image encoder of `codec`, PNG (as RGB) or MJPEG (a JPEG file,
// at a quality that hides nothing a viewer would look for); empty when it cannot be encoded.
std::vector<uint8_t> EncodePicture(const AVFrame& picture, AVCodecID codec);

// Encodes the picture in the codec its output's name asks for (PictureCodecFor), PNG as RGB and
// JPEG at a quality that hides nothing a viewer would look for, and writes it whole to the
// output, which it commits. Fails naming the output when it cannot be encoded or
// written.
void WritePicture(const AVFrame& picture, OutputFile* output);

}  // namespace tool
