// A recording made through the library as the tool's recorder lays it out, for the tool's tests:
// boxes on drive C: of the current home (a dvrtest::TempHome), each camera's moving test pattern
// encoded by libavcodec, the cameras' frames interleaved as a recorder receives them, each frame
// built by tool::MakeRecordedFrame (with its timing record, or without one as an older recorder
// wrote them), a Time event for every key frame, and the box lists saved at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/RecordedFrame.h"
#include "box/BoxManagerBase.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "platform/Text.h"
#include "support/TestVideo.h"
#include "util/ZUtil.h"

namespace tooltest {

constexpr GUID kToolSite = {0x7E570013, 0x0102, 0x0304, {5, 6, 7, 8, 9, 10, 11, 12}};
// 2023-11-14 22:14:00 UTC, the start of a minute.
constexpr int32_t kRecordingStart = 1'700'000'040;

struct RecordingPlan {
  int cameras = 1;
  int seconds = 2;
  int fps = 10;
  int imageFormat = kFormatH264;
  int gop = 10;                     // a key frame every gop frames of a camera
  int framesPerBox = 0;             // records per box; 0: one box holds everything
  int32_t start = kRecordingStart;  // the first frame's second
  bool timing = true;               // frames carry their timing record
  int pauseAt = 0;                  // frames from this one on (a whole second's first) are
  int pauseSeconds = 0;             // recorded this many seconds later: a pause in the recording
};

class ToolRecording {
 public:
  explicit ToolRecording(const RecordingPlan& plan) : plan_(plan) {
    const int frames = plan.seconds * plan.fps;
    for (int c = 0; c < plan.cameras; ++c) {
      streams_.push_back(dvrtest::EncodeTestPattern(plan.imageFormat, c, frames, plan.gop));
      EXPECT_EQ(streams_.back().size(), static_cast<size_t>(frames));
    }
    const int records = frames * plan.cameras;
    framesPerBox_ = plan.framesPerBox > 0 ? plan.framesPerBox : records;
    const int events = (frames / plan.gop + 1) * plan.cameras + 16;
    EXPECT_EQ(CZUtil::MakeDirectory(DataFolder()), 1);
    EXPECT_EQ(
        CIndexManager::Create(DataFolder() + "\\", kToolSite, 0, 44 + 48 * events, 44 + 48 * 8),
        rc::kOk);
    Gather();
    Record(frames);
    Gather();
    EXPECT_EQ(catalogue_.SaveFileList(), rc::kOk);
  }

  static std::string DataFolder() {
    return dvr::StrFormat("C:\\ZRV\\%s", CZUtil::SUIDToString(&kToolSite).c_str());
  }

  const RecordingPlan& plan() const { return plan_; }
  // The frames of a camera (0-based) in order, as they were recorded.
  const std::vector<dvrtest::EncodedFrame>& Frames(int camera) const { return streams_[camera]; }
  // Frame n's presentation time, in microseconds since 1970 GMT.
  int64_t TimeUs(int n) const {
    return (int64_t{plan_.start} + PauseBefore(n)) * 1000000 + int64_t{n} * 1000000 / plan_.fps;
  }
  // The second of frame n.
  int32_t SecondOf(int n) const { return plan_.start + PauseBefore(n) + n / plan_.fps; }
  int boxes() const { return boxes_; }

 private:
  int32_t PauseBefore(int n) const {
    return plan_.pauseSeconds > 0 && n >= plan_.pauseAt ? plan_.pauseSeconds : 0;
  }

  static std::string BasePath(int32_t boxId) {
    const tagIDENTIFY id{boxId};
    return DataFolder() + "\\" + CZUtil::BoxIDToString(&id);
  }

  void Record(int frames) {
    CBoxManagerWriter writer;
    std::vector<tagBOX_FRAMEID> keyOf(plan_.cameras);
    int32_t boxId = 0;
    int inBox = framesPerBox_;
    for (int n = 0; n < frames; ++n) {
      for (int c = 0; c < plan_.cameras; ++c) {
        if (inBox == framesPerBox_) {
          if (boxId != 0) Close(writer);
          Open(writer, ++boxId);
          inBox = 0;
        }
        const dvrtest::EncodedFrame& encoded = streams_[c][n];
        tool::FrameToRecord in;
        in.camera = c;
        in.timeUs = TimeUs(n);
        in.countInSecond = static_cast<uint8_t>(n % plan_.fps);
        in.key = encoded.key;
        in.keyFrame = keyOf[c];
        in.imageFormat = static_cast<uint8_t>(plan_.imageFormat);
        in.video = encoded.bytes.data();
        in.videoSize = static_cast<uint32_t>(encoded.bytes.size());
        std::unique_ptr<CZFrame> frame = tool::MakeRecordedFrame(in);
        ASSERT_TRUE(frame);
        if (!plan_.timing) {
          ASSERT_TRUE(frame->SetVideoData(0, in.video, in.videoSize));
        }
        ASSERT_EQ(writer.Write(frame.get()), rc::kOk);
        const tagBOX_INDEX& record = *frame->GetIndex();
        if (encoded.key) {
          keyOf[c] = record.frameID;
          indexes_.AddIndex("C:\\", boxId, record.frameID, record.dwItemNo, 0);
        }
        ++inBox;
      }
    }
    Close(writer);
    boxes_ = boxId;
  }

  void Open(CBoxManagerWriter& writer, int32_t boxId) {
    const uint32_t indexSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * framesPerBox_;
    const uint32_t dataSize = 64u << 20;
    tagBOX_FILE_INDEXHDR ih;
    tagBOX_FILE_FRAMEHDR fh;
    ASSERT_EQ(CBoxManagerBase::CreateBox(BasePath(boxId), kToolSite, boxId, indexSize, dataSize,
                                         &ih, &fh),
              rc::kOk);
    ASSERT_EQ(writer.LoadBox(BasePath(boxId), static_cast<int32_t>(indexSize),
                             static_cast<int32_t>(dataSize), CBoxManagerWriter::kModeNew, &ih, &fh),
              rc::kOk);
  }

  static void Close(CBoxManagerWriter& writer) {
    EXPECT_EQ(writer.WriteIndexHeader(), rc::kOk);
    writer.CloseBox();
  }

  void Gather() {
    indexes_.Destroy();
    GUID suid = kToolSite;
    catalogue_.GatheringInformation(&suid, "", "", "", &indexes_, CConstitutionData::kModeRecording,
                                    nullptr, nullptr);
  }

  RecordingPlan plan_;
  std::vector<std::vector<dvrtest::EncodedFrame>> streams_;
  int framesPerBox_ = 0;
  int boxes_ = 0;
  CConstitutionData catalogue_;
  CTotalIndexManager indexes_;
};

}  // namespace tooltest
