// Test boxes recorded with the library's own writer, and byte-level patches of their files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "box/BoxManagerLocalWriteReader.h"
#include "box/BoxManagerWriter.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "platform/Env.h"

namespace boxtest {

constexpr GUID kSite = {0x5EED5EED, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};

// What a recorded box holds: every selected camera records `framesPerSecond` frames per
// second for `seconds` seconds from `startTime`; within one second the frames go by frame
// count, then by camera, so identities ascend. Every camera's frame n (counted per camera) is a
// key frame when n is a multiple of `keyEvery`. Camera c records with sensor 2 * c.
struct Plan {
  int32_t boxId = 7;
  int32_t startTime = 657;
  int32_t seconds = 5;
  int32_t framesPerSecond = 2;  // below 128
  uint32_t cameras = 0xF;
  int32_t keyEvery = 4;
  uint32_t indexFileSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * 8192;
  uint32_t dataFileSize = 4u << 20;
};

inline std::vector<uint8_t> CameraList(uint32_t mask) {
  std::vector<uint8_t> cameras;
  for (uint8_t c = 0; c < 32; ++c)
    if (mask >> c & 1) cameras.push_back(c);
  return cameras;
}

// The video bytes recorded with a frame.
inline std::string Video(const tagBOX_FRAMEID& id) {
  return "camera " + std::to_string(id.byCamera) + " time " + std::to_string(id.lTime) + " count " +
         std::to_string(id.byFrameCount);
}

// Record i of the sequence a plan describes (payload fields left 0).
inline tagBOX_INDEX PlannedRecord(const Plan& plan, int32_t i) {
  std::vector<uint8_t> cameras = CameraList(plan.cameras);
  const int32_t nc = static_cast<int32_t>(cameras.size());
  const int32_t s = i / (plan.framesPerSecond * nc);
  const int32_t f = (i / nc) % plan.framesPerSecond;
  const uint8_t c = cameras[i % nc];
  const int32_t n = s * plan.framesPerSecond + f;  // the camera's own frame number
  const int32_t key = n - n % plan.keyEvery;
  tagBOX_INDEX r{};
  r.frameID.lTime = plan.startTime + s;
  r.frameID.byCamera = c;
  r.frameID.byFrameCount = static_cast<uint8_t>(f);
  r.refFrameID.lTime = plan.startTime + key / plan.framesPerSecond;
  r.refFrameID.byCamera = c;
  r.refFrameID.byFrameCount = static_cast<uint8_t>(key % plan.framesPerSecond);
  r.bySensor = static_cast<uint8_t>(2 * c);
  r.byImageFormat = 3;
  r.byKeyFrame = n % plan.keyEvery == 0 ? 1 : 0;
  return r;
}

inline int32_t PlannedCount(const Plan& plan) {
  return plan.seconds * plan.framesPerSecond *
         static_cast<int32_t>(CameraList(plan.cameras).size());
}

// A writer recording a plan's frames into a new box, kept open so that a test can append while
// readers read. A box recorded at the same place before is removed first, since CreateBox never
// empties recorded frames.
class PlanWriter {
 public:
  PlanWriter(const std::string& basePath, const Plan& plan, dvr::Env* env = nullptr)
      : plan_(plan), writer_(env) {
    (env ? env : dvr::Env::Default())->DeleteFile(basePath + ".bix");
    tagBOX_FILE_INDEXHDR ih;
    tagBOX_FILE_FRAMEHDR fh;
    EXPECT_EQ(CBoxManagerBase::CreateBox(basePath, kSite, plan.boxId, plan.indexFileSize,
                                         plan.dataFileSize, &ih, &fh, env),
              rc::kOk);
    EXPECT_EQ(writer_.LoadBox(basePath, static_cast<int32_t>(plan.indexFileSize),
                              static_cast<int32_t>(plan.dataFileSize), CBoxManagerWriter::kModeNew,
                              &ih, &fh),
              rc::kOk);
  }

  // Writes the next `n` frames of the plan (also beyond its seconds).
  void Append(int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      tagBOX_INDEX r = PlannedRecord(plan_, static_cast<int32_t>(records_.size()));
      Write(r, Video(r.frameID));
    }
  }
  // Writes one frame with the given record and video bytes.
  void Write(const tagBOX_INDEX& record, const std::string& video) {
    CZFrame frame;
    frame.SetIndex(&record);
    frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                       static_cast<uint32_t>(video.size()));
    ASSERT_EQ(writer_.Write(&frame), rc::kOk);
    records_.push_back(*frame.GetIndex());
  }
  void WriteHeader() { ASSERT_EQ(writer_.WriteIndexHeader(), rc::kOk); }
  // Extends both files to their planned sizes (zero bytes after the data).
  void Extend() { ASSERT_EQ(writer_.SeekEndPos(), rc::kOk); }
  void Close() { writer_.CloseBox(); }

  CBoxManagerWriter& writer() { return writer_; }
  const std::vector<tagBOX_INDEX>& records() const { return records_; }

 private:
  Plan plan_;
  CBoxManagerWriter writer_;
  std::vector<tagBOX_INDEX> records_;
};

// Records a whole plan, writes the header and closes the box; gives the records as written.
inline std::vector<tagBOX_INDEX> RecordBox(const std::string& basePath, const Plan& plan) {
  PlanWriter recorder(basePath, plan);
  recorder.Append(PlannedCount(plan));
  recorder.WriteHeader();
  recorder.Close();
  return recorder.records();
}

// Overwrites bytes of a host file at `offset`.
template <typename T>
void Patch(const std::string& hostPath, int64_t offset, const T& value) {
  std::fstream file(hostPath, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open()) << hostPath;
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(&value), sizeof(T));
  ASSERT_TRUE(file.good());
}

inline void PatchCount(const std::string& hostBix, int32_t count) {
  Patch(hostBix, offsetof(tagBOX_FILE_INDEXHDR, lItemCount), count);
}

inline void PatchRecord(const std::string& hostBix, int64_t k, const tagBOX_INDEX& record) {
  Patch(hostBix, BoxRecordOffset(k), record);
}

inline bool SameIdentity(const tagBOX_FRAMEID& a, const tagBOX_FRAMEID& b) {
  return a.lTime == b.lTime && a.byCamera == b.byCamera && a.byFrameCount == b.byFrameCount;
}

// The video bytes a frame holds, as text.
inline std::string VideoOf(const CZFrame& frame) {
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  return video ? std::string(reinterpret_cast<const char*>(video), length) : std::string();
}

// The local write-reader with its current record, its box's record count and its open mode in
// reach of a test.
class LocalReader : public CBoxManagerLocalWriteReader {
 public:
  using CBoxManagerLocalWriteReader::CBoxManagerLocalWriteReader;
  int32_t current() const { return m_lCurrentOffset; }
  int32_t count() const { return m_indexHeader.lItemCount; }
  int32_t mode() const { return m_lOpenFlags; }
};

}  // namespace boxtest
