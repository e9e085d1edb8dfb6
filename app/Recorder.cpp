#include "app/Recorder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/AppError.h"
#include "app/BoxLayout.h"
#include "app/DriveRoom.h"
#include "app/RingRebuild.h"
#include "app/TimeText.h"
#include "box/BoxManagerBase.h"
#include "eventindex/IndexManager.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

constexpr int64_t kMicros = 1000000;
constexpr int64_t kHeaderEveryUs = kMicros;
constexpr uint64_t kMostIndexFileSize = 0xFFFFFFFFull;
constexpr uint64_t kLeastBoxDataSize = 64 * 1024;
constexpr int kLeastRingLength = 44 + 48 * 2;
constexpr auto kDurableEvery = std::chrono::seconds(1);
constexpr int kMostRemovalRounds = 100000;  // each round drops at least one event
constexpr char kSiteText[] = "dvrstore site";
constexpr char kRecorderText[] = "dvrstore recorder";

char DriveOf(const tagBOX_INFORMATION& record) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(record.szPath[0])));
}

std::string BaseOf(const tagBOX_INFORMATION& record) {
  return dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
         dvr::FromFixed(record.szName, sizeof record.szName);
}

bool IsFullDisk(const CFileException& error) { return error.m_lOsError == ENOSPC; }

}  // namespace

FrameToRecord RecordOf(const SourceFrame& frame) {
  if (frame.video.size() > std::numeric_limits<uint32_t>::max())
    Fail(dvr::StrFormat("a frame of camera %d of %zu bytes is larger than a frame may be",
                        frame.camera + 1, frame.video.size()));
  FrameToRecord record;
  record.camera = frame.camera;
  record.timeUs = frame.timeUs;
  record.presentationOffsetUs = frame.presentationOffsetUs;
  record.key = frame.key;
  record.imageFormat = frame.imageFormat;
  record.video = frame.video.data();
  record.videoSize = static_cast<uint32_t>(frame.video.size());
  return record;
}

uint64_t PayloadDigest(const uint8_t* data, size_t size) {
  uint64_t digest = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    digest ^= data[i];
    digest *= 0x100000001b3ull;
  }
  return digest;
}

std::unique_ptr<RecorderJournal> RecorderJournal::Open(dvr::Env* env, const std::string& path,
                                                       int* error) {
  dvr::OpenMode mode;
  mode.write = true;
  mode.create = true;
  std::unique_ptr<dvr::File> file = env->OpenFile(path, mode, error);
  if (!file) return nullptr;
  file->Seek(0, 2);
  return std::unique_ptr<RecorderJournal>(new RecorderJournal(std::move(file)));
}

void RecorderJournal::Line(const std::string& text) {
  const std::string line = text + "\n";
  file_->Write(line.data(), line.size());
}

void RecorderJournal::FrameWritten(int32_t boxId, uint32_t index, const tagBOX_FRAMEID& id,
                                   uint64_t digest) {
  Line(dvr::StrFormat("frame %d %u %d %u %u %016llx", boxId, index, id.lTime, id.byCamera,
                      id.byFrameCount, static_cast<unsigned long long>(digest)));
}
void RecorderJournal::HeaderWritten(int32_t boxId, uint32_t count) {
  Line(dvr::StrFormat("counted %d %u", boxId, count));
}
void RecorderJournal::Reusing(int32_t oldId, int32_t newId) {
  Line(dvr::StrFormat("reuse %d %d", oldId, newId));
}
void RecorderJournal::NewBox(int32_t boxId) { Line(dvr::StrFormat("new %d", boxId)); }
void RecorderJournal::Resumed(int32_t boxId, uint32_t count) {
  Line(dvr::StrFormat("resumed %d %u", boxId, count));
}
void RecorderJournal::Unresumable(int32_t boxId, int32_t result) {
  Line(dvr::StrFormat("unresumable %d %d", boxId, result));
}
void RecorderJournal::Saved(int32_t result) { Line(dvr::StrFormat("saved %d", result)); }

const char* OutsideEventKindName(int32_t kind) {
  switch (kind) {
    case kIndexKindPreAlarm:
      return "pre-alarm";
    case kIndexKindSensor:
      return "sensor";
    case kIndexKindMotion:
      return "motion";
    default:
      return nullptr;
  }
}

std::string ReuseSummary(dvr::Env* env, const RecorderStats& stats) {
  std::string text =
      dvr::StrFormat("reused %u old box%s", stats.boxesReused, stats.boxesReused == 1 ? "" : "es");
  if (stats.boxesRemoved) text += dvr::StrFormat(" and removed %u", stats.boxesRemoved);
  if (stats.keptFrom > 0)
    text += ": footage before " + FormatTime(env, stats.keptFrom) + " is gone";
  return text;
}

Recorder::Recorder(Store* store, RecorderOptions options)
    : store_(store), options_(options), cameras_(kCameraCount) {
  if (options_.boxes < 2)
    FailInput(AppError::Cause::kBadValue, AppError::Input::kBoxes, "",
              "at least 2 boxes are needed to reuse the oldest");
  if (options_.boxDataSize < kLeastBoxDataSize || options_.boxDataSize > 0xFFFFFFFFull)
    FailInput(AppError::Cause::kBadValue, AppError::Input::kBoxSize, "",
              std::to_string(options_.boxDataSize) + " bytes is not between 64K and 4G");
  if (options_.recordsPerBox == 0)
    options_.recordsPerBox = BoxLayout{options_.boxes, options_.boxDataSize}.RecordsPerBox();
  if (kBoxIndexHeaderSize + uint64_t{kBoxIndexRecordSize} * options_.recordsPerBox >
      kMostIndexFileSize)
    FailValue("the records per box (" + std::to_string(options_.recordsPerBox) +
              ") do not fit into an index file");
  if (options_.eventRingLength < kLeastRingLength)
    FailValue("the event ring length " + std::to_string(options_.eventRingLength) +
              " cannot hold two entries");
}

