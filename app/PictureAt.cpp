/*
 * Finds the picture a camera shows at a given moment by seeking to a key frame and feeding it and
 * the frames after it to a ShownPicture. Playback moves forward one frame at a time until the next
 * frame is decoded after the moment, has another image format or does not exist. Whether the
 * moment lies past the recording can be told only after that walk, so this check comes last.
 */
#include "app/PictureAt.h"

#include <utility>

#include "app/AppError.h"
#include "app/RecordedFrame.h"
#include "app/ShownPicture.h"

namespace tool {

namespace {

// Cameras count from 0 inside and from 1 in messages: 0 reads "camera 1".
std::string CameraText(int camera) { return "camera " + std::to_string(camera + 1); }

[[noreturn]] void FailOutside(CameraPlayback* playback, const std::string& at, bool before) {
  const std::string camera = CameraText(playback->camera());
  int64_t firstUs = 0, lastUs = 0;
  // A camera without frames also ends up here, as its seek finds nothing either; it has no span to
  // quote.
  if (!playback->Span(&firstUs, &lastUs)) Fail(camera + " has no recorded frame");
  const std::string recording =
      FormatTimeUs(playback->env(), firstUs) + " to " + FormatTimeUs(playback->env(), lastUs);
  if (before && playback->EarlierRecordingGone())
    FailInput(AppError::Cause::kWork, AppError::Input::kAt, at,
              " lies before the oldest recording still kept: " + camera +
                  "'s recording now spans " + recording);
  FailInput(AppError::Cause::kWork, AppError::Input::kAt, at,
            std::string(" lies ") + (before ? "before" : "after") + " the recording of " + camera +
                ", which spans " + recording);
}

[[noreturn]] void FailMove(CameraPlayback* playback, CameraPlayback::Move move) {
  if (move == CameraPlayback::Move::kReused)
    Fail("the recorder reused the box of that moment while it was read (2707)");
  // A result of 0 would read as success, so -1 stands in for it and the move is still reported as
  // a failure.
  ExpectOk(playback->result() ? playback->result() : -1, "finding the frame");
  Fail("finding the frame failed");
}

}  // namespace

FoundPicture FindPictureAt(CameraPlayback* playback, int64_t atUs, const std::string& atText) {
  FoundPicture found;
  FramePtr frame;
  CameraPlayback::Move move = playback->SeekKeyFrame(atUs, &frame);
  if (move == CameraPlayback::Move::kNone) FailOutside(playback, atText, true);
  if (move != CameraPlayback::Move::kFrame) FailMove(playback, move);
  found.imageFormat = frame->GetIndex()->byImageFormat;
  found.keyUs = FrameTimeUs(*frame);
  ShownPicture shown(found.imageFormat, atUs);
  if (!shown.ok())
    Fail("this machine's libavcodec cannot decode " + FormatName(found.imageFormat) + " (" +
         CameraText(playback->camera()) + " at " + FormatTimeUs(playback->env(), found.keyUs) +
         ")");
  for (;;) {
    uint32_t size = 0;
    const uint8_t* video = frame->GetVideoData(&size);
    shown.Add(video, size, frame->GetIndex()->byKeyFrame == 1, FrameTimeUs(*frame));
    FramePtr next;
    move = playback->Next(&next);
    if (move == CameraPlayback::Move::kNone) {
      // Set only when playback runs out; stopping at a later frame or another format leaves it
      // false, as more frames follow.
      found.lastOfCamera = true;
      break;
    }
    if (move != CameraPlayback::Move::kFrame) FailMove(playback, move);
    // Every frame decoded later is also shown later; another codec starts a stream of its own.
    if (DecodingTimeUs(*next) > atUs || next->GetIndex()->byImageFormat != found.imageFormat) break;
    // The frame is replaced only after its video was added, since `video` was obtained from it.
    frame = std::move(next);
  }
  found.picture = shown.Finish();
  if (!found.picture)
    Fail("the " + FormatName(found.imageFormat) + " frames of " + CameraText(playback->camera()) +
         " from the key frame at " + FormatTimeUs(playback->env(), found.keyUs) + " do not decode");
  found.presentationUs = shown.presentationUs();
  found.key = shown.key();
  // With a last picture presented at 10000000, a moment of 11000000 still gets it and 11000001
  // fails. When more frames follow, the gap does not matter.
  if (found.lastOfCamera && atUs > found.presentationUs + kAfterRecordingUs)
    FailOutside(playback, atText, false);
  return found;
}

}  // namespace tool
