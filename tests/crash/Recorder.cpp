#include "crash/Recorder.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "box/BoxManagerBase.h"
#include "crash/CrashSite.h"
#include "eventindex/IndexManager.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"

namespace crashtest {

namespace {

constexpr int32_t kLeaseSpan = 4096;  // seconds taken from the lease at a time
constexpr uint32_t kSaveOneIn = 40;   // a box list save at a random frame, about one in this many
constexpr uint32_t kMostFramesPerHeader = 6;
constexpr const char* kIndexFileNames[] = {"Time.inx", "PreAlarm.inx", "Sensor.inx", "Motion.inx"};

void Expect(int32_t result, const char* call) {
  if (result != rc::kOk) throw std::runtime_error(dvr::StrFormat("%s answered %d", call, result));
}

char DriveOf(const tagBOX_INFORMATION& record) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(record.szPath[0])));
}

std::string DriveRoot(char drive) { return std::string(1, drive) + ":\\"; }

}  // namespace

// --- LeasedClock ---------------------------------------------------------------------------------

void LeasedClock::Start() {
  now_ = kFirstTime;
  std::ifstream in(path_);
  int64_t stored = 0;
  if (in >> stored && stored > now_) now_ = static_cast<int32_t>(stored);
  leaseEnd_ = now_;
}

int32_t LeasedClock::NextSecond() {
  if (now_ >= leaseEnd_) StoreLease(now_ + kLeaseSpan);
  return now_++;
}

void LeasedClock::StoreLease(int32_t end) {
  const std::string fresh = path_ + ".new";
  {
    std::ofstream out(fresh, std::ios::trunc);
    out << end << "\n";
    if (!out.flush()) throw std::runtime_error("the clock lease cannot be written");
  }
  std::filesystem::rename(fresh, path_);  // throws when it fails
  leaseEnd_ = end;
}

// --- Recorder ------------------------------------------------------------------------------------

Recorder::Recorder(const std::string& folder, uint32_t seed)
    : journal_(folder + "/journal"), clock_(folder + "/clock"), random_(seed) {
  if (!journal_.ok()) throw std::runtime_error("the journal cannot be opened");
}

void Recorder::Run(uint64_t maxFrames, const std::function<void()>& recording) {
  PrepareDataFolders();
  clock_.Start();
  StartRecording();
  recording();
  for (uint64_t n = 0; n < maxFrames; ++n) RecordFrame();
}

// A data folder gets its four event index files when one of them is missing or unsound (a kill
// may have struck while they were being made).
void Recorder::PrepareDataFolders() {
  for (char drive : kDrives) {
    if (CZUtil::MakeDirectory(DataFolder(drive)) != 1)
      throw std::runtime_error("data folder " + DataFolder(drive) + " cannot be made");
    if (!HasSoundIndexFiles(drive)) {
      Expect(CIndexManager::Create(DataFolder(drive) + "\\", kSite, 0, kTimeRingLength,
                                   kOtherRingLength),
             "CIndexManager::Create");
    }
  }
}

bool Recorder::HasSoundIndexFiles(char drive) {
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    CIndexManager manager;
    if (manager.SetIndexFileName(DataFolder(drive) + "\\" + kIndexFileNames[kind]) != rc::kOk)
      return false;
    if (manager.GetIndexHeader()->lKind != kind) return false;
  }
  return true;
}

void Recorder::StartRecording() {
  const int32_t gathered = Gather(catalogue_, indexes_, CConstitutionData::kModeRecording);
  if (gathered != rc::kOk && gathered != rc::kNoBox) Expect(gathered, "GatheringInformation");
  if (!ResumeStoredWriteBox()) OpenNewBox();
}

// Resumes the stored write box when the catalogue holds it and its header names the same box.
bool Recorder::ResumeStoredWriteBox() {
  POSITION pos = kNoPosition;
  int approximate = -1;
  if (catalogue_.GetFirstWriteFilePos(&pos, &approximate) != rc::kOk || approximate != 0)
    return false;
  tagBOX_INFORMATION record{};
  Expect(catalogue_.GetPositionItem(&pos, &record), "GetPositionItem");
  const int32_t result = writer_.LoadBox(BaseOf(record), kBoxIndexSize, kBoxDataSize,
                                         CBoxManagerWriter::kModeResume, nullptr, nullptr);
  tagIDENTIFY onDisk{};
  if (result == rc::kOk) writer_.GetBoxID(&onDisk);
  if (result != rc::kOk || onDisk.lBoxID != record.lBoxID) {
    journal_.Unresumable(record.lBoxID, result != rc::kOk ? result : -1);
    writer_.CloseBox();
    return false;
  }
  boxId_ = record.lBoxID;
  drive_ = DriveOf(record);
  writer_.GetItemCount(&count_);
  secondOpen_ = false;
  sinceHeader_ = 0;
  journal_.Resumed(boxId_, count_);
  return true;
}

void Recorder::RecordFrame() {
  if (writer_.IsIndexFull() == 1 ||
      writer_.IsDataFull(static_cast<uint32_t>(PayloadOf(boxId_, count_).size())) == 1) {
    ChangeBox();
  }
  const uint32_t k = count_;
  const std::string video = VideoOf(boxId_, k);
  if (!secondOpen_ || CameraOf(k) == 0) {
    second_ = clock_.NextSecond();
    secondOpen_ = true;
  }
  tagBOX_INDEX record{};
  record.frameID = tagBOX_FRAMEID{second_, CameraOf(k), 0, 0};
  if (IsKeyFrame(k)) lastKey_ = record.frameID;
  record.refFrameID = lastKey_;
  record.bySensor = static_cast<uint8_t>(k % 3);
  record.byImageFormat = 3;
  record.byKeyFrame = IsKeyFrame(k) ? 1 : 0;
  CZFrame frame;
  if (!frame.SetIndex(&record) ||
      !frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                          static_cast<uint32_t>(video.size())))
    throw std::runtime_error("a frame cannot be made");
  Expect(writer_.Write(&frame), "Write");
  ++count_;
  if (IsKeyFrame(k)) {
    Expect(indexes_.AddIndex(DriveRoot(drive_), boxId_, record.frameID, k + 1, kIndexKindTime),
           "AddIndex");
  }
  if (++sinceHeader_ >= headerEvery_) WriteHeader();
  if (random_() % kSaveOneIn == 0) SaveBoxLists();
}

