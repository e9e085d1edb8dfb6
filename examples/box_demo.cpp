// Creates a box with planned sizes in the library's default store, then reads back its
// headers, summary and time span and prints them. Then records a few seconds of two cameras into
// that box and a second one, with a Time event at the start of each, gathers the site's catalogue
// and plays the recording back from a time, forward over both boxes and backward by key frames.
#include <cstdio>
#include <memory>
#include <string>

#include "box/BoxManagerBase.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "outside/FileIO.h"
#include "outside/ZFrame.h"
#include "platform/Env.h"
#include "platform/Time.h"
#include "playback/RCSiteLocalSearch.h"
#include "util/ZUtil.h"

namespace {

// Lets the demo open an existing box for reading through the base's OpenBox. main then uses the
// inherited GetFileHeader and CloseBox on the same object, so Open has to succeed before either is
// called.
class DemoBox : public CBoxManagerBase {
 public:
  int32_t Open(const std::string& basePath) {
    int32_t result = OpenBox(basePath, kZFileOpenRead);
    // Set only after a successful open; on failure the member keeps its earlier value and the
    // caller gets OpenBox's code.
    if (result == rc::kOk) m_lOpenFlags = 1;
    return result;
  }
};

void PrintIndexHeader(const tagBOX_FILE_INDEXHDR& h) {
  std::printf("index header: magic 0x%08X version 0x%X site %s box %d count %d\n", h.dwMagic,
              h.dwVersion, CZUtil::SUIDToString(&h.guidSite).c_str(), h.lBoxID, h.lItemCount);
  std::printf("  masks: camera 0x%08X sensor 0x%08X status2 0x%08X status4 0x%08X\n",
              h.dwCameraMask, h.dwSensorMask, h.dwStatus2CameraMask, h.dwStatus4CameraMask);
}

void PrintFrameHeader(const tagBOX_FILE_FRAMEHDR& h) {
  std::printf("frame header: magic 0x%08X version 0x%X site %s box %d\n", h.dwMagic, h.dwVersion,
              CZUtil::SUIDToString(&h.guidSite).c_str(), h.lBoxID);
}

// Gives -1 when the file cannot be opened, which keeps a missing file distinct from an empty one,
// whose length is 0.
int64_t LengthOf(const std::string& path) {
  CFileIO file;
  return file.Open(path, CFile::modeRead) ? file.GetLength() : -1;
}

// The recording: two cameras, two frames a second each, a key frame every second frame of a
// camera, for kRecordSeconds seconds per box; the second box starts a minute after the first.
constexpr int kCameras = 2;
constexpr int kFramesPerSecond = 2;
// With the two constants above, a box gets 4 * 2 * 2 = 16 records, 8 for each camera.
constexpr int kRecordSeconds = 4;
// A whole minute, because events are kept per minute: the second box's event falls in the minute
// after the first box's.
constexpr int32_t kBoxGap = 60;

// Records one box: the writer appends each frame, the recorder's total index manager gets a Time
// event for the box's first frame, and the header is written at the end.
int32_t RecordBox(const std::string& basePath, int32_t boxId, uint32_t indexSize, uint32_t dataSize,
                  const tagBOX_FILE_INDEXHDR& indexHeader, const tagBOX_FILE_FRAMEHDR& frameHeader,
                  int32_t firstTime, CTotalIndexManager* recorderIndex) {
  CBoxManagerWriter writer;
  // The sizes passed here are the ones the box was created with, and the two headers are those of
  // that same box, so the caller must run CreateBox first.
  int32_t result =
      writer.LoadBox(basePath, static_cast<int32_t>(indexSize), static_cast<int32_t>(dataSize),
                     CBoxManagerWriter::kModeNew, &indexHeader, &frameHeader);
  if (result != rc::kOk) return result;
  uint32_t itemNo = 0;
  // The camera loop is innermost, so records are written in time order with the cameras
  // alternating: item 1 is camera 0 frame 0, item 2 camera 1 frame 0, item 3 camera 0 frame 1.
  for (int second = 0; second < kRecordSeconds; ++second) {
    for (int n = 0; n < kFramesPerSecond; ++n) {
      for (int camera = 0; camera < kCameras; ++camera) {
        tagBOX_INDEX record{};
        record.frameID = {firstTime + second, static_cast<uint8_t>(camera), static_cast<uint8_t>(n),
                          0};
        record.refFrameID = record.frameID;
        record.byImageFormat = 3;
        // At two frames a second the sum is even exactly when n is 0, so the first frame of a
        // second is the key frame for both cameras. Second 3 gives 6 (key) and 7 (not key).
        record.byKeyFrame = (second * kFramesPerSecond + n) % 2 == 0 ? 1 : 0;
        // The payload is plain text, as nothing in the demo decodes it. It is declared before the
        // frame and so outlives it, whether or not SetVideoData copies the bytes.
        const std::string video = "camera " + std::to_string(camera) + " picture";
        CZFrame frame;
        frame.SetIndex(&record);
        frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                           static_cast<uint32_t>(video.size()));
        if ((result = writer.Write(&frame)) != rc::kOk) return result;
        ++itemNo;
        // Item numbers count from 1, so this runs once per box, for camera 0's first frame. It
        // comes after Write has succeeded, so the event points at a record already written.
        if (itemNo == 1) recorderIndex->AddIndex("C:\\", boxId, record.frameID, itemNo, 0);
      }
    }
  }
  // Reached only when all 16 frames were written; a failed Write returns before it.
  if ((result = writer.WriteIndexHeader()) != rc::kOk) return result;
  std::printf("recorded box %d: %u frames of %d cameras from time %d\n", boxId, itemNo, kCameras,
              firstTime);
  return rc::kOk;
}

