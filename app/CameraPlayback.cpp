#include "app/CameraPlayback.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "app/AppError.h"
#include "app/LiveSiteSearch.h"
#include "app/RecordedFrame.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "box/BoxManagerLocalWriteReader.h"
#include "format/BoxInformation.h"
#include "format/ResultCodes.h"
#include "platform/Text.h"
#include "playback/RCSiteRemoteSearch.h"

namespace tool {

namespace {

using Reader = CBoxManagerReader;

constexpr int32_t kLoad = Reader::kMoveLoadFrame | Reader::kMoveOneCamera;
constexpr int32_t kBack = Reader::kMoveBackward | kLoad;
constexpr int32_t kForth = Reader::kMoveForward | kLoad;
constexpr int32_t kKey = Reader::kMoveKeyFrame;
constexpr int32_t kHere = Reader::kMoveTestStart;
constexpr int32_t kFirst = CReadController::kMoveSearchFirst;
// A time after every recording: a backward search from it finds the last one.
constexpr int32_t kEndOfTime = INT32_MAX - 120;
// How often a first-frame search is made again after taking in the recorder's changes, when the
// recorder has reused the box it found meanwhile.
constexpr int kSearchRetries = 2;

int32_t CameraMask(int camera) { return static_cast<int32_t>(1u << camera); }

bool IsFrame(const CZFrame& frame, const tagBOX_FRAMEID& id) {
  const tagBOX_FRAMEID& own = frame.GetIndex()->frameID;
  return own.lTime == id.lTime && own.byCamera == id.byCamera &&
         own.byFrameCount == id.byFrameCount;
}

int32_t SecondOf(int64_t timeUs) {
  int64_t second = timeUs / 1000000;
  if (timeUs < 0 && second * 1000000 != timeUs) --second;
  return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(second, kEndOfTime)));
}

class SitePlayback : public CameraPlayback {
 public:
  SitePlayback(Store* store, int camera)
      : CameraPlayback(store->env(), &search_, camera, CReadController::kMoveIndexMode, rc::kNoNext,
                       rc::kNoPrevious),
        store_(store),
        catalogue_(store->env()),
        indexes_(store->env()),
        search_(store->env()) {
    store_->GatherForViewing(&catalogue_, &indexes_);
    search_.Create(&catalogue_, &indexes_);
    search_.SetCameraSelect(CameraMask(camera));
  }

  void Refresh() override {
    // The box lists are being rewritten while a gathering fails; the next one finds them whole.
    for (int attempt = 0;; ++attempt) {
      try {
        indexes_.Destroy();
        store_->GatherForViewing(&catalogue_, &indexes_);
        return;
      } catch (const std::exception&) {
        if (attempt == 2) throw;
      }
    }
  }

  bool EarlierRecordingGone() override {
    // A recording's first box takes the id 1: when the oldest box that can be read has a higher
    // one, the boxes before it were reused by the recorder or have lost their files.
    POSITION pos = kNoPosition;
    for (int32_t r = catalogue_.GetFirstItemPos(&pos); r == rc::kOk;
         r = catalogue_.GetNextItemPos(&pos)) {
      tagBOX_INFORMATION record{};
      if (catalogue_.GetPositionItem(&pos, &record) != rc::kOk) return false;
      CBoxManagerLocalWriteReader reader(store_->env());
      const std::string base = dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
                               dvr::FromFixed(record.szName, sizeof record.szName);
      if (reader.LoadBox(base, Reader::kOpenRead) == rc::kOk) return record.lBoxID > 1;
    }
    return false;
  }

  int32_t RebuildKeyFrame(int32_t boxId, uint32_t itemNumber, FramePtr* frame) override {
    CRCSiteRemoteSearch remote(store_->env());
    remote.Create(&catalogue_, &indexes_);
    const tagIDENTIFY box{boxId};
    CZFrame* raw = nullptr;
    const int32_t result = remote.GetIFrame(&box, itemNumber, &raw);
    frame->reset(raw);
    return result;
  }

