// The picture a camera shows at a moment of its recording: its frames decoded from its last key
// frame at or before the moment up to the last one decoded by then, the picture presented latest
// at or before it (ShownPicture).
#pragma once

#include <cstdint>
#include <string>

#include "app/CameraPlayback.h"
#include "app/Picture.h"

namespace tool {

struct FoundPicture {
  PicturePtr picture;
  int64_t presentationUs = 0;
  bool key = false;
  int64_t keyUs = 0;  // the key frame decoded from
  uint8_t imageFormat = 0;
  bool lastOfCamera = false;  // no frame of the camera follows the frames decoded
};

// A moment later than this after the camera's last frame lies after its recording.
constexpr int64_t kAfterRecordingUs = 1000000;

// The picture `playback`'s camera shows at atUs (microseconds, GMT). Fails when the moment lies
// before the camera's recording (or before the oldest recording still kept) or more than
// kAfterRecordingUs after its last frame, as a failure about the moment (AppError::Input::kAt)
// that begins with `atText`, the caller's text of it; when the camera has no frame, the box read
// is reused meanwhile, the library refuses, this machine cannot decode the camera's format, or
// its frames do not decode.
FoundPicture FindPictureAt(CameraPlayback* playback, int64_t atUs, const std::string& atText);

}  // namespace tool