// Moves with `flags` (the first move also with `firstFlags`, from gmtTime) until a move fails,
// printing each frame found, then the final result.
void Play(const char* title, CRCSiteLocalSearch& search, int32_t firstFlags, int32_t flags,
          int32_t gmtTime) {
  std::printf("%s, from the frame the Time index gives for time %d (events are kept per minute):\n",
              title, gmtTime);
  int32_t result = rc::kOk;
  // The loop has no end condition and leaves only through the break. After the first pass
  // moveFlags drops firstFlags, so the search from gmtTime is not started again and later moves
  // continue from the current frame.
  for (int32_t moveFlags = firstFlags | flags;; moveFlags = flags) {
    CZFrame* raw = nullptr;
    result =
        search.MoveFrame(moveFlags | CBoxManagerReader::kMoveLoadFrame, gmtTime, 0, nullptr, &raw);
    // Takes ownership before the result is tested, so a frame handed out is freed on the break
    // path too.
    std::unique_ptr<CZFrame> frame(raw);
    // A move that succeeds without giving a frame also ends the loop, so the final result printed
    // may be rc::kOk.
    if (result != rc::kOk || !frame) break;
    tagBOX_FILE_INDEXHDR header{};
    // Read again after every move, since playback can pass from one box into the next.
    search.GetCurrentBoxHeader(&header, nullptr);
    const tagBOX_INDEX* record = frame->GetIndex();
    CTime local(CZUtil::GetGMTTimeToLocalTime(record->frameID.lTime));
    // The record number is printed from 0, one less than the item number stored in the index. The
    // time is shown both as the stored GMT value and as local clock time.
    std::printf("  box %d record %2u time %d (%02d:%02d:%02d) camera %u %s\n", header.lBoxID,
                record->dwItemNo - 1, record->frameID.lTime, local.GetHour(), local.GetMinute(),
                local.GetSecond(), record->frameID.byCamera, record->byKeyFrame == 1 ? "key" : "-");
  }
  std::printf("  final result %d\n", result);
}

}  // namespace