void Recorder::WriteHeader() {
  Expect(writer_.WriteIndexHeader(), "WriteIndexHeader");
  journal_.Counted(boxId_, count_);
  sinceHeader_ = 0;
  headerEvery_ = 1 + random_() % kMostFramesPerHeader;
}

// The full box is finished at its planned sizes, the catalogue saved, and the next box opened.
void Recorder::ChangeBox() {
  WriteHeader();
  Expect(writer_.SeekEndPos(), "SeekEndPos");
  writer_.CloseBox();
  SaveBoxLists();
  OpenNewBox();
}

void Recorder::SaveBoxLists() {
  const int result = catalogue_.SaveFileList();
  journal_.Saved(result);
  if (result != rc::kOk && result != rc::kLimitReached) Expect(result, "SaveFileList");
}

// The next box takes the id above the newest one: a new box while the disk has room, else the
// oldest box renumbered.
void Recorder::OpenNewBox() {
  uint32_t total = 0;
  Expect(catalogue_.GetTotalCnt(&total), "GetTotalCnt");
  int32_t highest = 0;
  const int32_t maxResult = catalogue_.GetMaxBoxID(&highest);
  if (maxResult == rc::kNoBox)
    highest = 0;
  else
    Expect(maxResult, "GetMaxBoxID");
  const int32_t id = highest + 1;
  char drive = NextDrive();
  const bool reuse = total >= kDiskBoxes;
  const std::string base = reuse ? ReuseOldestBox(id, &drive) : AddNewBox(id, drive);

  tagBOX_FILE_INDEXHDR indexHeader;
  tagBOX_FILE_FRAMEHDR frameHeader;
  if (reuse) {
    // CreateBox never empties recorded frames: the writer's new mode empties the reused box with
    // the new box's headers.
    CBoxManagerBase::MakeNewBoxHeaders(kSite, id, &indexHeader, &frameHeader);
  } else {
    Expect(CBoxManagerBase::CreateBox(base, kSite, id, kBoxIndexSize, kBoxDataSize, &indexHeader,
                                      &frameHeader),
           "CreateBox");
  }
  Expect(writer_.LoadBox(base, kBoxIndexSize, kBoxDataSize, CBoxManagerWriter::kModeNew,
                         &indexHeader, &frameHeader),
         "LoadBox (new)");
  boxId_ = id;
  drive_ = drive;
  count_ = 0;
  secondOpen_ = false;
  sinceHeader_ = 0;

  tagBOX_INFORMATION record{};
  POSITION pos = kNoPosition;
  Expect(catalogue_.Find(id, &record, &pos), "Find");
  Expect(catalogue_.SetCurrentWriteFilePos(&pos), "SetCurrentWriteFilePos");
  Expect(catalogue_.SetTotalWritedBoxCount(id), "SetTotalWritedBoxCount");
  journal_.NewBox(id);
}

// Gives up the oldest box: its events go from its drive's index files, and its record takes the
// new id (its files keep their names). Returns the base path of its files.
std::string Recorder::ReuseOldestBox(int32_t newId, char* drive) {
  POSITION pos = kNoPosition;
  tagBOX_INFORMATION oldest{};
  Expect(catalogue_.GetFirstItemPos(&pos), "GetFirstItemPos");
  Expect(catalogue_.GetPositionItem(&pos, &oldest), "GetPositionItem");
  journal_.Reuse(oldest.lBoxID, newId);
  *drive = DriveOf(oldest);
  int32_t first = 0;
  int32_t last = 0;
  if (CBoxManagerBase::GetTimeArea(BaseOf(oldest), &first, &last) == rc::kOk)
    indexes_.RemoveIndex(*drive - 'A', last);
  Expect(catalogue_.ChangeBoxID(oldest.lBoxID, newId), "ChangeBoxID");
  return BaseOf(oldest);
}

std::string Recorder::AddNewBox(int32_t newId, char drive) {
  tagIDENTIFY identify{newId};
  const std::string name = CZUtil::BoxIDToString(&identify);
  tagBOX_INFORMATION record{};
  dvr::CopyToFixed(record.szPath, sizeof record.szPath, DataFolder(drive));
  dvr::CopyToFixed(record.szName, sizeof record.szName, name);
  record.lBoxID = newId;
  Expect(catalogue_.AddBox(&record), "AddBox");
  return DataFolder(drive) + "\\" + name;
}

// The drive after the one of the box just written; at a start without one, the drive after
// the newest catalogued box's.
char Recorder::NextDrive() {
  char previous = drive_;
  if (previous == 0) {
    int32_t highest = 0;
    tagBOX_INFORMATION newest{};
    if (catalogue_.GetMaxBoxID(&highest) == rc::kOk &&
        catalogue_.Find(highest, &newest, nullptr) == rc::kOk)
      previous = DriveOf(newest);
  }
  return previous == 'C' ? 'D' : 'C';
}

}  // namespace crashtest