Recorder::~Recorder() {
  try {
    Stop();
  } catch (...) {
  }
}

uint32_t Recorder::IndexFileSize() const {
  return kBoxIndexHeaderSize + kBoxIndexRecordSize * options_.recordsPerBox;
}

std::string Recorder::DataFolderOf(char drive) const {
  return dvr::StrFormat("%c:\\ZRV\\%s", drive, CZUtil::SUIDToString(&site_).c_str());
}

void Recorder::Notice(const std::string& text) {
  if (options_.notice) options_.notice(text);
}

std::string Recorder::HostPath(const std::string& path) const {
  std::string host;
  return store_->env()->ResolveHostPath(path, &host) ? host : "not on a mapped drive";
}

void Recorder::FailOnFile(const CFileException& error) const {
  Fail("a " + error.m_strOperation + " error occurred on " + error.m_strFileName + " (" +
       HostPath(error.m_strFileName) + "): " + std::strerror(error.m_lOsError));
}

void Recorder::Start() {
  try {
    StartRecording();
  } catch (const CFileException& error) {
    FailOnFile(error);
  }
}

void Recorder::StartRecording() {
  if (recording_) return;
  drives_ = store_->RecordingDrives();
  if (drives_.empty()) Fail("no fixed drive to record on (" + store_->DescribeDrives() + ")");
  locks_ = store_->LockForRecording();
  site_ = store_->SiteForRecording();
  PlanSpace();
  PrepareDataFolders();
  const bool listsCurrent = ListsAreCurrent();
  Gather();
  firstTimeUs_ = std::max({NowUs(store_->env()), NewestRecordedTimeUs(), NewestEventTimeUs()});
  for (CameraState& camera : cameras_) camera = CameraState{};
  keyFrames_.Clear();
  held_.clear();
  ringNewest_.clear();
  newestSecond_ = 0;
  stats_ = RecorderStats{};
  listsUnsaved_ = false;
  writer_ = std::make_unique<CBoxManagerWriter>(store_->env());
  boxId_ = 0;
  drive_ = 0;
  // A new box saves the box lists; a resumed one saves them when they were not current (a
  // recorder ended between a box change and its save), since the gathering scanned the folders.
  if (!ResumeStoredWriteBox())
    OpenNextBoxMakingRoom();
  else if (!listsCurrent)
    SaveBoxLists();
  headerTimeUs_ = firstTimeUs_;
  AskForNextHeader();
  recording_ = true;
}

// The boxes kept are those planned, or as many as the drives hold when that is fewer; fewer than
// two cannot take turns.
void Recorder::PlanSpace() {
  std::string rooms;
  const uint64_t fit = BoxesTheDrivesHold(&rooms);
  const std::string planned = LayoutText(BoxLayout{options_.boxes, options_.boxDataSize});
  if (fit < 2)
    FailWithRemedy(
        AppError::Remedy::kSmallerBoxSize,
        dvr::StrFormat("the drives hold room for %llu of the %s planned, and a recording needs "
                       "at least 2 (%s)",
                       static_cast<unsigned long long>(fit), planned.c_str(), rooms.c_str()));
  boxLimit_ = static_cast<uint32_t>(std::min<uint64_t>(fit, options_.boxes));
  if (boxLimit_ < options_.boxes)
    Notice(dvr::StrFormat("the drives hold room for %u of the %s planned (%s): recording into %u",
                          boxLimit_, planned.c_str(), rooms.c_str(), boxLimit_));
}

// The boxes of the planned size that the recording drives hold, and in *rooms what each has;
// room_ keeps each file system's share, which new boxes keep to.
uint64_t Recorder::BoxesTheDrivesHold(std::string* rooms) {
  std::vector<std::string> folders;
  for (char drive : drives_) folders.push_back(DataFolderOf(drive));
  room_ = MeasureDrivesRoom(store_->env(), folders, IndexFileSize(), options_.boxDataSize,
                            static_cast<uint64_t>(options_.eventRingLength));
  *rooms = room_.Text();
  return room_.boxes;
}

// The first drive from `from` on (in turn) whose file system holds one more box; 0 for none.
char Recorder::DriveWithRoom(char from) {
  std::vector<uint64_t> boxes(room_.volumeBoxes.size(), 0);
  POSITION pos = kNoPosition;
  for (int32_t r = catalogue_->GetFirstItemPos(&pos); r == rc::kOk;
       r = catalogue_->GetNextItemPos(&pos)) {
    tagBOX_INFORMATION record{};
    if (catalogue_->GetPositionItem(&pos, &record) != rc::kOk) continue;
    const auto at = std::find(drives_.begin(), drives_.end(), DriveOf(record));
    if (at != drives_.end()) ++boxes[room_.volumeOf[at - drives_.begin()]];
  }
  const size_t start =
      static_cast<size_t>(std::find(drives_.begin(), drives_.end(), from) - drives_.begin()) %
      drives_.size();
  for (size_t k = 0; k < drives_.size(); ++k) {
    const size_t d = (start + k) % drives_.size();
    const size_t volume = room_.volumeOf[d];
    if (boxes[volume] < room_.volumeBoxes[volume]) return drives_[d];
  }
  return 0;
}