// Runs the steps in the order they depend on each other: folder, box, event index files,
// recording, catalogue, playback.
int main() {
  GUID site{};
  if (CZUtil::MakeSuid(&site) != rc::kOk) {
    std::fprintf(stderr, "no site identity could be made\n");
    return 1;
  }
  dvr::Env* env = dvr::Env::Default();
  const std::string folder = "C:\\ZRV\\" + CZUtil::SUIDToString(&site);
  env->CreateDirectory("C:\\ZRV");
  env->CreateDirectory(folder);
  std::string hostFolder;
  // The host path is only printed; the library calls below keep using the C: path.
  env->ResolveHostPath(folder, &hostFolder);
  std::printf("site folder: %s (%s)\n", folder.c_str(), hostFolder.c_str());

  const int32_t boxId = 1;
  tagIDENTIFY id{boxId};
  // Has no extension: the index file is this path plus .bix and the data file this path plus .box.
  const std::string basePath = folder + "\\" + CZUtil::BoxIDToString(&id);
  // Room for 1000 records, far more than the 16 that RecordBox writes.
  const uint32_t indexSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * 1000;
  const uint32_t dataSize = 1000032;
  int32_t result =
      CBoxManagerBase::CreateBox(basePath, site, boxId, indexSize, dataSize, nullptr, nullptr);
  if (result != rc::kOk) {
    std::fprintf(stderr, "CreateBox failed: %d\n", result);
    return 1;
  }
  std::printf("created %s.bix (%lld bytes) and %s.box (%lld bytes)\n", basePath.c_str(),
              static_cast<long long>(LengthOf(basePath + ".bix")), basePath.c_str(),
              static_cast<long long>(LengthOf(basePath + ".box")));

  DemoBox box;
  if ((result = box.Open(basePath)) != rc::kOk) {
    std::fprintf(stderr, "OpenBox failed: %d\n", result);
    return 1;
  }
  // These outlive the printing: RecordBox is later given the same headers to load this box for
  // writing.
  tagBOX_FILE_INDEXHDR indexHeader{};
  tagBOX_FILE_FRAMEHDR frameHeader{};
  box.GetFileHeader(&indexHeader, &frameHeader);
  PrintIndexHeader(indexHeader);
  PrintFrameHeader(frameHeader);
  // Closed here, before RecordBox opens the same files through a writer.
  box.CloseBox();

  GUID summarySite{};
  int32_t summaryBox = 0, count = 0;
  tagBOX_FRAMEID first{}, last{};
  // Takes the full name of the index file, whereas GetTimeArea below takes the base path.
  result = CBoxManagerBase::LoadInfo(basePath + ".bix", &summarySite, &summaryBox, &count, &first,
                                     &last);
  std::printf("summary: result %d site %s box %d count %d\n", result,
              CZUtil::SUIDToString(&summarySite).c_str(), summaryBox, count);

  int32_t firstTime = 0, lastTime = 0;
  // Nothing has been recorded yet, so a result other than rc::kOk is expected here and does not
  // end the demo.
  result = CBoxManagerBase::GetTimeArea(basePath, &firstTime, &lastTime);
  if (result == rc::kOk)
    std::printf("time span: %d to %d\n", firstTime, lastTime);
  else
    std::printf("time span: result %d (the box holds no records yet)\n", result);

  // --- Recording two boxes with Time events ---------------------------------------------------
  if ((result = CIndexManager::Create(folder + "\\", site, 0, 44 + 48 * 1000, 44 + 48 * 100)) !=
      rc::kOk) {
    std::fprintf(stderr, "the event index files could not be created: %d\n", result);
    return 1;
  }
  CTotalIndexManager recorderIndex;
  // The file must exist first, which is why CIndexManager::Create runs above. Both boxes put their
  // events into this one manager.
  recorderIndex.AddIndexFile(folder + "\\Time.inx", 0);

  int32_t now = 0;
  CZUtil::GetNowGMTTime(&now);
  // Integer division drops the seconds: for now = 1000000 it gives 999960, and start is 999780.
  // The second box's last frame, at start + 63, still lies in the past.
  const int32_t start = now / 60 * 60 - 3 * 60;  // a minute start a few minutes ago
  if ((result = RecordBox(basePath, boxId, indexSize, dataSize, indexHeader, frameHeader, start,
                          &recorderIndex)) != rc::kOk) {
    std::fprintf(stderr, "recording box %d failed: %d\n", boxId, result);
    return 1;
  }
  const int32_t secondBoxId = 2;
  tagIDENTIFY secondId{secondBoxId};
  const std::string secondPath = folder + "\\" + CZUtil::BoxIDToString(&secondId);
  tagBOX_FILE_INDEXHDR secondIndexHeader{};
  tagBOX_FILE_FRAMEHDR secondFrameHeader{};
  // The || stops at the first failure, so RecordBox runs only on a box that was created, and
  // result holds the code of the call that failed.
  if ((result = CBoxManagerBase::CreateBox(secondPath, site, secondBoxId, indexSize, dataSize,
                                           &secondIndexHeader, &secondFrameHeader)) != rc::kOk ||
      (result = RecordBox(secondPath, secondBoxId, indexSize, dataSize, secondIndexHeader,
                          secondFrameHeader, start + kBoxGap, &recorderIndex)) != rc::kOk) {
    std::fprintf(stderr, "recording box %d failed: %d\n", secondBoxId, result);
    return 1;
  }

  // --- Gathering the catalogue and playing back -------------------------------------------------
  CTotalIndexManager indexes;
  CConstitutionData catalogue;
  // Must follow both recordings, so that the catalogue finds the two boxes and their events.
  result = catalogue.GatheringInformation(&site, "", "", "", &indexes, 2, nullptr, nullptr);
  uint32_t boxes = 0;
  catalogue.GetTotalCnt(&boxes);
  std::printf("catalogue: result %d, %u boxes\n", result, boxes);
  if (result != rc::kOk) return 1;

  // Declared after the catalogue and the indexes whose addresses it is given, so it is destroyed
  // before them.
  CRCSiteLocalSearch search;
  search.Create(&catalogue, &indexes);
  // One bit per camera: (1 << 2) - 1 is 3, which selects cameras 0 and 1.
  search.SetCameraSelect((1 << kCameras) - 1);
  const int32_t firstFrame = CReadController::kMoveSearchFirst | CReadController::kMoveIndexMode |
                             CBoxManagerReader::kMoveTestStart;
  // start + 2 lies in the minute of the first box's event; start + 62, used for the backward run,
  // lies in that of the second box.
  Play("forward", search, firstFrame, CBoxManagerReader::kMoveForward, start + 2);
  Play("backward by key frames", search, firstFrame,
       CBoxManagerReader::kMoveBackward | CBoxManagerReader::kMoveKeyFrame, start + kBoxGap + 2);
  return 0;
}
