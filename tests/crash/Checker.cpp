#include "crash/Checker.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>

#include "app/Recorder.h"
#include "box/BoxManagerLocalWriteReader.h"
#include "crash/CrashSite.h"
#include "format/ResultCodes.h"
#include "util/ZUtil.h"

namespace crashtest {

namespace {

using Reader = CBoxManagerReader;
constexpr int32_t kFirstFrame = CReadController::kMoveSearchFirst |
                                CReadController::kMoveIndexMode | Reader::kMoveTestStart |
                                Reader::kMoveLoadFrame;
constexpr int32_t kLatestTime = 0x7FFFFFFF;
constexpr size_t kMostFailureLines = 12;
constexpr int32_t kViewerMode = 2;
// Box index opens allowed to one move per catalogued box: a move opens each box once, and the
// margin leaves room for a library that opens an index file more than once to load a box.
constexpr uint64_t kOpensPerBox = 4;

bool IsForward(int32_t direction) { return direction == Reader::kMoveForward; }
const char* NameOf(int32_t direction) { return IsForward(direction) ? "forward" : "backward"; }

}  // namespace

// --- BoxOpenLimit --------------------------------------------------------------------------------

std::unique_ptr<dvr::File> BoxOpenLimit::OpenFile(const std::string& path,
                                                  const dvr::OpenMode& mode, int* error) {
  const bool boxIndex =
      path.size() > 4 && dvr::ToLowerAscii(path.substr(path.size() - 4)) == ".bix";
  if (boxIndex && ++opens_ > limit_) {
    exceeded_ = true;
    if (error != nullptr) *error = EMFILE;
    return nullptr;
  }
  return EnvWrapper::OpenFile(path, mode, error);
}

void BoxOpenLimit::Allow(uint64_t limit) {
  opens_ = 0;
  limit_ = limit;
  exceeded_ = false;
}

// --- Checker -------------------------------------------------------------------------------------

CheckedSite RecordedSite(const std::string& folder) {
  CheckedSite site;
  for (const char* drive : {"C", "D"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(folder) / drive / "ZRV", error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() != 38 || name.front() != '{') continue;
      site.site = CZUtil::StringToSUID(name);
      return site;
    }
  }
  return site;
}

Checker::Checker(const std::string& folder, CheckedSite site)
    : folder_(folder), site_(std::move(site)) {}

CheckFigures Checker::Run() {
  journal_ = ReadJournal(folder_ + "/journal");
  if (GatherAsTheRecorderWould()) {
    ReadEveryBox();
    forward_ = PlayBack(Reader::kMoveForward);
    backward_ = PlayBack(Reader::kMoveBackward);
  }
  CompareWithJournal();
  return figures_;
}

// Reports a failure once, however many walks meet it.
void Checker::Fail(std::string text) {
  if (!failureTexts_.insert(text).second) return;
  if (figures_.failures.size() < kMostFailureLines) figures_.failures.push_back(std::move(text));
}

// Gathers as a restarted recorder would, trusting the box lists exactly when it would, and
// leaves the update flag as it found it, so that the restart that follows sees the same.
bool Checker::GatherAsTheRecorderWould() {
  const std::string flag = CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                                     dvr::kUpdateBoxListValue);
  const int32_t result =
      Gather(catalogue_, indexes_, kViewerMode, site_.site, kSiteText, kRecorderText);
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, dvr::kUpdateBoxListValue,
                      flag);
  if (result == rc::kOk || result == rc::kNoBox) return true;
  Fail(dvr::StrFormat("gathering answered %d", result));
  return false;
}

void Checker::ReadEveryBox() {
  POSITION pos = kNoPosition;
  int32_t result = catalogue_.GetFirstItemPos(&pos);
  while (result == rc::kOk) {
    tagBOX_INFORMATION record{};
    if (catalogue_.GetPositionItem(&pos, &record) != rc::kOk) break;
    ReadBox(record);
    result = catalogue_.GetNextItemPos(&pos);
  }
  for (const auto& [boxId, boxes] : boxesWithId_) {
    if (boxes > 1) Fail(dvr::StrFormat("%d catalogued boxes carry box id %d", boxes, boxId));
  }
}

