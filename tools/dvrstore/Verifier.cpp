/*
 * Checks the files of one site on the given drives and gathers what is wrong as a list of damages,
 * each a file path and a text. Run first lists the folders to pair .bix and .box files, then
 * checks each box, the ids shared between boxes, and each folder's rings and box list. That order
 * matters: CheckBox fills boxesById_ and the header ids, which the duplicate check, the ring
 * lookups and the list check read. Files are opened for reading only, and a damage or a failed
 * read in one file does not end the run.
 */
#include "Verifier.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "box/BoxIndexFile.h"
#include "catalogue/ZRVLoader.h"
#include "format/BoxFormat.h"
#include "format/TimeIndex.h"
#include "outside/FileIO.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

constexpr uint32_t kReadFlags = CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary;
// Ring entries and box list records read at a time.
constexpr uint32_t kChunkEntries = 1024;
constexpr int kCameraCount = 32;
constexpr char kBoxListName[] = "Box.lst";

using BoxPaths = std::map<int32_t, std::vector<std::string>>;

std::string Lower(std::string text) {
  // std::tolower needs a value that an unsigned char can hold; a negative char would be undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Hex(uint32_t value) { return dvr::StrFormat("0x%08X", value); }

std::string SiteText(const GUID& site) { return CZUtil::SUIDToString(&site); }

bool SameSite(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool SameFrame(const tagBOX_FRAMEID& a, const tagBOX_FRAMEID& b) {
  return a.lTime == b.lTime && a.byCamera == b.byCamera && a.byFrameCount == b.byFrameCount;
}

std::string FrameText(const tagBOX_FRAMEID& id) {
  return dvr::StrFormat("(lTime %d, byCamera %u, byFrameCount %u)", id.lTime, id.byCamera,
                        id.byFrameCount);
}

// A base name the catalogue accepts for a box: not empty, not "." or "..", no separator or
// wildcard, fewer than 64 characters.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() < 64 &&
         name.find_first_of("\\/*?") == std::string::npos;
}

// A ring position lies on a slot boundary between the first slot and `ringEnd`.
bool OnSlotBoundary(uint32_t position, uint32_t ringEnd) {
  // The lower bound comes first because the unsigned subtraction would wrap for a position before
  // the first slot. ringEnd itself passes: it can be an end, but it holds no slot.
  return position >= kIndexFirstSlot && position <= ringEnd &&
         (position - kIndexFirstSlot) % kIndexEntrySize == 0;
}

uint32_t SlotOf(uint32_t position) { return (position - kIndexFirstSlot) / kIndexEntrySize; }

// Collects the damages of one file, listing at most Verifier::kMaxDamagesPerFile of them; the
// destructor adds one line that counts the rest.
class FileReport {
 public:
  FileReport(std::vector<Damage>* damages, std::string hostPath)
      : damages_(damages), file_(std::move(hostPath)) {}
  ~FileReport() {
    // The damage list must outlive the report, since this line is written as the report goes out
    // of scope. Damages past the limit are only counted: 3 too many give one line saying 3 more.
    if (dropped_ > 0)
      damages_->push_back(
          {file_, dvr::StrFormat("%d more damages of this file are not listed", dropped_)});
  }
  // A copy would write the closing line a second time.
  FileReport(const FileReport&) = delete;
  FileReport& operator=(const FileReport&) = delete;

  void Add(const std::string& what) {
    if (listed_ < Verifier::kMaxDamagesPerFile) {
      damages_->push_back({file_, what});
      ++listed_;
    } else {
      ++dropped_;
    }
  }

 private:
  std::vector<Damage>* damages_;
  std::string file_;
  int listed_ = 0;
  int dropped_ = 0;
};

// Reads index records of the site's boxes by box id, keeping the last box's index file open,
// since the entries of a ring name the boxes in turn.
class RecordLookup {
 public:
  RecordLookup(dvr::Env* env, const BoxPaths& boxes) : boxes_(boxes), file_(env) {}

  enum class Found { kNoBox, kBeyondEnd, kRecord };

  // Record k of the box that carries `boxId` (the first one, when several do).
  Found Read(int32_t boxId, int64_t k, tagBOX_INDEX* record) {
    // The map holds only boxes whose index header was read whole, so a box with an unreadable .bix
    // counts as kNoBox too. A listed id has at least one path, since a key is made together with
    // its first path.
    auto box = boxes_.find(boxId);
    if (box == boxes_.end()) return Found::kNoBox;
    const std::string& path = box->second.front();
    if (path != openPath_) {
      file_.Close();
      // Forgetting the path before opening means that a failed open is tried again on the next
      // call and not taken for the open file.
      openPath_.clear();
      if (!file_.Open(path, kReadFlags)) return Found::kBeyondEnd;
      openPath_ = path;
    }
    dvr::BoxIndexFile index(file_);
    return index.ReadRecord(k, record) == dvr::RecordExtent::kWhole ? Found::kRecord
                                                                    : Found::kBeyondEnd;
  }

 private:
  const BoxPaths& boxes_;
  CFileIO file_;
  std::string openPath_;
};

// --- Boxes ---------------------------------------------------------------------------------------

void CheckIndexHeader(const tagBOX_FILE_INDEXHDR& header, const GUID& site, FileReport* report) {
  // A mismatch does not end the checks: each field is compared on its own, and the records are
  // walked afterwards even under a wrong magic number.
  if (header.dwMagic != kBoxIndexMagic)
    report->Add("dwMagic " + Hex(header.dwMagic) + " is not " + Hex(kBoxIndexMagic));
  if (header.dwVersion != kBoxVersion)
    report->Add("dwVersion " + Hex(header.dwVersion) + " is not " + Hex(kBoxVersion));
  if (!SameSite(header.guidSite, site))
    report->Add("guidSite " + SiteText(header.guidSite) + " is not the folder's site " +
                SiteText(site));
  // A box that a recorder fills keeps its sub-block table all zero; only copies set entries.
  const uint8_t* table = header.abySubBlock;
  const auto isSet = [](uint8_t entry) { return entry != 0; };
  const auto set = std::count_if(table, table + kSubBlockCount, isSet);
  if (set > 0)
    report->Add(dvr::StrFormat(
        "abySubBlock holds %d set entries, the first at %d; a recorded box keeps none set",
        static_cast<int>(set),
        static_cast<int>(std::find_if(table, table + kSubBlockCount, isSet) - table)));
}

void CheckFrameHeader(const tagBOX_FILE_FRAMEHDR& frame, const tagBOX_FILE_INDEXHDR& index,
                      FileReport* report) {
  // Version and site are held against the .bix and not against the constant or the folder's site,
  // so a pair that agrees on a wrong value is reported for the .bix alone.
  if (frame.dwMagic != kBoxFrameMagic)
    report->Add("dwMagic " + Hex(frame.dwMagic) + " is not " + Hex(kBoxFrameMagic));
  if (frame.dwVersion != index.dwVersion)
    report->Add("dwVersion " + Hex(frame.dwVersion) + " differs from the .bix's " +
                Hex(index.dwVersion));
  if (!SameSite(frame.guidSite, index.guidSite))
    report->Add("guidSite " + SiteText(frame.guidSite) + " differs from the .bix's " +
                SiteText(index.guidSite));
  if (frame.lBoxID != index.lBoxID)
    report->Add(dvr::StrFormat("lBoxID %d differs from the .bix's %d", frame.lBoxID, index.lBoxID));
}

// Checks the records of one box in order: item numbers, cameras, times, and the payloads they
// point to in the .box file.
class RecordWalk {
 public:
  // `data` is the open .box file of `dataLength` bytes, or null when it cannot be read.
  RecordWalk(const tagBOX_FILE_INDEXHDR& header, CFile* data, int64_t dataLength,
             FileReport* indexReport, FileReport* dataReport)
      : header_(header),
        data_(data),
        dataLength_(dataLength),
        indexReport_(indexReport),
        dataReport_(dataReport) {}

  // Records must come in order from k 0, since previousTime_ and soundEnd_ carry over from call to
  // call.
  void Check(int64_t k, const tagBOX_INDEX& record) {
    const long long n = static_cast<long long>(k);
    if (record.dwItemNo != static_cast<uint64_t>(k) + 1)
      indexReport_->Add(
          dvr::StrFormat("record %lld: dwItemNo %u is not %lld", n, record.dwItemNo, n + 1));
    const uint8_t camera = record.frameID.byCamera;
    // The range test guards the shift below: shifting by 32 or more is undefined.
    if (camera >= kCameraCount)
      indexReport_->Add(
          dvr::StrFormat("record %lld: byCamera %u is not a camera (0 to 31)", n, camera));
    else if (!(header_.dwCameraMask & (1u << camera)))
      indexReport_->Add(dvr::StrFormat("record %lld: byCamera %u is not in dwCameraMask %s", n,
                                       camera, Hex(header_.dwCameraMask).c_str()));
    if (k > 0 && record.frameID.lTime < previousTime_)
      indexReport_->Add(dvr::StrFormat("record %lld: lTime %d is before the previous record's %d",
                                       n, record.frameID.lTime, previousTime_));
    // The time moves on even after a damage, so times 100, 50, 60 give one damage and not two.
    previousTime_ = record.frameID.lTime;
    // A record of size 0 has no payload, so its offset is not looked at.
    if (record.dwDataSize != 0) CheckPayloadPlace(k, record);
  }

 private:
  // The payload lies after the .box header, inside the file, and after the payload before it.
  void CheckPayloadPlace(int64_t k, const tagBOX_INDEX& record) {
    const long long n = static_cast<long long>(k);
    // Summed in 64 bits: offset 4294967000 and size 1000 end at 4294968000, which 32 bits would
    // wrap to 704.
    const uint64_t end = uint64_t{record.dwDataOffset} + record.dwDataSize;
    // The tests form a chain, so a record gets at most one damage for its place. Without an open
    // .box the file's end is unknown and that test is left out.
    if (record.dwDataOffset < kBoxFrameHeaderSize) {
      indexReport_->Add(dvr::StrFormat("record %lld: dwDataOffset %u lies in the .box header", n,
                                       record.dwDataOffset));
    } else if (data_ && end > static_cast<uint64_t>(dataLength_)) {
      indexReport_->Add(dvr::StrFormat(
          "record %lld: the payload at dwDataOffset %u of dwDataSize %u ends at %llu, beyond "
          "the .box file's %lld bytes",
          n, record.dwDataOffset, record.dwDataSize, static_cast<unsigned long long>(end),
          static_cast<long long>(dataLength_)));
    } else if (record.dwDataOffset < soundEnd_) {
      indexReport_->Add(dvr::StrFormat(
          "record %lld: the payload at dwDataOffset %u overlaps the one before it, which ends "
          "at %llu",
          n, record.dwDataOffset, static_cast<unsigned long long>(soundEnd_)));
    } else {
      // Only a payload that passed moves the mark, so one wild offset does not make the records
      // after it look overlapping. A gap before a payload is allowed, and so is a start right at
      // the mark.
      soundEnd_ = end;
      if (data_) CheckPayloadForm(k, record);
    }
  }

  // The payload's video and extra lengths fit inside it.
  void CheckPayloadForm(int64_t k, const tagBOX_INDEX& record) {
    const long long n = static_cast<long long>(k);
    // A payload is a 4-byte video length, the video, a 4-byte extra length and the extra bytes.
    // With size 108 and video length 60, the extra length sits 64 bytes in and may be at most 40.
    const uint32_t size = record.dwDataSize;
    if (size < 8) {
      dataReport_->Add(dvr::StrFormat(
          "the payload of record %lld holds %u bytes, too few for its two lengths", n, size));
      return;
    }
    const uint32_t videoLength = ReadLength(record.dwDataOffset);
    // Subtracting from the size, known to be 8 or more, cannot wrap, while videoLength + 8 could.
    if (videoLength > size - 8) {
      dataReport_->Add(dvr::StrFormat(
          "the payload of record %lld at offset %u: video length %u exceeds its %u bytes", n,
          record.dwDataOffset, videoLength, size));
      return;
    }
    const uint32_t extraLength = ReadLength(int64_t{record.dwDataOffset} + 4 + videoLength);
    if (extraLength > size - 8 - videoLength)
      dataReport_->Add(dvr::StrFormat(
          "the payload of record %lld at offset %u: extra length %u exceeds the %u bytes left "
          "after its video",
          n, record.dwDataOffset, extraLength, size - 8 - videoLength));
  }

  uint32_t ReadLength(int64_t offset) {
    // Needs an open .box, which CheckPayloadPlace makes sure of; the callers have also checked
    // that the four bytes lie inside the file. Starting from 0 gives a defined value if the read
    // brings nothing.
    uint32_t length = 0;
    data_->Seek(offset, CFile::begin);
    data_->Read(&length, sizeof(length));
    return length;
  }

  const tagBOX_FILE_INDEXHDR& header_;
  CFile* data_;
  int64_t dataLength_;
  FileReport* indexReport_;
  FileReport* dataReport_;
  int32_t previousTime_ = 0;
  uint64_t soundEnd_ = kBoxFrameHeaderSize;  // where the last payload inside the file ends
};

// The records a box holds: its count, bounded by the file's room (an excess is a damage), or
// when the count was not recorded the records whose item numbers follow on.
int64_t RecordsToCheck(const tagBOX_FILE_INDEXHDR& header, int64_t indexLength,
                       dvr::BoxIndexFile<CFile>& records, FileReport* report) {
  // Whole-number division leaves out a record cut off at the file's end.
  const int64_t room = (indexLength - kBoxIndexHeaderSize) / kBoxIndexRecordSize;
  if (header.lItemCount > room) {
    report->Add(dvr::StrFormat("lItemCount %d exceeds the file's room of %lld records",
                               header.lItemCount, static_cast<long long>(room)));
    return room;
  }
  if (header.lItemCount >= 0) return header.lItemCount;
  // A negative count stands for one not recorded. The scan goes on while item numbers run 1, 2, 3;
  // a 7 in fourth place is refused and ends it.
  return records.ScanRecords([](int64_t k, const tagBOX_INDEX& record) {
    return record.dwItemNo == static_cast<uint64_t>(k) + 1;
  });
}

// --- Rings ---------------------------------------------------------------------------------------

void CheckRingHeader(const tagTIMEEVENTINDEXHEADER& header, int kind, const GUID& site,
                     FileReport* report) {
  if (header.dwMagic != kIndexMagic)
    report->Add("dwMagic " + Hex(header.dwMagic) + " is not " + Hex(kIndexMagic));
  if (header.lKind != kind)
    report->Add(dvr::StrFormat("lKind %d is not %d, the kind of %s", header.lKind, kind,
                               kIndexFileNames[kind]));
  if (!SameSite(header.guidSite, site))
    report->Add("guidSite " + SiteText(header.guidSite) + " is not the folder's site " +
                SiteText(site));
}

// The ring positions lie on its slots: the start on a slot, the end on a slot or at the ring
// end, and a wrapped ring ends past its first slot. False when they do not.
bool CheckRingPointers(uint32_t start, uint32_t end, uint32_t ringEnd, FileReport* report) {
  bool sound = true;
  // The start must name a slot, so ringEnd is refused here, while the end lies just past the last
  // entry and may equal ringEnd.
  if (!OnSlotBoundary(start, ringEnd) || start == ringEnd) {
    report->Add(
        dvr::StrFormat("dwStartPos %u is off the ring's slots (offsets %u to %u in steps of %u)",
                       start, kIndexFirstSlot, ringEnd - kIndexEntrySize, kIndexEntrySize));
    sound = false;
  }
  if (!OnSlotBoundary(end, ringEnd)) {
    report->Add(
        dvr::StrFormat("dwEndPos %u is off the ring's slots (offsets %u to %u in steps of %u)", end,
                       kIndexFirstSlot, ringEnd, kIndexEntrySize));
    sound = false;
  }
  // start > end means the ring has wrapped. An end at the first slot would leave the wrapped part
  // empty; entries that stop at the last slot have their end at ringEnd instead. Equal positions
  // pass and give no entries to walk.
  if (sound && start > end && end == kIndexFirstSlot) {
    report->Add(dvr::StrFormat(
        "dwEndPos %u with dwStartPos %u: a wrapped ring ends past its first slot", end, start));
    sound = false;
  }
  return sound;
}

// Checks the entries of a ring in ring order: their times do not go back, and each names a
// record of a box of the site that holds its frame.
class EntryWalk {
 public:
  EntryWalk(RecordLookup* lookup, FileReport* report) : lookup_(lookup), report_(report) {}

  void Check(uint32_t slot, const tagTimeIndex& entry) {
    // first_ keeps the first entry from being compared with the starting 0.
    if (!first_ && entry.frameID.lTime < previousTime_)
      report_->Add(dvr::StrFormat("slot %u: lTime %d is before the previous entry's %d", slot,
                                  entry.frameID.lTime, previousTime_));
    first_ = false;
    previousTime_ = entry.frameID.lTime;
    tagBOX_INDEX record{};
    // dwItemNo counts from 1 and records from 0, so item 5 is record 4. Item 0 would ask for
    // record -1 and is turned away before the lookup.
    const auto found = entry.dwItemNo == 0
                           ? RecordLookup::Found::kBeyondEnd
                           : lookup_->Read(entry.lBoxID, int64_t{entry.dwItemNo} - 1, &record);
    // An entry gets at most one damage for its record: the box is tested before the record, and
    // the record before its content. The record must carry both the entry's item number and its
    // frame.
    if (found == RecordLookup::Found::kNoBox)
      report_->Add(
          dvr::StrFormat("slot %u: lBoxID %d names no box of the site", slot, entry.lBoxID));
    else if (found == RecordLookup::Found::kBeyondEnd)
      report_->Add(dvr::StrFormat("slot %u: dwItemNo %u is not a record of box %d", slot,
                                  entry.dwItemNo, entry.lBoxID));
    else if (record.dwItemNo != entry.dwItemNo || !SameFrame(record.frameID, entry.frameID))
      report_->Add(dvr::StrFormat("slot %u: frame %s is not record %u of box %d, which holds %s",
                                  slot, FrameText(entry.frameID).c_str(), entry.dwItemNo,
                                  entry.lBoxID, FrameText(record.frameID).c_str()));
  }

 private:
  RecordLookup* lookup_;
  FileReport* report_;
  bool first_ = true;
  int32_t previousTime_ = 0;
};

// Reads the slots from offset `from` to `to` a chunk at a time and hands each entry to `walk`.
// False when the file ends early.
bool WalkSlots(CFile& file, uint32_t from, uint32_t to, EntryWalk* walk, FileReport* report) {
  std::vector<tagTimeIndex> chunk;
  for (uint32_t at = from; at + kIndexEntrySize <= to;) {
    // Caps the buffer at one chunk: 2500 slots are read as 1024, 1024 and 452.
    const uint32_t want = std::min<uint32_t>((to - at) / kIndexEntrySize, kChunkEntries);
    chunk.resize(want);
    file.Seek(at, CFile::begin);
    // The division drops an entry read in part. The whole ones are still checked before the
    // shortfall is reported.
    const uint32_t read = file.Read(chunk.data(), want * kIndexEntrySize) / kIndexEntrySize;
    for (uint32_t i = 0; i < read; ++i) walk->Check(SlotOf(at) + i, chunk[i]);
    if (read < want) {
      report->Add(dvr::StrFormat("the slots from offset %u cannot be read whole",
                                 at + read * kIndexEntrySize));
      return false;
    }
    at += want * kIndexEntrySize;
  }
  return true;
}

// --- Box lists -----------------------------------------------------------------------------------

// False when the header is not one of a box list file.
bool CheckListHeader(const dvr::BoxListHeader& header, FileReport* report) {
  bool sound = true;
  // Both fields are tested before returning, so one run shows both damages. Unlike the box and
  // ring headers, a mismatch here makes the caller leave the entries unread.
  if (header.dwMagic != dvr::kBoxListMagic) {
    report->Add("dwMagic " + Hex(header.dwMagic) + " is not " + Hex(dvr::kBoxListMagic));
    sound = false;
  }
  if (header.dwVersion != dvr::kBoxListVersion) {
    report->Add("dwVersion " + Hex(header.dwVersion) + " is not " + Hex(dvr::kBoxListVersion));
    sound = false;
  }
  return sound;
}

}  // namespace

