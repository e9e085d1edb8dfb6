#include "app/Verifier.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/AppError.h"
#include "app/RingRebuild.h"
#include "box/BoxIndexFile.h"
#include "catalogue/ConstitutionData.h"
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
constexpr char kBoxListName[] = "Box.lst";

using BoxPaths = std::map<int32_t, std::vector<std::string>>;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "1 event names", "2 events name".
std::string EventsName(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " event names" : " events name");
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
    if (dropped_ > 0)
      damages_->push_back(
          {file_, dvr::StrFormat("%d more damages of this file are not listed", dropped_)});
  }
  FileReport(const FileReport&) = delete;
  FileReport& operator=(const FileReport&) = delete;

  // Every finding added, listed or not.
  int count() const { return listed_ + dropped_; }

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

// The records a box's index file counts; 0 for a short header.
int64_t CountedRecords(CFile& file) {
  tagBOX_FILE_INDEXHDR header{};
  file.Seek(0, CFile::begin);
  if (file.Read(&header, sizeof(header)) < sizeof(header)) return 0;
  return dvr::BoxIndexFile<CFile>(file).CountedRecords(header);
}

// Reads index records of the site's boxes by box id, keeping the last box's index file open,
// since the entries of a ring name the boxes in turn.
class RecordLookup {
 public:
  // `refresh` reads the box ids again; false when it found nothing new.
  RecordLookup(dvr::Env* env, const BoxPaths& boxes, std::function<bool()> refresh)
      : boxes_(boxes), refresh_(std::move(refresh)), file_(env) {}

  // kUncounted: the box's header does not count the record (yet).
  enum class Found { kNoBox, kBeyondEnd, kUncounted, kRecord };

  // Record k of the box that carries `boxId` (the first one, when several do).
  Found Read(int32_t boxId, int64_t k, tagBOX_INDEX* record) {
    auto box = boxes_.find(boxId);
    // A box made or renumbered since the boxes were listed carries an id above them all.
    if (box == boxes_.end() && !boxes_.empty() && boxId > boxes_.rbegin()->first && refresh_())
      box = boxes_.find(boxId);
    if (box == boxes_.end()) return Found::kNoBox;
    const std::string& path = box->second.front();
    if (path != openPath_) {
      file_.Close();
      openPath_.clear();
      if (!file_.Open(path, kReadFlags)) return Found::kBeyondEnd;
      openPath_ = path;
      counted_ = CountedRecords(file_);
      countRead_ = false;
    }
    // The box may have grown since its header was read: it is read once more.
    if (k >= counted_ && !countRead_) {
      counted_ = CountedRecords(file_);
      countRead_ = true;
    }
    if (k >= counted_) return Found::kUncounted;
    dvr::BoxIndexFile index(file_);
    return index.ReadRecord(k, record) == dvr::RecordExtent::kWhole ? Found::kRecord
                                                                    : Found::kBeyondEnd;
  }

 private:
  const BoxPaths& boxes_;
  std::function<bool()> refresh_;
  CFileIO file_;
  std::string openPath_;
  int64_t counted_ = 0;
  bool countRead_ = false;
};

// --- Boxes ---------------------------------------------------------------------------------------