// A data folder keeps every event index ring it has that is sound. A ring that is missing or
// cannot be read is made anew on its own from what the folder's boxes hold (Time events only:
// the records do not tell the other kinds), and one that cannot be read is kept aside.
void Recorder::PrepareDataFolders() {
  for (char drive : drives_) {
    const std::string folder = DataFolderOf(drive);
    if (CZUtil::MakeDirectory(store_->env(), folder) != 1)
      Fail("the data folder " + folder + " cannot be made");
    for (int kind = 0; kind < kIndexKindCount; ++kind) {
      const std::string path = folder + "\\" + kIndexFileNames[kind];
      dvr::FindData info;
      const bool exists = store_->env()->GetFileInfo(path, &info);
      if (exists && IsSoundRing(path, kind)) continue;
      const RebuiltRing rebuilt =
          RebuildRing(store_->env(), site_, folder, kind, options_.eventRingLength);
      if (exists)
        Notice("the event index file " + HostPath(path) + " could not be read: it is kept as " +
               rebuilt.setAside + ", and the ring is " + RebuiltText(rebuilt));
      else if (rebuilt.events > 0)
        Notice("the event index file " + HostPath(path) + " was missing: the ring is " +
               RebuiltText(rebuilt));
    }
  }
}

bool Recorder::IsSoundRing(const std::string& path, int kind) {
  CIndexManager manager(store_->env());
  if (manager.SetIndexFileName(path) != rc::kOk) return false;
  const tagTIMEEVENTINDEXHEADER* header = manager.GetIndexHeader();
  return header->dwMagic == kIndexMagic && header->lKind == kind &&
         std::memcmp(&header->guidSite, &site_, sizeof(GUID)) == 0;
}

// The settings tell the next gathering to trust the box lists.
bool Recorder::ListsAreCurrent() {
  return dvr::ToLowerAscii(CZUtil::GetRegValueString(store_->env(), HKEY_LOCAL_MACHINE,
                                                     dvr::kCatalogueSettingsKey,
                                                     dvr::kUpdateBoxListValue)) == "no";
}

void Recorder::Gather() {
  catalogue_ = std::make_unique<CConstitutionData>(store_->env());
  indexes_ = std::make_unique<CTotalIndexManager>(store_->env());
  GUID site = site_;
  const int32_t result =
      catalogue_->GatheringInformation(&site, kSiteText, kRecorderText, "", indexes_.get(),
                                       CConstitutionData::kModeRecording, nullptr, nullptr);
  if (result != rc::kOk && result != rc::kNoBox) ExpectOk(result, "gathering the catalogue");
}

// The second after the newest frame of the catalogue's boxes (the highest box id that holds
// records holds the newest frame); 0 without one.
int64_t Recorder::NewestRecordedTimeUs() {
  uint32_t total = 0;
  if (catalogue_->GetTotalCnt(&total) != rc::kOk) return 0;
  for (POSITION pos = static_cast<POSITION>(total) - 1; pos >= 0; --pos) {
    tagBOX_INFORMATION record{};
    if (catalogue_->GetPositionItem(&pos, &record) != rc::kOk) continue;
    int32_t first = 0;
    int32_t last = 0;
    if (CBoxManagerBase::GetTimeArea(BaseOf(record), &first, &last, store_->env()) == rc::kOk)
      return (static_cast<int64_t>(last) + 1) * kMicros;
  }
  return 0;
}

// The second after the newest event of the recording drives' rings; 0 without one. A recorder
// that ended without a last header write (a kill, a power cut) leaves events of frames that no
// header counts, newer than every counted frame: the next frames must not fall below them, or
// the rings, which are searched by time, would no longer be in time order.
int64_t Recorder::NewestEventTimeUs() {
  int64_t newestUs = 0;
  for (char drive : drives_) {
    for (int kind = 0; kind < kIndexKindCount; ++kind) {
      CIndexManager manager(store_->env());
      if (manager.SetIndexFileName(DataFolderOf(drive) + "\\" + kIndexFileNames[kind]) != rc::kOk)
        continue;
      int32_t oldest = 0;
      int32_t newest = 0;
      if (manager.GetMonthData(&oldest, &newest) == rc::kOk)
        newestUs = std::max(newestUs, (static_cast<int64_t>(newest) + 1) * kMicros);
    }
  }
  return newestUs;
}

// Resumes the stored write box when the catalogue holds it and its header names the same box.
bool Recorder::ResumeStoredWriteBox() {
  POSITION pos = kNoPosition;
  int approximate = -1;
  if (catalogue_->GetFirstWriteFilePos(&pos, &approximate) != rc::kOk || approximate != 0)
    return false;
  tagBOX_INFORMATION record{};
  if (catalogue_->GetPositionItem(&pos, &record) != rc::kOk) return false;
  const int32_t result = writer_->LoadBox(BaseOf(record), static_cast<int32_t>(IndexFileSize()),
                                          static_cast<int32_t>(options_.boxDataSize),
                                          CBoxManagerWriter::kModeResume, nullptr, nullptr);
  tagIDENTIFY onDisk{};
  if (result == rc::kOk) writer_->GetBoxID(&onDisk);
  if (result != rc::kOk || onDisk.lBoxID != record.lBoxID) {
    writer_->CloseBox();
    if (options_.observer)
      options_.observer->Unresumable(record.lBoxID, result != rc::kOk ? result : -1);
    return false;
  }
  boxId_ = record.lBoxID;
  drive_ = DriveOf(record);
  writer_->GetItemCount(&count_);
  DropStaleEvents();
  if (options_.observer) options_.observer->Resumed(boxId_, count_);
  return true;
}