Verifier::Verifier(dvr::Env* env, GUID site, std::vector<char> drives)
    : env_(env), site_(site), drives_(std::move(drives)) {}

Verifier::~Verifier() = default;

// Damages name files by the host's path where it can be resolved; otherwise the path is kept as
// given.
std::string Verifier::HostPath(const std::string& path) const {
  std::string host;
  return env_->ResolveHostPath(path, &host) ? host : path;
}

// Adds to the member lists without clearing them, so a Verifier serves one run. boxFiles_ is
// complete before the first CheckBox, and CheckDuplicateIds waits for the ids of all drives.
void Verifier::Run(const ProgressFn& progress) {
  for (char drive : drives_) {
    const std::string folder = dvr::StrFormat("%c:\\ZRV\\%s", drive, SiteText(site_).c_str());
    dvr::FindData info;
    // A drive without the site's folder is passed over and is no damage.
    if (!env_->GetFileInfo(folder, &info) || !(info.attributes & dvr::kAttributeDirectory))
      continue;
    folders_.push_back(folder);
    ListFolder(folder);
  }
  boxes_ = static_cast<int>(boxFiles_.size());
  for (size_t i = 0; i < boxFiles_.size(); ++i) {
    CheckBox(&boxFiles_[i]);
    if (progress) progress(i + 1, boxFiles_.size());
  }
  CheckDuplicateIds();
  for (const std::string& folder : folders_) {
    for (int kind = 0; kind < kIndexKindCount; ++kind) CheckRing(folder, kind);
    CheckList(folder);
  }
}