// Opens one catalogued box and reads every record its reader counts, by record index.
void Checker::ReadBox(const tagBOX_INFORMATION& record) {
  const int position = figures_.boxes++;
  const std::string name = dvr::FromFixed(record.szName, sizeof record.szName);
  CBoxManagerLocalWriteReader reader;
  const int32_t opened = reader.LoadBox(BaseOf(record), Reader::kOpenRead);
  if (opened != rc::kOk) {
    ++figures_.refused;
    Fail(dvr::StrFormat("catalogued box %d (files %s) is refused: LoadBox answered %d",
                        record.lBoxID, name.c_str(), opened));
    return;
  }
  tagIDENTIFY header{};
  reader.GetBoxID(&header);
  positionOf_.emplace(header.lBoxID, position);
  ++boxesWithId_[header.lBoxID];
  if (header.lBoxID != record.lBoxID) {
    Fail(dvr::StrFormat("the catalogue names files %s box %d, their header box %d", name.c_str(),
                        record.lBoxID, header.lBoxID));
  }
  uint32_t count = 0;
  reader.GetItemCount(&count);
  catalogueRecords_ += count;
  bool reported = false;
  for (uint32_t k = 0; k < count; ++k) {
    CZFrame* raw = nullptr;
    const int32_t result = reader.GetFrameOffset(static_cast<int32_t>(k), &raw);
    std::unique_ptr<CZFrame> frame(raw);
    uint32_t at = 0;
    std::string why;
    if (result == rc::kOk && frame && IsRecordedFrame(*frame, header.lBoxID, &at, &why) &&
        at == k) {
      inBoxes_.insert(FrameKey(header.lBoxID, k));
      continue;
    }
    ++figures_.corrupt;
    if (reported) continue;
    reported = true;
    if (result != rc::kOk) why = dvr::StrFormat("GetFrameOffset answered %d", result);
    if (why.empty()) why = dvr::StrFormat("it holds record %u", at);
    Fail(dvr::StrFormat("box %d record %u is not the recorded frame: %s", header.lBoxID, k,
                        why.c_str()));
  }
}

// A walk in `direction` through the catalogue by a controller of its own: from the frame of the
// Time index nearest to the end it starts from to the end it goes to.
Checker::Walk Checker::PlayBack(int32_t direction) {
  CRCSiteLocalSearch controller(&boxOpens_);
  controller.Create(&catalogue_, &indexes_);
  controller.SetCameraSelect(-1);  // every camera
  Walk walk;
  if (FindFirstFrame(controller, direction, &walk)) WalkToTheEnd(controller, direction, &walk);
  return walk;
}

// The first frame a viewer finds through the Time index from the end a walk in `direction`
// starts at: the earliest event going forward, the latest going backward. An event may name a
// record beyond its box's count (one recorded after the last header write); the search then
// moves on just past that event (a minute on when that does not move it), as a viewer would,
// until a search succeeds or no event is left. An event that names a box no longer catalogued is
// a failure: the recorder drops a box's events, and only those, before it reuses or removes the
// box.
bool Checker::FindFirstFrame(CRCSiteLocalSearch& controller, int32_t direction, Walk* walk) {
  const bool forward = IsForward(direction);
  int32_t time = forward ? 0 : kLatestTime;
  int32_t result = rc::kNotFound;
  const int mostSearches = 2 * site_.timeRingEntries + 8;  // more than the events
  for (int searches = 0; searches < mostSearches; ++searches) {
    CZFrame* raw = nullptr;
    boxOpens_.Allow(OpensPerMove());
    result = controller.MoveFrame(kFirstFrame | direction, time, 0, nullptr, &raw);
    std::unique_ptr<CZFrame> frame(raw);
    if (!MoveStayedInBounds("the first-frame search", 0)) return false;
    if (result == rc::kOk) {
      TakeFrame(controller, frame.get(), "the first-frame search", walk);
      return true;
    }
    tagTimeIndex event{};
    if (indexes_.Search(time, &event, forward ? 1 : 0, kIndexKindTime) != rc::kOk) break;
    tagBOX_INFORMATION held{};
    if (catalogue_.Find(event.lBoxID, &held, nullptr) != rc::kOk) {
      Fail(
          dvr::StrFormat("the %s first-frame search meets a Time event at %d of box %d, which "
                         "no catalogued box holds",
                         NameOf(direction), event.frameID.lTime, event.lBoxID));
    }
    const int32_t minute = event.frameID.lTime / 60 * 60;
    if (forward ? minute >= kLatestTime - 120 : minute <= 60) break;
    // Just past the event, so that an earlier (later) event of the same minute can answer; a
    // minute on when that would not move the search along.
    int32_t next = forward ? event.frameID.lTime + 1 : event.frameID.lTime - 1;
    if (forward ? next <= time : next >= time) next = forward ? minute + 60 : minute - 1;
    time = next;
  }
  if (!journal_.counted.empty()) {
    Fail(dvr::StrFormat("%s playback finds no first frame (the last search answered %d)",
                        NameOf(direction), result));
  }
  return false;
}