void CheckIndexHeader(const tagBOX_FILE_INDEXHDR& header, const GUID& site, FileReport* report) {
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

  void Check(int64_t k, const tagBOX_INDEX& record) {
    const long long n = static_cast<long long>(k);
    if (record.dwItemNo != static_cast<uint64_t>(k) + 1)
      indexReport_->Add(
          dvr::StrFormat("record %lld: dwItemNo %u is not %lld", n, record.dwItemNo, n + 1));
    const uint8_t camera = record.frameID.byCamera;
    if (camera >= kCameraCount)
      indexReport_->Add(
          dvr::StrFormat("record %lld: byCamera %u is not a camera (0 to 31)", n, camera));
    else if (!(header_.dwCameraMask & (1u << camera)))
      indexReport_->Add(dvr::StrFormat("record %lld: byCamera %u is not in dwCameraMask %s", n,
                                       camera, Hex(header_.dwCameraMask).c_str()));
    if (k > 0 && record.frameID.lTime < previousTime_)
      indexReport_->Add(dvr::StrFormat("record %lld: lTime %d is before the previous record's %d",
                                       n, record.frameID.lTime, previousTime_));
    previousTime_ = record.frameID.lTime;
    if (record.dwDataSize != 0) CheckPayloadPlace(k, record);
  }

 private:
  // The payload lies after the .box header, inside the file, and after the payload before it.
  void CheckPayloadPlace(int64_t k, const tagBOX_INDEX& record) {
    const long long n = static_cast<long long>(k);
    const uint64_t end = uint64_t{record.dwDataOffset} + record.dwDataSize;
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
      soundEnd_ = end;
      if (data_) CheckPayloadForm(k, record);
    }
  }

  // The payload's video and extra lengths fit inside it.
  void CheckPayloadForm(int64_t k, const tagBOX_INDEX& record) {
    const long long n = static_cast<long long>(k);
    const uint32_t size = record.dwDataSize;
    if (size < 8) {
      dataReport_->Add(dvr::StrFormat(
          "the payload of record %lld holds %u bytes, too few for its two lengths", n, size));
      return;
    }
    const uint32_t videoLength = ReadLength(record.dwDataOffset);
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

// The records a box holds (an excess of its count over the file's room is a damage).
int64_t RecordsToCheck(const tagBOX_FILE_INDEXHDR& header, dvr::BoxIndexFile<CFile>& records,
                       FileReport* report) {
  const int64_t room = records.WholeRecordsInFile();
  if (header.lItemCount > room)
    report->Add(dvr::StrFormat("lItemCount %d exceeds the file's room of %lld records",
                               header.lItemCount, static_cast<long long>(room)));
  return records.CountedRecords(header);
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
  if (sound && start > end && end == kIndexFirstSlot) {
    report->Add(dvr::StrFormat(
        "dwEndPos %u with dwStartPos %u: a wrapped ring ends past its first slot", end, start));
    sound = false;
  }
  return sound;
}

// What an entry of a ring is.
enum class Verdict {
  kSound,
  kUncounted,  // it names a record the write box's header does not count yet
  kLeftover,   // it names a record beyond another box's count, or one written again since
  kDamaged,
};

// Checks the entries of a ring in ring order: their times do not go back, and each names a
// record of a box of the site that holds its frame. Uncounted and leftover entries are counted
// per box rather than listed.
class EntryWalk {
 public:
  EntryWalk(RecordLookup* lookup, FileReport* report, int32_t writeBox)
      : lookup_(lookup), report_(report), writeBox_(writeBox) {}

  Verdict Check(uint32_t slot, const tagTimeIndex& entry) {
    Verdict verdict = Verdict::kSound;
    if (!first_ && entry.frameID.lTime < previousTime_) {
      report_->Add(dvr::StrFormat("slot %u: lTime %d is before the previous entry's %d", slot,
                                  entry.frameID.lTime, previousTime_));
      verdict = Verdict::kDamaged;
    }
    first_ = false;
    previousTime_ = entry.frameID.lTime;
    tagBOX_INDEX record{};
    const auto found = entry.dwItemNo == 0
                           ? RecordLookup::Found::kBeyondEnd
                           : lookup_->Read(entry.lBoxID, int64_t{entry.dwItemNo} - 1, &record);
    if (found == RecordLookup::Found::kNoBox) {
      report_->Add(
          dvr::StrFormat("slot %u: lBoxID %d names no box of the site", slot, entry.lBoxID));
      return Verdict::kDamaged;
    }
    if (found == RecordLookup::Found::kBeyondEnd) {
      report_->Add(dvr::StrFormat("slot %u: dwItemNo %u is not a record of box %d", slot,
                                  entry.dwItemNo, entry.lBoxID));
      return Verdict::kDamaged;
    }
    if (verdict == Verdict::kDamaged) return verdict;
    if (found == RecordLookup::Found::kUncounted) {
      if (entry.lBoxID == writeBox_) {
        ++uncounted_[entry.lBoxID];
        return Verdict::kUncounted;
      }
      ++pastCount_[entry.lBoxID];
      return Verdict::kLeftover;
    }
    if (record.dwItemNo != entry.dwItemNo || !SameFrame(record.frameID, entry.frameID)) {
      // A resumed recording writes the records from its box's count on again, with frames newer
      // than every event before it.
      if (record.dwItemNo == entry.dwItemNo && record.frameID.lTime > entry.frameID.lTime) {
        ++rewritten_[entry.lBoxID];
        return Verdict::kLeftover;
      }
      report_->Add(dvr::StrFormat("slot %u: frame %s is not record %u of box %d, which holds %s",
                                  slot, FrameText(entry.frameID).c_str(), entry.dwItemNo,
                                  entry.lBoxID, FrameText(record.frameID).c_str()));
      return Verdict::kDamaged;
    }
    return Verdict::kSound;
  }

  // Per box id: entries beyond the write box's count, beyond another box's count, and at
  // records written again.
  const std::map<int32_t, uint64_t>& uncounted() const { return uncounted_; }
  const std::map<int32_t, uint64_t>& pastCount() const { return pastCount_; }
  const std::map<int32_t, uint64_t>& rewritten() const { return rewritten_; }

 private:
  RecordLookup* lookup_;
  FileReport* report_;
  int32_t writeBox_;
  bool first_ = true;
  int32_t previousTime_ = 0;
  std::map<int32_t, uint64_t> uncounted_;
  std::map<int32_t, uint64_t> pastCount_;
  std::map<int32_t, uint64_t> rewritten_;
};

using EntryVisit = std::function<void(uint32_t slot, const tagTimeIndex& entry)>;

// Reads the slots from offset `from` to `to` a chunk at a time and hands each entry to `visit`.
// False when the file ends early.
bool WalkSlots(CFile& file, uint32_t from, uint32_t to, const EntryVisit& visit,
               FileReport* report) {
  std::vector<tagTimeIndex> chunk;
  for (uint32_t at = from; at + kIndexEntrySize <= to;) {
    const uint32_t want = std::min<uint32_t>((to - at) / kIndexEntrySize, kChunkEntries);
    chunk.resize(want);
    file.Seek(at, CFile::begin);
    const uint32_t read = file.Read(chunk.data(), want * kIndexEntrySize) / kIndexEntrySize;
    for (uint32_t i = 0; i < read; ++i) visit(SlotOf(at) + i, chunk[i]);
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

std::string Verifier::HostPath(const std::string& path) const {
  std::string host;
  return env_->ResolveHostPath(path, &host) ? host : path;
}

void Verifier::Run(const ProgressFn& progress) {
  for (char drive : drives_) {
    const std::string folder = dvr::StrFormat("%c:\\ZRV\\%s", drive, SiteText(site_).c_str());
    dvr::FindData info;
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
  CheckWriteBox();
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
  std::sort(entries.begin(), entries.end(),
            [](const dvr::FindData& a, const dvr::FindData& b) { return a.name < b.name; });
  std::map<std::string, size_t> byStem;  // lower-cased base name -> its place in boxFiles_
  for (const dvr::FindData& entry : entries) {
    if (entry.attributes & dvr::kAttributeDirectory || entry.name.size() < 5) continue;
    const std::string extension = Lower(entry.name.substr(entry.name.size() - 4));
    if (extension != ".bix" && extension != ".box") continue;
    const std::string stem = entry.name.substr(0, entry.name.size() - 4);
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
    box->haveId = true;
    box->headerId = header.lBoxID;
    boxesById_[header.lBoxID].push_back(indexPath);
    CheckIndexHeader(header, site_, &indexReport);
    dvr::BoxIndexFile records(index);
    const int64_t count = RecordsToCheck(header, records, &indexReport);

    CFile* dataFile = nullptr;  // payloads are checked against the .box file when it opens
    if (!box->hasData) {
      indexReport.Add("the box has no frame data file " + box->name + ".box");
    } else if (!data.Open(dataPath, kReadFlags)) {
      dataReport.Add("cannot be opened");
    } else {
      dataFile = &data;
      tagBOX_FILE_FRAMEHDR frameHeader{};
      const uint32_t gotFrame = data.Read(&frameHeader, sizeof(frameHeader));
      if (gotFrame < sizeof(frameHeader)) {
        dataReport.Add(
            dvr::StrFormat("the header is short: %u of %u bytes", gotFrame, kBoxFrameHeaderSize));
      } else {
        // A recorder empties a box for reuse by writing its index header, counting no record,
        // before its frame header: one stopped between the two leaves the old box id here.
        if (header.lItemCount == 0 && frameHeader.dwMagic == kBoxFrameMagic &&
            frameHeader.lBoxID != header.lBoxID) {
          leftovers_.push_back(
              {HostPath(dataPath),
               dvr::StrFormat("lBoxID %d, where the .bix carries box id %d and counts no record: "
                              "a reuse of the box was interrupted between its two headers; its "
                              "next reuse writes both",
                              frameHeader.lBoxID, header.lBoxID)});
          frameHeader.lBoxID = header.lBoxID;
        }
        CheckFrameHeader(frameHeader, header, &dataReport);
      }
    }

    RecordWalk walk(header, dataFile, dataFile ? data.GetLength() : 0, &indexReport, &dataReport);
    if (count > 0)
      records.ScanRecords([&](int64_t k, const tagBOX_INDEX& record) {
        if (k >= count) return false;
        walk.Check(k, record);
        return true;
      });
    if (header.lItemCount >= 0 && header.lItemCount == count) {
      const int64_t beyond = records.NumberedRecordsFrom(count);
      if (beyond > 0) {
        uncounted_.push_back(
            {HostPath(indexPath),
             dvr::StrFormat("%lld %s beyond the header's count of %lld: not part of the box "
                            "(yet)",
                            static_cast<long long>(beyond),
                            beyond == 1 ? "record lies" : "records lie",
                            static_cast<long long>(count))});
        uncountedRecords_ += static_cast<uint64_t>(beyond);
      }
    }
  } catch (const CFileException& e) {
    indexReport.Add(std::string("a read failed: ") + e.what());
  }
}

void Verifier::CheckDuplicateIds() {
  for (const auto& [id, paths] : boxesById_) {
    for (size_t i = 1; i < paths.size(); ++i)
      FileReport(&damages_, HostPath(paths[i]))
          .Add(
              dvr::StrFormat("lBoxID %d is carried by %s as well", id, HostPath(paths[0]).c_str()));
  }
}

// The settings name the box being written; it is one of the boxes on the drives.
void Verifier::CheckWriteBox() {
  const std::string text = CZUtil::GetRegValueString(
      env_, HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, dvr::kCurrentWriteBoxValue);
  writeBox_ = std::atoi(text.c_str());
  if (writeBox_ <= 0) {
    writeBox_ = 0;
    return;
  }
  if (boxesById_.count(writeBox_) || (RefreshBoxIds() && boxesById_.count(writeBox_))) return;
  const std::string settings = env_->Settings() ? env_->Settings()->path() : "the settings";
  FileReport(&damages_, settings)
      .Add(dvr::StrFormat("%s names box %d as the box being written, but %s",
                          dvr::kCurrentWriteBoxValue, writeBox_,
                          folders_.empty() ? "no drive holds a data folder of the site"
                                           : "no box on the drives carries that id"));
}

// Reads the header of every index file of the data folders whose box id is not known yet: a box
// made, or renumbered, since the folders were listed. True when it found one.
bool Verifier::RefreshBoxIds() {
  if (refreshed_) return false;
  refreshed_ = true;
  bool found = false;
  for (const std::string& folder : folders_) {
    std::vector<dvr::FindData> entries;
    if (!env_->FindFiles(folder + "\\*.bix", &entries)) continue;
    for (const dvr::FindData& entry : entries) {
      if (entry.attributes & dvr::kAttributeDirectory) continue;
      const std::string path = folder + "\\" + entry.name;
      CFileIO file(env_);
      tagBOX_FILE_INDEXHDR header{};
      try {
        if (!file.Open(path, kReadFlags) || file.Read(&header, sizeof(header)) < sizeof(header))
          continue;
      } catch (const CFileException&) {
        continue;
      }
      if (boxesById_.count(header.lBoxID)) continue;
      boxesById_[header.lBoxID].push_back(path);
      found = true;
    }
  }
  return found;
}

void Verifier::CheckRing(const std::string& folder, int kind) {
  const std::string path = folder + "\\" + kIndexFileNames[kind];
  RingFinding finding{folder, kind, RingState::kUnreadable};
  struct Keep {
    Verifier* verifier;
    RingFinding* finding;
    ~Keep() {
      if (finding->state != RingState::kSound) verifier->ringFindings_.push_back(*finding);
    }
  } keep{this, &finding};
  FileReport report(&damages_, HostPath(path));
  dvr::FindData info;
  if (!env_->GetFileInfo(path, &info)) {
    report.Add("the event index file is missing");
    finding.state = RingState::kMissing;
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
    const bool headerSound = report.count() == 0;
    if (length < kIndexMinFileLength) {
      report.Add(dvr::StrFormat("%lld bytes cannot hold a ring of two slots (%u bytes)",
                                static_cast<long long>(length), kIndexMinFileLength));
      return;
    }
    const uint32_t slots =
        static_cast<uint32_t>(std::min<int64_t>((length - kIndexHeaderSize) / kIndexEntrySize,
                                                (UINT32_MAX - kIndexHeaderSize) / kIndexEntrySize));
    const uint32_t ringEnd = kIndexFirstSlot + kIndexEntrySize * slots;
    const uint32_t start = header.dwStartPos;
    const uint32_t end = header.dwEndPos;
    if (!CheckRingPointers(start, end, ringEnd, &report)) return;

    // The entries run from start to end, or to the ring end and on from the first slot to end
    // when the ring has wrapped.
    RecordLookup lookup(env_, boxesById_, [this] { return RefreshBoxIds(); });
    EntryWalk walk(&lookup, &report, writeBox_);
    bool dropSome = false;
    const EntryVisit visit = [&](uint32_t slot, const tagTimeIndex& entry) {
      const Verdict verdict = walk.Check(slot, entry);
      dropSome = dropSome || verdict != Verdict::kSound;
      finding.damagedEntries = finding.damagedEntries || verdict == Verdict::kDamaged;
    };
    bool whole = true;
    if (start <= end) {
      whole = WalkSlots(file, start, end, visit, &report);
    } else if ((whole = WalkSlots(file, start, ringEnd, visit, &report))) {
      whole = WalkSlots(file, kIndexFirstSlot, end, visit, &report);
    }
    if (headerSound && whole)
      finding.state = dropSome ? RingState::kEntriesToDrop : RingState::kSound;

    const std::string host = HostPath(path);
    for (const auto& [box, n] : walk.uncounted()) {
      uncounted_.push_back({host, EventsName(n) + dvr::StrFormat(" records that box %d, the box "
                                                                 "being written, does not count "
                                                                 "yet",
                                                                 box)});
      uncountedEvents_ += n;
    }
    for (const auto& [box, n] : walk.pastCount()) {
      leftovers_.push_back(
          {host, EventsName(n) + dvr::StrFormat(" records beyond the count of box %d, which is "
                                                "no longer written",
                                                box)});
      leftoverEvents_ += n;
    }
    for (const auto& [box, n] : walk.rewritten()) {
      leftovers_.push_back({host, EventsName(n) + dvr::StrFormat(" records of box %d that a "
                                                                 "resumed recording wrote again",
                                                                 box)});
      leftoverEvents_ += n;
    }
  } catch (const CFileException& e) {
    report.Add(std::string("a read failed: ") + e.what());
    finding.state = RingState::kUnreadable;
  }
}

// A box list that the settings do not mark as current is not trusted by the next gathering,
// which scans the folders, and the recorder's next start saves it anew: what is wrong with it is
// a leftover of an interrupted recording, not damage.
void Verifier::CheckList(const std::string& folder) {
  const std::string path = folder + "\\" + kBoxListName;
  dvr::FindData info;
  if (!env_->GetFileInfo(path, &info)) return;  // the lists have not been saved here
  ++lists_;
  std::vector<Damage> found;
  CheckListFile(folder, path, &found);
  if (found.empty()) return;
  if (ListsAreCurrent()) {
    damages_.insert(damages_.end(), found.begin(), found.end());
    return;
  }
  ++staleLists_;
  std::string what =
      "the box list is not current (" + std::string(dvr::kUpdateBoxListValue) +
      " is not NO), and the recorder's next start saves it anew: " + found.front().what;
  if (found.size() > 1) what += dvr::StrFormat(" (and %zu more findings)", found.size() - 1);
  leftovers_.push_back({found.front().file, what});
}

bool Verifier::ListsAreCurrent() {
  return Lower(CZUtil::GetRegValueString(env_, HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                         dvr::kUpdateBoxListValue)) == "no";
}

void Verifier::CheckListFile(const std::string& folder, const std::string& path,
                             std::vector<Damage>* found) {
  FileReport report(found, HostPath(path));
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
      count = static_cast<uint32_t>(held);
    }

    std::map<std::string, const BoxFiles*> boxesHere;  // lower-cased base name -> the box
    for (const BoxFiles& box : boxFiles_)
      if (box.folder == folder && box.hasIndex) boxesHere[Lower(box.name)] = &box;
    std::map<int32_t, uint32_t> entryOfId;
    auto checkEntry = [&](uint32_t n, const dvr::BoxListRecord& record) {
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
      auto [earlier, added] = entryOfId.emplace(record.lBoxID, n);
      if (!added)
        report.Add(dvr::StrFormat("entry %u: lBoxID %d is listed by entry %u as well", n,
                                  record.lBoxID, earlier->second));
      auto box = boxesHere.find(Lower(name));
      dvr::FindData madeSince;  // a box made since the folder was listed
      if (box == boxesHere.end() && !env_->GetFileInfo(folder + "\\" + name + ".bix", &madeSince))
        report.Add(dvr::StrFormat("entry %u names box %s (lBoxID %d), whose files are missing", n,
                                  name.c_str(), record.lBoxID));
      else if (box != boxesHere.end() && box->second->haveId &&
               box->second->headerId != record.lBoxID)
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

std::vector<std::string> Verifier::Repair() {
  std::vector<std::string> done;
  for (const RingFinding& ring : ringFindings_) {
    if (ring.state == RingState::kEntriesToDrop) {
      done.push_back(RewriteRing(ring));
      continue;
    }
    const std::string path = ring.folder + "\\" + kIndexFileNames[ring.kind];
    const RebuiltRing rebuilt =
        RebuildRing(env_, site_, ring.folder, ring.kind, kDefaultRingLength);
    std::string line = HostPath(path) + ": " + RebuiltText(rebuilt);
    if (!rebuilt.setAside.empty()) line += "; the damaged file is kept as " + rebuilt.setAside;
    done.push_back(line);
  }
  return done;
}

// Writes the ring anew with the entries the check finds sound, in their order.
std::string Verifier::RewriteRing(const RingFinding& ring) {
  const std::string path = ring.folder + "\\" + kIndexFileNames[ring.kind];
  CFileIO file(env_);
  if (!file.Open(path, kReadFlags)) Fail(HostPath(path) + " cannot be opened");
  tagTIMEEVENTINDEXHEADER header{};
  if (file.Read(&header, sizeof(header)) < sizeof(header))
    Fail(HostPath(path) + " changed while it was repaired");
  const int length = RingLengthFor(env_, ring.folder, ring.kind, kDefaultRingLength);
  const uint32_t ringEnd =
      kIndexFirstSlot + kIndexEntrySize * ((length - kIndexHeaderSize) / kIndexEntrySize);
  const uint32_t start = header.dwStartPos;
  const uint32_t end = header.dwEndPos;
  std::vector<Damage> scratch;
  FileReport report(&scratch, HostPath(path));
  if (!CheckRingPointers(start, end, ringEnd, &report))
    Fail(HostPath(path) + " changed while it was repaired");

  RingWriter writer(env_, site_, ring.folder, ring.kind, length);
  RecordLookup lookup(env_, boxesById_, [this] { return RefreshBoxIds(); });
  EntryWalk walk(&lookup, &report, writeBox_);
  uint64_t dropped = 0;
  const EntryVisit keepSound = [&](uint32_t slot, const tagTimeIndex& entry) {
    if (walk.Check(slot, entry) == Verdict::kSound)
      writer.Add(entry);
    else
      ++dropped;
  };
  if (start <= end) {
    WalkSlots(file, start, end, keepSound, &report);
  } else if (WalkSlots(file, start, ringEnd, keepSound, &report)) {
    WalkSlots(file, kIndexFirstSlot, end, keepSound, &report);
  }
  file.Close();
  const uint32_t kept = writer.held();
  const std::string aside = writer.Commit(ring.damagedEntries);
  std::string line = HostPath(path) + dvr::StrFormat(": %u events kept, %llu dropped", kept,
                                                     static_cast<unsigned long long>(dropped));
  if (!aside.empty()) line += "; the file with the damaged events is kept as " + aside;
  return line;
}

}  // namespace tool