void Verifier::ListFolder(const std::string& folder) {
  std::vector<dvr::FindData> entries;
  if (!env_->FindFiles(folder + "\\*.*", &entries)) {
    FileReport(&damages_, HostPath(folder)).Add("the data folder cannot be listed");
    return;
  }
  // Sorting fixes the order of the damages and decides which box comes first among several with
  // the same id, whatever order the listing had.
  std::sort(entries.begin(), entries.end(),
            [](const dvr::FindData& a, const dvr::FindData& b) { return a.name < b.name; });
  std::map<std::string, size_t> byStem;  // lower-cased base name -> its place in boxFiles_
  for (const dvr::FindData& entry : entries) {
    // A name needs at least one character before its 4-character extension; this also keeps the
    // substr positions from wrapping below 0.
    if (entry.attributes & dvr::kAttributeDirectory || entry.name.size() < 5) continue;
    const std::string extension = Lower(entry.name.substr(entry.name.size() - 4));
    if (extension != ".bix" && extension != ".box") continue;
    const std::string stem = entry.name.substr(0, entry.name.size() - 4);
    // The map keeps a place and not a pointer, because push_back can move the elements. The size
    // taken here is the place a new box gets; for a known name it is ignored. So CAM1.bix and
    // cam1.box meet in one box, and the reference below is taken only after the push.
    auto [at, added] = byStem.emplace(Lower(stem), boxFiles_.size());
    if (added) boxFiles_.push_back(BoxFiles{folder, stem});
    BoxFiles& box = boxFiles_[at->second];
    if (extension == ".bix") {
      box.hasIndex = true;
      box.name = stem;  // the index file's spelling names the box
    } else {
      box.hasData = true;
    }
  }
}