// Moves on until the controller reports the end of the catalogue, within a bound on the moves
// that a walk through every catalogued record cannot reach.
void Checker::WalkToTheEnd(CRCSiteLocalSearch& controller, int32_t direction, Walk* walk) {
  const int32_t end = IsForward(direction) ? rc::kNoNext : rc::kNoPrevious;
  const uint64_t bound = catalogueRecords_ + 2 * static_cast<uint64_t>(figures_.boxes) + 16;
  for (uint64_t moves = 0; moves < bound; ++moves) {
    CZFrame* raw = nullptr;
    boxOpens_.Allow(OpensPerMove());
    const int32_t result =
        controller.MoveFrame(direction | Reader::kMoveLoadFrame, 0, 0, nullptr, &raw);
    std::unique_ptr<CZFrame> frame(raw);
    if (!MoveStayedInBounds(NameOf(direction), walk->lastBox)) return;
    if (result == end) return;
    if (result != rc::kOk) {
      Fail(dvr::StrFormat("%s playback stopped with %d after box %d", NameOf(direction), result,
                          walk->lastBox));
      return;
    }
    TakeFrame(controller, frame.get(), NameOf(direction), walk);
  }
  Fail(dvr::StrFormat("%s playback did not end within %llu moves (box %d)", NameOf(direction),
                      static_cast<unsigned long long>(bound), walk->lastBox));
}

uint64_t Checker::OpensPerMove() const {
  return kOpensPerBox * (static_cast<uint64_t>(figures_.boxes) + 1);
}

bool Checker::MoveStayedInBounds(const char* where, int32_t box) {
  if (!boxOpens_.exceeded()) return true;
  Fail(
      dvr::StrFormat("%s goes round the catalogue without end: one move opened box index files "
                     "more than %llu times (after box %d)",
                     where, static_cast<unsigned long long>(OpensPerMove()), box));
  return false;
}

// Notes a frame a move handed out, after checking that it is the frame recorded there.
void Checker::TakeFrame(CRCSiteLocalSearch& controller, CZFrame* frame, const char* where,
                        Walk* walk) {
  tagBOX_FILE_INDEXHDR header{};
  controller.GetCurrentBoxHeader(&header, nullptr);
  walk->lastBox = header.lBoxID;
  uint32_t k = 0;
  std::string why = "no frame was given";
  if (frame == nullptr || !IsRecordedFrame(*frame, header.lBoxID, &k, &why)) {
    ++figures_.corrupt;
    Fail(dvr::StrFormat("%s handed out a frame of box %d that was not recorded: %s", where,
                        header.lBoxID, why.c_str()));
    return;
  }
  walk->frames.insert(FrameKey(header.lBoxID, k));
  if (!walk->started) {
    walk->started = true;
    walk->start = PlaceOf(header.lBoxID, k);
  }
}

bool Checker::IsRecordedFrame(const CZFrame& frame, int32_t boxId, uint32_t* k,
                              std::string* why) const {
  const tagBOX_INDEX* record = frame.GetIndex();
  if (record == nullptr || record->dwItemNo == 0) {
    *why = "the record is not a written one";
    return false;
  }
  *k = record->dwItemNo - 1;
  if (record->dwDataSize != frame.GetDataSize()) {
    *why = dvr::StrFormat("record %u counts %u payload bytes, %u were read", *k, record->dwDataSize,
                          frame.GetDataSize());
    return false;
  }
  return IsJournaledFrame(frame, boxId, *k, why);
}