// The records of the resumed box from its count on are written again, so the events that name
// them (left by a recorder that ended before its header counted them) would name other frames:
// they go, newest first, and for good before a record is written again.
void Recorder::DropStaleEvents() {
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    CIndexManager ring(store_->env());
    if (ring.SetIndexFileName(DataFolderOf(drive_) + "\\" + kIndexFileNames[kind]) != rc::kOk)
      continue;
    if (ring.RemoveNewestOfBox(boxId_, count_ + 1) == rc::kOk)
      ExpectOk(ring.Flush(), "making the event index durable");
  }
}

bool Recorder::Write(const FrameToRecord& in, bool motion) {
  try {
    return WriteFrame(in, motion);
  } catch (const CFileException& error) {
    FailOnFile(error);
  }
}

// A full drive met on the way ends the box and reuses the oldest (EndBoxOnFullDisk); the step
// that met it is then done again, in the next box where it is the frame's.
bool Recorder::WriteFrame(const FrameToRecord& in, bool motion) {
  if (!recording_) Fail("the recorder is not recording");
  if (in.camera < 0 || in.camera >= kCameraCount)
    Fail("camera " + std::to_string(in.camera + 1) + " is not between 1 and 32");
  CameraState& camera = cameras_[in.camera];
  if (!in.key && !camera.haveKey) return false;

  FrameToRecord frame = in;
  frame.timeUs = std::max({in.timeUs, firstTimeUs_, camera.lastTimeUs});
  // Records follow in time order over all cameras: a frame timed in a second before the newest
  // record's (another camera's frame came first) takes that second in its identity.
  const int32_t second =
      std::max({static_cast<int32_t>(frame.timeUs / kMicros), camera.second, newestSecond_});
  if (second != camera.second) {
    camera.second = second;
    camera.inSecond = 0;
  }
  if (camera.inSecond >= kMostFramesInSecond) {
    ++camera.second;
    camera.inSecond = 0;
  }
  frame.second = camera.second;
  frame.countInSecond = static_cast<uint8_t>(camera.inSecond);
  frame.keyFrame = camera.key;
  std::unique_ptr<CZFrame> made = MakeRecordedFrame(frame);
  if (!made) Fail("a frame of " + std::to_string(in.videoSize) + " bytes cannot be held");

  const uint32_t payload = made->GetDataSize();
  auto noRoom = [&] { return writer_->IsIndexFull() == 1 || writer_->IsDataFull(payload) == 1; };
  if (noRoom()) {
    if (count_ > 0) ChangeBox();
    if (noRoom())
      Fail(dvr::StrFormat("a frame of %u bytes does not fit into an empty box of %llu bytes",
                          payload, static_cast<unsigned long long>(options_.boxDataSize)));
  }
  for (uint32_t attempt = 0;; ++attempt) {
    try {
      ExpectOk(writer_->Write(made.get()), dvr::StrFormat("writing a frame into box %d", boxId_));
      break;
    } catch (const CFileException& error) {
      if (!IsFullDisk(error) || attempt >= boxLimit_) throw;
      EndBoxOnFullDisk(error);
    }
    if (noRoom())
      Fail(dvr::StrFormat("a frame of %u bytes does not fit into an empty box of %llu bytes",
                          payload, static_cast<unsigned long long>(options_.boxDataSize)));
  }
  if (options_.observer)
    options_.observer->FrameWritten(boxId_, count_, made->GetIndex()->frameID,
                                    PayloadDigest(made->GetData(), made->GetDataSize()));
  ++count_;
  ++camera.inSecond;
  camera.lastTimeUs = frame.timeUs;
  newestSecond_ = camera.second;
  const tagBOX_FRAMEID id = made->GetIndex()->frameID;
  const uint32_t itemNo = made->GetIndex()->dwItemNo;
  if (frame.key) {
    camera.haveKey = true;
    camera.key = id;
    keyFrames_.Key(in.camera, KeyFrameMark{boxId_, drive_, id, itemNo, frame.timeUs, 0});
    AddEventMakingRoom(id, itemNo, kIndexKindTime);
    if (motion) AddEventMakingRoom(id, itemNo, kIndexKindMotion);
  } else {
    keyFrames_.Dependent(in.camera, frame.timeUs);
  }

  if (stats_.frames == 0) stats_.firstTimeUs = frame.timeUs;
  ++stats_.frames;
  stats_.bytes += in.videoSize;
  stats_.lastTimeUs = std::max(stats_.lastTimeUs, frame.timeUs);
  ++framesSinceHeader_;
  if (frame.timeUs - headerTimeUs_ >= kHeaderEveryUs ||
      (framesToHeader_ > 0 && framesSinceHeader_ >= framesToHeader_)) {
    try {
      WriteHeader();
    } catch (const CFileException& error) {
      if (!IsFullDisk(error)) throw;
      EndBoxOnFullDisk(error);  // which writes the header
    }
    headerTimeUs_ = frame.timeUs;
  }
  if (options_.saveListsNow && options_.saveListsNow()) SaveBoxLists();
  if (!held_.empty()) SettleHeldEvents(in.camera, frame.timeUs);
  return true;
}