void Verifier::CheckBox(BoxFiles* box) {
  const std::string base = box->folder + "\\" + box->name;
  const std::string indexPath = base + ".bix";
  const std::string dataPath = base + ".box";
  if (!box->hasIndex) {
    FileReport(&damages_, HostPath(dataPath))
        .Add("the box has no index file " + box->name + ".bix");
    return;
  }
  // Both reports write to the same list as damages are found, so lines of the two files can
  // alternate.
  FileReport indexReport(&damages_, HostPath(indexPath));
  FileReport dataReport(&damages_, HostPath(dataPath));
  CFileIO index(env_);
  CFileIO data(env_);
  try {
    if (!index.Open(indexPath, kReadFlags)) {
      indexReport.Add("cannot be opened");
      return;
    }
    tagBOX_FILE_INDEXHDR header{};
    const uint32_t got = index.Read(&header, sizeof(header));
    if (got < sizeof(header)) {
      indexReport.Add(
          dvr::StrFormat("the header is short: %u of %u bytes", got, kBoxIndexHeaderSize));
      return;
    }
    // The id is kept before any check of the header, so rings and lists can find the box even when
    // other fields are wrong.
    box->haveId = true;
    box->headerId = header.lBoxID;
    boxesById_[header.lBoxID].push_back(indexPath);
    CheckIndexHeader(header, site_, &indexReport);
    dvr::BoxIndexFile records(index);
    const int64_t count = RecordsToCheck(header, index.GetLength(), records, &indexReport);

    CFile* dataFile = nullptr;  // payloads are checked against the .box file when it opens
    if (!box->hasData) {
      indexReport.Add("the box has no frame data file " + box->name + ".box");
    } else if (!data.Open(dataPath, kReadFlags)) {
      dataReport.Add("cannot be opened");
    } else {
      // Set before the header is read: a .box too short for its header still has a length, against
      // which the payloads are checked.
      dataFile = &data;
      tagBOX_FILE_FRAMEHDR frameHeader{};
      const uint32_t gotFrame = data.Read(&frameHeader, sizeof(frameHeader));
      if (gotFrame < sizeof(frameHeader))
        dataReport.Add(
            dvr::StrFormat("the header is short: %u of %u bytes", gotFrame, kBoxFrameHeaderSize));
      else
        CheckFrameHeader(frameHeader, header, &dataReport);
    }

    RecordWalk walk(header, dataFile, dataFile ? data.GetLength() : 0, &indexReport, &dataReport);
    if (count > 0)
      records.ScanRecords([&](int64_t k, const tagBOX_INDEX& record) {
        // Stops at count, since the file may hold records that the header does not claim.
        if (k >= count) return false;
        walk.Check(k, record);
        return true;
      });
  } catch (const CFileException& e) {
    indexReport.Add(std::string("a read failed: ") + e.what());
  }
}