// A kill may strike after a frame's record is written and before its journal line: a reader that
// finds the end of a box by its records then reads it. That is the record after the box's last
// journaled one, which no completed header write counted.
bool Checker::IsFrameInFlight(int32_t boxId, uint32_t k) const {
  const auto counted = journal_.counted.find(boxId);
  if (counted != journal_.counted.end() && k < counted->second) return false;
  const auto after = journal_.frames.lower_bound(FrameKey(boxId, k));
  if (after != journal_.frames.end() && after->first <= FrameKey(boxId, UINT32_MAX)) return false;
  return k == 0 || journal_.frames.count(FrameKey(boxId, k - 1)) > 0;
}

// The frame recorded as record k is the one the journal's last frame line for it describes.
bool Checker::IsJournaledFrame(const CZFrame& frame, int32_t boxId, uint32_t k,
                               std::string* why) const {
  const auto found = journal_.frames.find(FrameKey(boxId, k));
  if (found == journal_.frames.end()) {
    if (IsFrameInFlight(boxId, k)) return true;
    *why = dvr::StrFormat("record %u was never journaled as written", k);
    return false;
  }
  const JournaledFrame& expected = found->second;
  const tagBOX_FRAMEID& id = frame.GetIndex()->frameID;
  if (id.lTime != expected.second || id.byCamera != expected.camera ||
      id.byFrameCount != expected.countInSecond) {
    *why = dvr::StrFormat("record %u is frame %d/%u/%u, %d/%u/%u was written", k, id.lTime,
                          id.byCamera, id.byFrameCount, expected.second, expected.camera,
                          expected.countInSecond);
    return false;
  }
  const uint64_t digest = tool::PayloadDigest(frame.GetData(), frame.GetDataSize());
  if (digest != expected.digest) {
    *why = dvr::StrFormat("record %u's payload digest is %016llx, %016llx was written", k,
                          static_cast<unsigned long long>(digest),
                          static_cast<unsigned long long>(expected.digest));
    return false;
  }
  return true;
}

uint64_t Checker::PlaceOf(int32_t boxId, uint32_t k) const {
  auto found = positionOf_.find(boxId);
  const uint64_t position = found == positionOf_.end() ? 0 : static_cast<uint64_t>(found->second);
  return (position << 32) | k;
}

// Every frame a completed header write counted, of every box not given up by a reuse, must be
// in its box, and on the forward walk when it lies at or after that walk's first frame, and on
// the backward walk when it lies at or before that one's.
void Checker::CompareWithJournal() {
  for (const std::string& contradiction : journal_.contradictions) Fail(contradiction);
  for (const auto& [boxId, count] : journal_.counted) {
    const bool catalogued = positionOf_.count(boxId) > 0;
    uint32_t notInBox = 0;
    uint32_t notForward = 0;
    uint32_t notBackward = 0;
    uint32_t lost = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t key = FrameKey(boxId, k);
      const uint64_t place = PlaceOf(boxId, k);
      const bool inBox = inBoxes_.count(key) > 0;
      const bool onForward = forward_.frames.count(key) > 0;
      const bool onBackward = backward_.frames.count(key) > 0;
      const bool forwardPasses = !forward_.started || place >= forward_.start;
      const bool backwardPasses = !backward_.started || place <= backward_.start;
      const bool missedForward = !onForward && (forwardPasses || !catalogued);
      const bool missedBackward = !onBackward && (backwardPasses || !catalogued);
      notInBox += !inBox;
      notForward += missedForward;
      notBackward += missedBackward;
      lost += !inBox || missedForward || missedBackward;
    }
    figures_.checked += count;
    figures_.lost += lost;
    if (lost == 0) continue;
    if (!catalogued) {
      Fail(dvr::StrFormat("box %d: its %u counted frames are lost: no catalogued box holds it",
                          boxId, count));
      continue;
    }
    Fail(
        dvr::StrFormat("box %d: %u of %u counted frames lost (%u not in the box, %u not played "
                       "forward, %u not backward)",
                       boxId, lost, count, notInBox, notForward, notBackward));
  }
}

}  // namespace crashtest