OutsideEventResult Recorder::AddOutsideEvent(int camera, int32_t kind, int64_t timeUs) {
  OutsideEventResult result;
  if (!OutsideEventKindName(kind)) {
    result.reason =
        "kind " + std::to_string(kind) + " is not pre-alarm (1), sensor (2) or motion (3)";
    return result;
  }
  if (camera < 0 || camera >= kCameraCount) {
    result.reason = "camera " + std::to_string(camera + 1) + " is not between 1 and 32";
    return result;
  }
  if (!recording_) {
    result.reason = "the recorder is not recording";
    return result;
  }
  try {
    result = AddShownEvent(camera, kind, timeUs);
  } catch (const CFileException& error) {
    FailOnFile(error);
  }
  const int64_t newestUs = keyFrames_.NewestUs(camera);
  if (result.outcome != OutsideEventResult::Outcome::kRefused || newestUs == 0 ||
      timeUs <= newestUs || timeUs - newestUs > kEventAheadUs)
    return result;
  if (held_.size() >= kMostHeldEvents) {
    result.reason =
        dvr::StrFormat("%zu events wait for their cameras' frames already", held_.size());
    return result;
  }
  held_.push_back(HeldEvent{camera, kind, timeUs});
  result = OutsideEventResult{};
  result.outcome = OutsideEventResult::Outcome::kHeld;
  return result;
}

// Adds the event at the key frame that shows its moment, or tells why not.
OutsideEventResult Recorder::AddShownEvent(int camera, int32_t kind, int64_t timeUs) {
  OutsideEventResult result;
  const KeyFrameMark* mark = keyFrames_.Showing(camera, timeUs, kEventNearUs);
  if (!mark) {
    result.reason = "camera " + std::to_string(camera + 1) + " recorded nothing near " +
                    FormatTime(store_->env(), static_cast<int32_t>(timeUs / kMicros));
    return result;
  }
  const RingNewest& newest = ringNewest_[mark->drive][kind];
  if (mark->id.lTime < newest.second || mark->boxId < newest.boxId) {
    result.reason = dvr::StrFormat(
        "the frame of camera %d at %s lies before the newest %s event of drive %c:, and its ring "
        "keeps time order",
        camera + 1, FormatTime(store_->env(), mark->id.lTime).c_str(), OutsideEventKindName(kind),
        mark->drive);
    return result;
  }
  AddEvent(mark->boxId, mark->drive, mark->id, mark->itemNo, kind);
  result.outcome = OutsideEventResult::Outcome::kAdded;
  result.boxId = mark->boxId;
  result.frame = mark->id;
  result.itemNo = mark->itemNo;
  result.frameTimeUs = mark->timeUs;
  return result;
}

// The held events of `camera` whose moment its frames have reached are added or dropped; those
// of any camera that the recording has passed by kEventAheadUs are dropped.
void Recorder::SettleHeldEvents(int camera, int64_t timeUs) {
  std::vector<HeldEvent> waiting;
  for (const HeldEvent& event : held_) {
    const std::string text = EventText(event.camera, event.kind, event.timeUs);
    if (event.camera == camera && event.timeUs <= timeUs) {
      const OutsideEventResult result = AddShownEvent(event.camera, event.kind, event.timeUs);
      Notice(result.outcome == OutsideEventResult::Outcome::kAdded
                 ? text + " is added at its frame of " +
                       FormatTime(store_->env(), result.frame.lTime)
                 : text + " is dropped: " + result.reason);
    } else if (event.timeUs + kEventAheadUs < stats_.lastTimeUs) {
      Notice(text + " is dropped: camera " + std::to_string(event.camera + 1) +
             " recorded nothing near it");
    } else {
      waiting.push_back(event);
    }
  }
  held_ = std::move(waiting);
}

void Recorder::DropHeldEvents(const std::string& why) {
  for (const HeldEvent& event : held_)
    Notice(EventText(event.camera, event.kind, event.timeUs) + " is dropped: " + why);
  held_.clear();
}

// "the sensor event of camera 2 at 2027-01-04 10:15:03"
std::string Recorder::EventText(int camera, int32_t kind, int64_t timeUs) const {
  return dvr::StrFormat("the %s event of camera %d at %s", OutsideEventKindName(kind), camera + 1,
                        FormatTime(store_->env(), static_cast<int32_t>(timeUs / kMicros)).c_str());
}

// The entry counts its camera, so the day statistics show per camera what was recorded.
void Recorder::AddEvent(int32_t boxId, char drive, const tagBOX_FRAMEID& id, uint32_t itemNo,
                        int32_t kind) {
  tagTimeIndex entry{};
  entry.lBoxID = boxId;
  entry.frameID = id;
  entry.dwItemNo = itemNo;
  entry.abyCamera[id.byCamera % kCameraCount] = 1;
  ExpectOk(indexes_->AddIndex(std::string(1, drive) + ":\\", &entry, kind), "adding an event");
  RingNewest& newest = ringNewest_[drive][kind];
  const int32_t second = id.lTime;  // a packed field, read apart from std::max's reference
  newest.second = std::max(newest.second, second);
  newest.boxId = std::max(newest.boxId, boxId);
}

// The event names the box it was added for, also when a full drive changes boxes first.
void Recorder::AddEventMakingRoom(const tagBOX_FRAMEID& id, uint32_t itemNo, int32_t kind) {
  const int32_t box = boxId_;
  const char drive = drive_;
  for (uint32_t attempt = 0;; ++attempt) {
    try {
      AddEvent(box, drive, id, itemNo, kind);
      return;
    } catch (const CFileException& error) {
      if (!IsFullDisk(error) || attempt >= boxLimit_) throw;
      EndBoxOnFullDisk(error);
    }
  }
}