 protected:
  int32_t MoveFrame(int32_t flags, int32_t gmtTime, CZFrame** frame) override {
    const int32_t result = search_.MoveFrame(flags, gmtTime, camera(), nullptr, frame);
    if (!(flags & kFirst) || !search_.eventBeyondCatalogue()) return result;
    // The event lies in a box the recorder made after the gathering.
    Refresh();
    return search_.MoveFrame(flags, gmtTime, camera(), nullptr, frame);
  }

 private:
  Store* store_;
  CConstitutionData catalogue_;
  CTotalIndexManager indexes_;
  LiveSiteSearch search_;
};

class CenterPlayback : public CameraPlayback {
 public:
  CenterPlayback(dvr::Env* env, const std::string& folder, int camera)
      : CameraPlayback(env, &search_, camera, 0, rc::kNoHigherBox, rc::kNoLowerBox), search_(env) {
    search_.Create(folder);
    search_.SetCameraSelect(CameraMask(camera));
    int32_t first = 0, last = 0;
    if (search_.GetTimeZone(0, kEndOfTime, &first, &last) != rc::kOk)
      Fail("the center folder " + folder + " holds no copy of a box");
  }

 protected:
  int32_t MoveFrame(int32_t flags, int32_t gmtTime, CZFrame** frame) override {
    return search_.MoveFrame(flags, gmtTime, camera(), nullptr, frame);
  }

 private:
  CRCCenterLocalSearch search_;
};

}  // namespace

int64_t FrameTimeUs(const CZFrame& frame) {
  if (auto us = RecordedTimeUs(frame)) return *us;
  return int64_t{frame.GetIndex()->frameID.lTime} * 1000000;
}

std::string FormatTimeUs(dvr::Env* env, int64_t us) {
  int64_t second = us / 1000000;
  if (us < 0 && second * 1000000 != us) --second;
  const int millis = static_cast<int>((us - second * 1000000) / 1000);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", millis);
  return FormatTime(env, static_cast<int32_t>(second)) + fraction;
}

std::unique_ptr<CameraPlayback> CameraPlayback::OfSite(Store* store, int camera) {
  return std::make_unique<SitePlayback>(store, camera);
}

std::unique_ptr<CameraPlayback> CameraPlayback::OfCenter(dvr::Env* env, const std::string& folder,
                                                         int camera) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    Fail("the center folder " + folder + " is missing");
  const std::string absolute = std::filesystem::absolute(folder, error).string();
  return std::make_unique<CenterPlayback>(env, absolute.empty() ? folder : absolute, camera);
}

CameraPlayback::CameraPlayback(dvr::Env* env, CReadController* controller, int camera,
                               int32_t searchFlags, int32_t endCode, int32_t startCode)
    : env_(env),
      controller_(controller),
      camera_(camera),
      searchFlags_(searchFlags),
      endCode_(endCode),
      startCode_(startCode) {}

int32_t CameraPlayback::RebuildKeyFrame(int32_t, uint32_t, FramePtr* frame) {
  frame->reset();
  return rc::kNotReady;
}

CameraPlayback::Move CameraPlayback::Classify(int32_t result) {
  result_ = result;
  if (result == rc::kOk) return Move::kFrame;
  if (result == endCode_ || result == startCode_ || result == rc::kNotFound) return Move::kNone;
  if (result == rc::kBoxReused) return Move::kReused;
  if (result == rc::kStopped) return Move::kStopped;
  return Move::kFailed;
}