void Verifier::CheckDuplicateIds() {
  for (const auto& [id, paths] : boxesById_) {
    // Starts at 1 because each later path is held against the first: three boxes with one id give
    // two damages, both naming the first. Boxes on different drives meet here as well.
    for (size_t i = 1; i < paths.size(); ++i)
      FileReport(&damages_, HostPath(paths[i]))
          .Add(
              dvr::StrFormat("lBoxID %d is carried by %s as well", id, HostPath(paths[0]).c_str()));
  }
}

void Verifier::CheckRing(const std::string& folder, int kind) {
  const std::string path = folder + "\\" + kIndexFileNames[kind];
  FileReport report(&damages_, HostPath(path));
  dvr::FindData info;
  // A missing ring is a damage, unlike a missing box list.
  if (!env_->GetFileInfo(path, &info)) {
    report.Add("the event index file is missing");
    return;
  }
  ++rings_;
  CFileIO file(env_);
  try {
    if (!file.Open(path, kReadFlags)) {
      report.Add("cannot be opened");
      return;
    }
    const int64_t length = file.GetLength();
    tagTIMEEVENTINDEXHEADER header{};
    const uint32_t got = file.Read(&header, sizeof(header));
    if (got < sizeof(header)) {
      report.Add(dvr::StrFormat("the header is short: %u of %u bytes", got, kIndexHeaderSize));
      return;
    }
    CheckRingHeader(header, kind, site_, &report);
    if (length < kIndexMinFileLength) {
      report.Add(dvr::StrFormat("%lld bytes cannot hold a ring of two slots (%u bytes)",
                                static_cast<long long>(length), kIndexMinFileLength));
      return;
    }
    // A slot cut off at the file's end is left out. The upper bound keeps kIndexEntrySize * slots
    // within 32 bits, the width used for ring positions.
    const uint32_t slots =
        static_cast<uint32_t>(std::min<int64_t>((length - kIndexHeaderSize) / kIndexEntrySize,
                                                (UINT32_MAX - kIndexHeaderSize) / kIndexEntrySize));
    const uint32_t ringEnd = kIndexFirstSlot + kIndexEntrySize * slots;
    const uint32_t start = header.dwStartPos;
    const uint32_t end = header.dwEndPos;
    // Entries read from a position between slots would be garbled, so the walk is not started.
    if (!CheckRingPointers(start, end, ringEnd, &report)) return;

    // The entries run from start to end, or to the ring end and on from the first slot to end
    // when the ring has wrapped.
    RecordLookup lookup(env_, boxesById_);
    // One walk serves both parts, so the time check also spans the wrap.
    EntryWalk walk(&lookup, &report);
    // In a ring of ten slots, a start at slot 7 and an end at slot 3 give slots 7, 8, 9, then 0,
    // 1, 2. The second part is left out when the first could not be read whole.
    if (start <= end) {
      WalkSlots(file, start, end, &walk, &report);
    } else if (WalkSlots(file, start, ringEnd, &walk, &report)) {
      WalkSlots(file, kIndexFirstSlot, end, &walk, &report);
    }
  } catch (const CFileException& e) {
    report.Add(std::string("a read failed: ") + e.what());
  }
}