// A power cut keeps what a header counted once the box and the rings are durable: they are made
// so at most a second of wall-clock time after a header write, at every box change and at Stop.
void Recorder::WriteHeader() {
  if (boxId_ == 0) return;
  ExpectOk(writer_->WriteIndexHeader(), dvr::StrFormat("writing the header of box %d", boxId_));
  if (options_.observer) options_.observer->HeaderWritten(boxId_, count_);
  ++stats_.headerWrites;
  AskForNextHeader();
  if (std::chrono::steady_clock::now() - lastDurable_ >= kDurableEvery) MakeDurable();
}

void Recorder::AskForNextHeader() {
  framesSinceHeader_ = 0;
  framesToHeader_ = options_.framesToNextHeader ? options_.framesToNextHeader() : 0;
}

void Recorder::MakeDurable() {
  if (boxId_ == 0) return;
  ExpectOk(writer_->Flush(), dvr::StrFormat("making box %d durable", boxId_));
  ExpectOk(indexes_->Flush(), "making the event index durable");
  ++stats_.syncs;
  lastDurable_ = std::chrono::steady_clock::now();
}

// The full box is finished at its planned sizes, the next box opened, and the box lists saved
// with it.
void Recorder::ChangeBox() {
  try {
    WriteHeader();
    ExpectOk(writer_->SeekEndPos(), dvr::StrFormat("finishing box %d", boxId_));
    MakeDurable();
  } catch (const CFileException& error) {
    if (!IsFullDisk(error)) throw;
    EndBoxOnFullDisk(error);  // which finishes the box and opens the next
    return;
  }
  writer_->CloseBox();
  OpenNextBoxMakingRoom();
  ++stats_.boxChanges;
}

// A new box that does not fit makes the boxes there are all the recording keeps: the oldest is
// reused instead.
void Recorder::OpenNextBoxMakingRoom() {
  uint32_t total = 0;
  ExpectOk(catalogue_->GetTotalCnt(&total), "counting the boxes");
  try {
    OpenNextBox();
    return;
  } catch (const CFileException& error) {
    if (!IsFullDisk(error) || total >= boxLimit_) throw;
    const char drive = NextDrive();
    if (total == 0)
      Fail(dvr::StrFormat("drive %c: (%s) is full: not even one box of %s fits (%s)", drive,
                          HostPath(std::string(1, drive) + ":\\").c_str(),
                          BytesText(options_.boxDataSize).c_str(),
                          std::strerror(error.m_lOsError)));
    Notice(dvr::StrFormat(
        "drive %c: (%s) is full: a new box does not fit, and the recording "
        "keeps the %u boxes it has",
        drive, HostPath(std::string(1, drive) + ":\\").c_str(), std::max<uint32_t>(total, 2)));
  }
  // The oldest box is reused (with a single box, that one: its space is what is free), and the
  // next change may make the second box a reuse needs.
  boxLimit_ = total;
  OpenNextBox();
  boxLimit_ = std::max<uint32_t>(total, 2);
}

int32_t Recorder::NextBoxId() {
  int32_t highest = 0;
  const int32_t maxResult = catalogue_->GetMaxBoxID(&highest);
  if (maxResult == rc::kNoBox)
    highest = 0;
  else
    ExpectOk(maxResult, "finding the newest box");
  if (highest == INT32_MAX) Fail("the box ids are used up");
  return std::max(highest, 0) + 1;
}

// The drive of the box being written is full. The oldest box of that drive is emptied and opened
// as the next box first, which frees its space; the box being written then ends where it stands,
// with what it keeps in memory written and counted by its header. The recording keeps the boxes
// it has from now on.
void Recorder::EndBoxOnFullDisk(const CFileException& error) {
  const char drive = drive_;
  tagBOX_INFORMATION oldest{};
  if (!OldestBoxOn(drive, &oldest))
    FailWithRemedy(
        AppError::Remedy::kSmallerBoxSize,
        dvr::StrFormat("drive %c: (%s) is full and holds no other box to reuse than box %d (%s)",
                       drive, HostPath(std::string(1, drive) + ":\\").c_str(), boxId_,
                       std::strerror(error.m_lOsError)));
  // The boxes that fit whole, counted as at Start: the others go, the oldest first.
  uint32_t total = 0;
  ExpectOk(catalogue_->GetTotalCnt(&total), "counting the boxes");
  std::string rooms;
  boxLimit_ = static_cast<uint32_t>(
      std::max<uint64_t>(2, std::min<uint64_t>({boxLimit_, total, BoxesTheDrivesHold(&rooms)})));
  for (; total > boxLimit_; --total) {
    RemoveBox(oldest);
    if (!OldestBoxOn(drive, &oldest))
      Fail("no box is left to reuse on drive " + std::string(1, drive) + ":");
  }
  const int32_t ended = boxId_;
  const uint32_t endedCount = count_;
  const int32_t id = NextBoxId();
  if (options_.observer) options_.observer->Reusing(oldest.lBoxID, id);
  const std::string base = ReuseBox(oldest, id);
  auto next = std::make_unique<CBoxManagerWriter>(store_->env());
  tagBOX_FILE_INDEXHDR indexHeader;
  tagBOX_FILE_FRAMEHDR frameHeader;
  CBoxManagerBase::MakeNewBoxHeaders(site_, id, &indexHeader, &frameHeader);
  ExpectOk(next->LoadBox(base, static_cast<int32_t>(IndexFileSize()),
                         static_cast<int32_t>(options_.boxDataSize), CBoxManagerWriter::kModeNew,
                         &indexHeader, &frameHeader),
           "opening box " + base + " (" + HostPath(base) + ")");
  if (writer_->IsOpen() == rc::kOk) {
    WriteHeader();
    ExpectOk(writer_->SeekEndPos(), dvr::StrFormat("finishing box %d", boxId_));
    MakeDurable();
    writer_->CloseBox();
  }
  writer_ = std::move(next);
  BecomeWriteBox(id, drive);
  ++stats_.fullDisks;
  ++stats_.boxChanges;
  Notice(
      dvr::StrFormat("drive %c: (%s) is full: box %d ends at %u frames, and the oldest box "
                     "there, box %d, is reused as box %d; the recording keeps %u boxes",
                     drive, HostPath(std::string(1, drive) + ":\\").c_str(), ended, endedCount,
                     oldest.lBoxID, id, boxLimit_));
}