CameraPlayback::Move CameraPlayback::Step(int32_t flags, int32_t gmtTime, FramePtr* frame) {
  for (int retry = 0;; ++retry) {
    CZFrame* raw = nullptr;
    const int32_t result = MoveFrame(flags, gmtTime, &raw);
    frame->reset(raw);
    if (result == rc::kBoxReused && (flags & kFirst) && retry < kSearchRetries) {
      Refresh();
      continue;
    }
    if (result == rc::kOk && (!*frame || (*frame)->GetIndex() == nullptr))
      return Classify(rc::kShortRecord);
    return Classify(result);
  }
}

CameraPlayback::Move CameraPlayback::SeekKeyFrame(int64_t timeUs, FramePtr* frame) {
  // The search lands on an event of the time's minute (or the nearest one after it), so the
  // camera's key frame at or before the time lies after the landing or, failing that, before.
  const int32_t second = SecondOf(timeUs);
  const int32_t fromLanding = kFirst | searchFlags_ | kForth | kKey | kHere;
  Move move = Step(fromLanding, second, frame);
  if (move == Move::kFrame && FrameTimeUs(**frame) <= timeUs) {
    tagBOX_FRAMEID wanted = (*frame)->GetIndex()->frameID;
    int steps = 0;
    for (;;) {
      FramePtr next;
      if (Step(kForth | kKey, 0, &next) != Move::kFrame || FrameTimeUs(*next) > timeUs) break;
      wanted = next->GetIndex()->frameID;
      ++steps;
    }
    // The walk went one key frame too far (or off the end): walk the same way again. A recorder
    // that added events to the minute meanwhile may move the landing; then the frame is found
    // from the other side.
    move = Step(fromLanding, second, frame);
    for (int i = 0; i < steps && move == Move::kFrame; ++i) move = Step(kForth | kKey, 0, frame);
    if (move == Move::kFrame && IsFrame(**frame, wanted)) return move;
  }
  if (move != Move::kFrame && move != Move::kNone) return move;
  int32_t flags = kFirst | searchFlags_ | kBack | kKey | kHere;
  for (;;) {
    move = Step(flags, second, frame);
    if (move != Move::kFrame || FrameTimeUs(**frame) <= timeUs) return move;
    flags = kBack | kKey;
  }
}

CameraPlayback::Move CameraPlayback::SeekKeyFrameAfter(int64_t timeUs, FramePtr* frame) {
  Move move = SeekKeyFrame(timeUs, frame);
  if (move == Move::kNone) {
    // Nothing at or before the time: the first event after it leads to the camera's frames.
    move = Step(kFirst | searchFlags_ | kForth | kKey | kHere, SecondOf(timeUs), frame);
  }
  while (move == Move::kFrame && FrameTimeUs(**frame) <= timeUs)
    move = Step(kForth | kKey, 0, frame);
  return move;
}

CameraPlayback::Move CameraPlayback::Next(FramePtr* frame) { return Step(kForth, 0, frame); }

CameraPlayback::Move CameraPlayback::First(FramePtr* frame) {
  return Step(kFirst | searchFlags_ | kForth | kHere, 0, frame);
}

CameraPlayback::Move CameraPlayback::Last(FramePtr* frame) {
  Move move = Step(kFirst | searchFlags_ | kBack | kHere, kEndOfTime, frame);
  if (move != Move::kFrame) return move;
  for (;;) {
    FramePtr next;
    const Move after = Next(&next);
    if (after == Move::kNone) return Move::kFrame;
    if (after != Move::kFrame) return after;
    *frame = std::move(next);
  }
}

bool CameraPlayback::Span(int64_t* firstUs, int64_t* lastUs) {
  FramePtr first, last;
  if (First(&first) != Move::kFrame || Last(&last) != Move::kFrame) return false;
  *firstUs = FrameTimeUs(*first);
  *lastUs = FrameTimeUs(*last);
  return true;
}

int32_t CameraPlayback::CurrentBoxId() {
  tagBOX_FILE_INDEXHDR header;
  if (controller_->GetCurrentBoxHeader(&header, nullptr) != rc::kOk) return -1;
  return header.lBoxID;
}

}  // namespace tool