void Verifier::CheckList(const std::string& folder) {
  const std::string path = folder + "\\" + kBoxListName;
  dvr::FindData info;
  if (!env_->GetFileInfo(path, &info)) return;  // the lists have not been saved here
  ++lists_;
  FileReport report(&damages_, HostPath(path));
  CFileIO file(env_);
  try {
    if (!file.Open(path, kReadFlags)) {
      report.Add("cannot be opened");
      return;
    }
    const int64_t length = file.GetLength();
    dvr::BoxListHeader header{};
    const uint32_t got = file.Read(&header, sizeof(header));
    if (got < sizeof(header)) {
      report.Add(dvr::StrFormat("the header is short: %u of %zu bytes", got, sizeof(header)));
      return;
    }
    if (!CheckListHeader(header, &report)) return;
    const int64_t held =
        (length - static_cast<int64_t>(sizeof(header))) / sizeof(dvr::BoxListRecord);
    uint32_t count = header.dwCount;
    if (count > held) {
      report.Add(dvr::StrFormat("dwCount %u, but the file holds %lld whole records", count,
                                static_cast<long long>(held)));
      // Goes on with what is there: with dwCount 12 and 10 whole records held, 10 entries are
      // checked.
      count = static_cast<uint32_t>(held);
    }

    std::map<std::string, const BoxFiles*> boxesHere;  // lower-cased base name -> the box
    // Only this folder's boxes with a .bix count as present. The pointers hold because boxFiles_
    // no longer grows once Run has listed the folders.
    for (const BoxFiles& box : boxFiles_)
      if (box.folder == folder && box.hasIndex) boxesHere[Lower(box.name)] = &box;
    std::map<int32_t, uint32_t> entryOfId;
    // Runs from the list to the folder only: a box that the list leaves out gives no damage.
    auto checkEntry = [&](uint32_t n, const dvr::BoxListRecord& record) {
      // Must come before the std::string is made, which would read on past szName to the next zero
      // byte.
      if (!std::memchr(record.szName, 0, sizeof(record.szName))) {
        report.Add(
            dvr::StrFormat("entry %u (lBoxID %d): szName has no terminator", n, record.lBoxID));
        return;
      }
      const std::string name(record.szName);
      if (!IsPlainName(name)) {
        report.Add(dvr::StrFormat("entry %u (lBoxID %d): szName \"%s\" is not a box name", n,
                                  record.lBoxID, name.c_str()));
        return;
      }
      // emplace keeps the earliest entry, so a third one with the same id names the first as well.
      // Entries with a bad name returned above and do not claim their id.
      auto [earlier, added] = entryOfId.emplace(record.lBoxID, n);
      if (!added)
        report.Add(dvr::StrFormat("entry %u: lBoxID %d is listed by entry %u as well", n,
                                  record.lBoxID, earlier->second));
      // The name alone decides whether the box is there; the ids are compared only when the .bix
      // header could be read.
      auto box = boxesHere.find(Lower(name));
      if (box == boxesHere.end())
        report.Add(dvr::StrFormat("entry %u names box %s (lBoxID %d), whose files are missing", n,
                                  name.c_str(), record.lBoxID));
      else if (box->second->haveId && box->second->headerId != record.lBoxID)
        report.Add(dvr::StrFormat("entry %u: lBoxID %d, but %s.bix carries box id %d", n,
                                  record.lBoxID, name.c_str(), box->second->headerId));
    };

    std::vector<dvr::BoxListRecord> chunk;
    for (uint32_t at = 0; at < count;) {
      const uint32_t want = std::min(count - at, kChunkEntries);
      chunk.resize(want);
      file.Seek(sizeof(header) + int64_t{at} * sizeof(dvr::BoxListRecord), CFile::begin);
      const uint32_t read =
          file.Read(chunk.data(), want * sizeof(dvr::BoxListRecord)) / sizeof(dvr::BoxListRecord);
      // Entry numbers in the damages count from 0 over the whole list, not within the chunk.
      for (uint32_t i = 0; i < read; ++i) checkEntry(at + i, chunk[i]);
      if (read < want) {
        report.Add(dvr::StrFormat("the records from entry %u cannot be read whole", at + read));
        break;
      }
      at += want;
    }
  } catch (const CFileException& e) {
    report.Add(std::string("a read failed: ") + e.what());
  }
}

}  // namespace tool