// The oldest catalogued box of the drive other than the one being written.
bool Recorder::OldestBoxOn(char drive, tagBOX_INFORMATION* oldest) {
  POSITION pos = kNoPosition;
  for (int32_t r = catalogue_->GetFirstItemPos(&pos); r == rc::kOk;
       r = catalogue_->GetNextItemPos(&pos)) {
    if (catalogue_->GetPositionItem(&pos, oldest) != rc::kOk) continue;
    if (DriveOf(*oldest) == drive && oldest->lBoxID != boxId_) return true;
  }
  return false;
}

// A box list that cannot be written (a full drive among the reasons) leaves "updateboxlist" at
// YES, so the next gathering scans the folders instead of trusting the lists: recording goes on.
void Recorder::SaveBoxLists() {
  int result = rc::kLimitReached;
  try {
    result = catalogue_->SaveFileList();
  } catch (const CFileException& error) {
    if (!IsFullDisk(error)) throw;
    if (!listsUnsaved_)
      Notice("the box lists cannot be saved on " + HostPath(error.m_strFileName) + " (" +
             std::strerror(error.m_lOsError) + "): the next start reads the folders instead");
    listsUnsaved_ = true;
  }
  if (options_.observer) options_.observer->Saved(result);
  if (result != rc::kOk && result != rc::kLimitReached) ExpectOk(result, "saving the box lists");
}

// The next box takes the id above the newest one: a new box while fewer than planned exist,
// else the oldest box renumbered.
void Recorder::OpenNextBox() {
  uint32_t total = 0;
  ExpectOk(catalogue_->GetTotalCnt(&total), "counting the boxes");
  for (; total > boxLimit_ && total > 2; --total) RemoveOldestBox();
  const int32_t id = NextBoxId();
  char drive = total < boxLimit_ ? DriveWithRoom(NextDrive()) : 0;
  const bool reuse = drive == 0;
  const std::string base = reuse ? ReuseOldestBox(id, &drive) : AddNewBox(id, drive);

  // The writer's new mode empties a reused box and writes the new box's headers.
  tagBOX_FILE_INDEXHDR indexHeader;
  tagBOX_FILE_FRAMEHDR frameHeader;
  CBoxManagerBase::MakeNewBoxHeaders(site_, id, &indexHeader, &frameHeader);
  ExpectOk(writer_->LoadBox(base, static_cast<int32_t>(IndexFileSize()),
                            static_cast<int32_t>(options_.boxDataSize), CBoxManagerWriter::kModeNew,
                            &indexHeader, &frameHeader),
           "opening box " + base + " (" + HostPath(base) + ")");
  BecomeWriteBox(id, drive);
}

// The box just opened is the one written from now on, and the catalogue's write position.
void Recorder::BecomeWriteBox(int32_t id, char drive) {
  boxId_ = id;
  drive_ = drive;
  count_ = 0;

  tagBOX_INFORMATION record{};
  POSITION pos = kNoPosition;
  ExpectOk(catalogue_->Find(id, &record, &pos), dvr::StrFormat("finding box %d", id));
  ExpectOk(catalogue_->SetCurrentWriteFilePos(&pos), "keeping the write position");
  ExpectOk(catalogue_->SetTotalWritedBoxCount(id), "keeping the written box count");
  if (options_.observer) options_.observer->NewBox(id);
  SaveBoxLists();
}

// Gives up the oldest box: its events go from its drive's index files, and its record takes the
// new id (its files keep their names). Returns the base path of its files.
std::string Recorder::ReuseOldestBox(int32_t newId, char* drive) {
  POSITION pos = kNoPosition;
  tagBOX_INFORMATION oldest{};
  ExpectOk(catalogue_->GetFirstItemPos(&pos), "finding the oldest box");
  ExpectOk(catalogue_->GetPositionItem(&pos, &oldest), "finding the oldest box");
  if (options_.observer) options_.observer->Reusing(oldest.lBoxID, newId);
  *drive = DriveOf(oldest);
  return ReuseBox(oldest, newId);
}

// Gives up `box`, the oldest of its drive: its events go from the drive's index files, and its
// record takes the new id.
std::string Recorder::ReuseBox(const tagBOX_INFORMATION& box, int32_t newId) {
  DropEventsOf(DriveOf(box), box.lBoxID);
  // The events go for good before box lists that leave the box out are saved: after a power cut
  // no event may name a box the lists no longer hold.
  ExpectOk(indexes_->Flush(), "making the event index durable");
  ExpectOk(catalogue_->ChangeBoxID(box.lBoxID, newId),
           dvr::StrFormat("renumbering box %d as %d", box.lBoxID, newId));
  ++stats_.boxesReused;
  NoteOldestKept();
  return BaseOf(box);
}

// More boxes than the recording keeps (a smaller layout, a drive that holds fewer): the oldest
// goes for good. Its events go first, then its record, and its files once the box lists that
// leave it out are saved.
void Recorder::RemoveOldestBox() {
  POSITION pos = kNoPosition;
  tagBOX_INFORMATION oldest{};
  ExpectOk(catalogue_->GetFirstItemPos(&pos), "finding the oldest box");
  ExpectOk(catalogue_->GetPositionItem(&pos, &oldest), "finding the oldest box");
  RemoveBox(oldest);
}

// `oldest` is the oldest box of its drive.
void Recorder::RemoveBox(const tagBOX_INFORMATION& oldest) {
  POSITION pos = kNoPosition;
  tagBOX_INFORMATION record{};
  ExpectOk(catalogue_->Find(oldest.lBoxID, &record, &pos),
           dvr::StrFormat("finding box %d", oldest.lBoxID));
  DropEventsOf(DriveOf(oldest), oldest.lBoxID);
  ExpectOk(indexes_->Flush(), "making the event index durable");
  ExpectOk(catalogue_->RemoveItem(&pos, 0), dvr::StrFormat("removing box %d", oldest.lBoxID));
  SaveBoxLists();
  const std::string base = BaseOf(oldest);
  store_->env()->DeleteFile(base + ".bix");
  store_->env()->DeleteFile(base + ".box");
  ++stats_.boxesRemoved;
  NoteOldestKept();
  Notice(dvr::StrFormat("box %d (%s) is removed: the recording keeps %u boxes", oldest.lBoxID,
                        HostPath(base).c_str(), boxLimit_));
}

// The footage before the first frame of the oldest box left is gone.
void Recorder::NoteOldestKept() {
  POSITION pos = kNoPosition;
  for (int32_t r = catalogue_->GetFirstItemPos(&pos); r == rc::kOk;
       r = catalogue_->GetNextItemPos(&pos)) {
    tagBOX_INFORMATION record{};
    if (catalogue_->GetPositionItem(&pos, &record) != rc::kOk) continue;
    int32_t first = 0;
    int32_t last = 0;
    if (CBoxManagerBase::GetTimeArea(BaseOf(record), &first, &last, store_->env()) != rc::kOk)
      continue;
    stats_.keptFrom = std::max(stats_.keptFrom, first);
    return;
  }
}

// Each ring of the drive loses its oldest events while they name the reused box, or a box the
// catalogue no longer holds (one a kill kept from going); a newer box's events of the same minute
// stay. Each round drops at least one event.
void Recorder::DropEventsOf(char drive, int32_t boxId) {
  keyFrames_.ForgetBox(boxId);
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    CIndexManager ring(store_->env());
    if (ring.SetIndexFileName(DataFolderOf(drive) + "\\" + kIndexFileNames[kind]) != rc::kOk)
      continue;
    for (int round = 0; round < kMostRemovalRounds; ++round) {
      tagTimeIndex oldest{};
      if (ring.GetIndexItem(0, &oldest, 0) != rc::kOk) break;
      tagBOX_INFORMATION held{};
      if (oldest.lBoxID != boxId && catalogue_->Find(oldest.lBoxID, &held, nullptr) == rc::kOk)
        break;
      if (ring.RemoveOldestOfBox(oldest.lBoxID) != rc::kOk) break;
    }
  }
}

std::string Recorder::AddNewBox(int32_t newId, char drive) {
  const tagIDENTIFY identify{newId};
  const std::string name = CZUtil::BoxIDToString(&identify);
  const std::string folder = DataFolderOf(drive);
  const std::string base = folder + "\\" + name;
  ExpectOk(CBoxManagerBase::CreateBox(base, site_, newId, IndexFileSize(),
                                      static_cast<uint32_t>(options_.boxDataSize), nullptr, nullptr,
                                      store_->env()),
           "making box " + base);
  tagBOX_INFORMATION record{};
  dvr::CopyToFixed(record.szPath, sizeof record.szPath, folder);
  dvr::CopyToFixed(record.szName, sizeof record.szName, name);
  record.lBoxID = newId;
  ExpectOk(catalogue_->AddBox(&record), dvr::StrFormat("cataloguing box %d", newId));
  ++stats_.boxesMade;
  return base;
}

// The recording drive after the one of the box just written; at a start without one, the drive
// after the newest catalogued box's.
char Recorder::NextDrive() {
  char previous = drive_;
  if (previous == 0) {
    int32_t highest = 0;
    tagBOX_INFORMATION newest{};
    if (catalogue_->GetMaxBoxID(&highest) == rc::kOk &&
        catalogue_->Find(highest, &newest, nullptr) == rc::kOk)
      previous = DriveOf(newest);
  }
  const auto at = std::find(drives_.begin(), drives_.end(), previous);
  if (at == drives_.end() || at + 1 == drives_.end()) return drives_.front();
  return *(at + 1);
}

void Recorder::Stop() {
  if (!recording_) return;
  DropHeldEvents("the recording stops");
  recording_ = false;
  struct Unlock {
    Recorder* recorder;
    ~Unlock() {
      recorder->writer_->CloseBox();
      recorder->locks_.clear();
    }
  } unlock{this};
  try {
    WriteHeader();
  } catch (const CFileException& error) {
    if (!IsFullDisk(error)) FailOnFile(error);
    EndBoxOnFullDisk(error);  // which writes the header
  }
  MakeDurable();
  writer_->CloseBox();
  SaveBoxLists();
}

}  // namespace tool
