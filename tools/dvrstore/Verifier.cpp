#include "Verifier.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>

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

std::string Lower(std::string text) {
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
  return position >= kIndexFirstSlot && position <= ringEnd &&
         (position - kIndexFirstSlot) % kIndexEntrySize == 0;
}

uint32_t SlotOf(uint32_t position) { return (position - kIndexFirstSlot) / kIndexEntrySize; }

// Opens a file for reading through the Env.
bool OpenForReading(CFileIO* file, const std::string& path) { return file->Open(path, kReadFlags); }

}  // namespace

// Collects the damages of one file, listing at most kMaxDamagesPerFile of them; the destructor
// adds one line that counts the rest.
class Verifier::FileReport {
 public:
  FileReport(Verifier* verifier, const std::string& path)
      : verifier_(verifier), file_(verifier->HostPath(path)) {}
  ~FileReport() {
    if (dropped_ > 0)
      verifier_->damages_.push_back(
          {file_, dvr::StrFormat("%d more damages of this file are not listed", dropped_)});
  }
  FileReport(const FileReport&) = delete;
  FileReport& operator=(const FileReport&) = delete;

  void Add(const std::string& what) {
    if (listed_ < kMaxDamagesPerFile) {
      verifier_->damages_.push_back({file_, what});
      ++listed_;
    } else {
      ++dropped_;
    }
  }

 private:
  Verifier* verifier_;
  std::string file_;
  int listed_ = 0;
  int dropped_ = 0;
};

// Reads index records of the site's boxes by box id, keeping the last box's index file open,
// since the entries of a ring name the boxes in turn.
class Verifier::RecordLookup {
 public:
  explicit RecordLookup(Verifier* verifier) : verifier_(verifier), file_(verifier->env_) {}

  enum class Found { kNoBox, kBeyondEnd, kRecord };

  // Record k of the box that carries `boxId` (the first one, when several do).
  Found Read(int32_t boxId, int64_t k, tagBOX_INDEX* record) {
    auto box = verifier_->boxesById_.find(boxId);
    if (box == verifier_->boxesById_.end()) return Found::kNoBox;
    const std::string& path = box->second.front();
    if (path != openPath_) {
      file_.Close();
      openPath_.clear();
      if (!OpenForReading(&file_, path)) return Found::kBeyondEnd;
      openPath_ = path;
    }
    dvr::BoxIndexFile index(file_);
    return index.ReadRecord(k, record) == dvr::RecordExtent::kWhole ? Found::kRecord
                                                                    : Found::kBeyondEnd;
  }

 private:
  Verifier* verifier_;
  CFileIO file_;
  std::string openPath_;
};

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
  for (const std::string& folder : folders_) {
    for (int kind = 0; kind < kIndexKindCount; ++kind) CheckRing(folder, kind);
    CheckList(folder);
  }
}

void Verifier::ListFolder(const std::string& folder) {
  std::vector<dvr::FindData> entries;
  if (!env_->FindFiles(folder + "\\*.*", &entries)) {
    FileReport(this, folder).Add("the data folder cannot be listed");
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
    FileReport(this, dataPath).Add("the box has no index file " + box->name + ".bix");
    return;
  }
  FileReport indexReport(this, indexPath);
  FileReport dataReport(this, dataPath);
  CFileIO index(env_);
  CFileIO data(env_);
  try {
    if (!OpenForReading(&index, indexPath)) {
      indexReport.Add("cannot be opened");
      return;
    }
    const int64_t indexLength = index.GetLength();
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
    if (header.dwMagic != kBoxIndexMagic)
      indexReport.Add("dwMagic " + Hex(header.dwMagic) + " is not " + Hex(kBoxIndexMagic));
    if (header.dwVersion != kBoxVersion)
      indexReport.Add("dwVersion " + Hex(header.dwVersion) + " is not " + Hex(kBoxVersion));
    if (!SameSite(header.guidSite, site_))
      indexReport.Add("guidSite " + SiteText(header.guidSite) + " is not the folder's site " +
                      SiteText(site_));

    dvr::BoxIndexFile records(index);
    const int64_t room = (indexLength - kBoxIndexHeaderSize) / kBoxIndexRecordSize;
    int64_t count = header.lItemCount;
    if (count > room) {
      indexReport.Add(dvr::StrFormat("lItemCount %d exceeds the file's room of %lld records",
                                     header.lItemCount, static_cast<long long>(room)));
      count = room;
    }
    if (count < 0) {
      // The count was not recorded: the records run as long as their item numbers follow on.
      count = records.ScanRecords([](int64_t k, const tagBOX_INDEX& record) {
        return record.dwItemNo == static_cast<uint64_t>(k) + 1;
      });
    }

    int64_t dataLength = -1;  // unknown: payload bounds are not checked
    if (!box->hasData) {
      indexReport.Add("the box has no frame data file " + box->name + ".box");
    } else if (!OpenForReading(&data, dataPath)) {
      dataReport.Add("cannot be opened");
    } else {
      dataLength = data.GetLength();
      tagBOX_FILE_FRAMEHDR frameHeader{};
      const uint32_t gotFrame = data.Read(&frameHeader, sizeof(frameHeader));
      if (gotFrame < sizeof(frameHeader)) {
        dataReport.Add(
            dvr::StrFormat("the header is short: %u of %u bytes", gotFrame, kBoxFrameHeaderSize));
      } else {
        if (frameHeader.dwMagic != kBoxFrameMagic)
          dataReport.Add("dwMagic " + Hex(frameHeader.dwMagic) + " is not " + Hex(kBoxFrameMagic));
        if (frameHeader.dwVersion != header.dwVersion)
          dataReport.Add("dwVersion " + Hex(frameHeader.dwVersion) + " differs from the .bix's " +
                         Hex(header.dwVersion));
        if (!SameSite(frameHeader.guidSite, header.guidSite))
          dataReport.Add("guidSite " + SiteText(frameHeader.guidSite) +
                         " differs from the .bix's " + SiteText(header.guidSite));
        if (frameHeader.lBoxID != header.lBoxID)
          dataReport.Add(dvr::StrFormat("lBoxID %d differs from the .bix's %d", frameHeader.lBoxID,
                                        header.lBoxID));
      }
    }

    int32_t previousTime = 0;
    uint64_t soundEnd = kBoxFrameHeaderSize;  // where the last payload inside the file ends
    auto checkPayloadForm = [&](int64_t k, const tagBOX_INDEX& record) {
      const uint32_t size = record.dwDataSize;
      if (size < 8) {
        dataReport.Add(
            dvr::StrFormat("the payload of record %lld holds %u bytes, too few for its two lengths",
                           static_cast<long long>(k), size));
        return;
      }
      uint32_t videoLength = 0;
      uint32_t extraLength = 0;
      data.Seek(record.dwDataOffset, CFile::begin);
      data.Read(&videoLength, sizeof(videoLength));
      if (videoLength > size - 8) {
        dataReport.Add(dvr::StrFormat(
            "the payload of record %lld at offset %u: video length %u exceeds its %u bytes",
            static_cast<long long>(k), record.dwDataOffset, videoLength, size));
        return;
      }
      data.Seek(int64_t{record.dwDataOffset} + 4 + videoLength, CFile::begin);
      data.Read(&extraLength, sizeof(extraLength));
      if (extraLength > size - 8 - videoLength)
        dataReport.Add(dvr::StrFormat(
            "the payload of record %lld at offset %u: extra length %u exceeds the %u bytes left "
            "after its video",
            static_cast<long long>(k), record.dwDataOffset, extraLength, size - 8 - videoLength));
    };
    auto checkRecord = [&](int64_t k, const tagBOX_INDEX& record) {
      if (k >= count) return false;
      const long long n = static_cast<long long>(k);
      if (record.dwItemNo != static_cast<uint64_t>(k) + 1)
        indexReport.Add(
            dvr::StrFormat("record %lld: dwItemNo %u is not %lld", n, record.dwItemNo, n + 1));
      const uint8_t camera = record.frameID.byCamera;
      if (camera >= kCameraCount)
        indexReport.Add(
            dvr::StrFormat("record %lld: byCamera %u is not a camera (0 to 31)", n, camera));
      else if (!(header.dwCameraMask & (1u << camera)))
        indexReport.Add(dvr::StrFormat("record %lld: byCamera %u is not in dwCameraMask %s", n,
                                       camera, Hex(header.dwCameraMask).c_str()));
      if (k > 0 && record.frameID.lTime < previousTime)
        indexReport.Add(dvr::StrFormat("record %lld: lTime %d is before the previous record's %d",
                                       n, record.frameID.lTime, previousTime));
      previousTime = record.frameID.lTime;
      if (record.dwDataSize == 0) return true;  // the payload is not stored
      const uint64_t end = uint64_t{record.dwDataOffset} + record.dwDataSize;
      if (record.dwDataOffset < kBoxFrameHeaderSize) {
        indexReport.Add(dvr::StrFormat("record %lld: dwDataOffset %u lies in the .box header", n,
                                       record.dwDataOffset));
      } else if (dataLength >= 0 && end > static_cast<uint64_t>(dataLength)) {
        indexReport.Add(dvr::StrFormat(
            "record %lld: the payload at dwDataOffset %u of dwDataSize %u ends at %llu, beyond "
            "the .box file's %lld bytes",
            n, record.dwDataOffset, record.dwDataSize, static_cast<unsigned long long>(end),
            static_cast<long long>(dataLength)));
      } else if (record.dwDataOffset < soundEnd) {
        indexReport.Add(dvr::StrFormat(
            "record %lld: the payload at dwDataOffset %u overlaps the one before it, which ends "
            "at %llu",
            n, record.dwDataOffset, static_cast<unsigned long long>(soundEnd)));
      } else {
        soundEnd = end;
        if (dataLength >= 0) checkPayloadForm(k, record);
      }
      return true;
    };
    if (count > 0) records.ScanRecords(checkRecord);
  } catch (const CFileException& e) {
    indexReport.Add(std::string("a read failed: ") + e.what());
  }
}

void Verifier::CheckDuplicateIds() {
  for (const auto& [id, paths] : boxesById_) {
    for (size_t i = 1; i < paths.size(); ++i)
      FileReport(this, paths[i])
          .Add(
              dvr::StrFormat("lBoxID %d is carried by %s as well", id, HostPath(paths[0]).c_str()));
  }
}

void Verifier::CheckRing(const std::string& folder, int kind) {
  const std::string path = folder + "\\" + kIndexFileNames[kind];
  FileReport report(this, path);
  dvr::FindData info;
  if (!env_->GetFileInfo(path, &info)) {
    report.Add("the event index file is missing");
    return;
  }
  ++rings_;
  CFileIO file(env_);
  try {
    if (!OpenForReading(&file, path)) {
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
    if (header.dwMagic != kIndexMagic)
      report.Add("dwMagic " + Hex(header.dwMagic) + " is not " + Hex(kIndexMagic));
    if (header.lKind != kind)
      report.Add(dvr::StrFormat("lKind %d is not %d, the kind of %s", header.lKind, kind,
                                kIndexFileNames[kind]));
    if (!SameSite(header.guidSite, site_))
      report.Add("guidSite " + SiteText(header.guidSite) + " is not the folder's site " +
                 SiteText(site_));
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
    bool pointersSound = true;
    if (!OnSlotBoundary(start, ringEnd) || start == ringEnd) {
      report.Add(
          dvr::StrFormat("dwStartPos %u is off the ring's slots (offsets %u to %u in steps of %u)",
                         start, kIndexFirstSlot, ringEnd - kIndexEntrySize, kIndexEntrySize));
      pointersSound = false;
    }
    if (!OnSlotBoundary(end, ringEnd)) {
      report.Add(
          dvr::StrFormat("dwEndPos %u is off the ring's slots (offsets %u to %u in steps of %u)",
                         end, kIndexFirstSlot, ringEnd, kIndexEntrySize));
      pointersSound = false;
    }
    if (pointersSound && start > end && end == kIndexFirstSlot) {
      report.Add(
          dvr::StrFormat("dwEndPos %u with dwStartPos %u: a wrapped ring ends past its "
                         "first slot",
                         end, start));
      pointersSound = false;
    }
    if (!pointersSound) return;

    // The entries in ring order: from start to end, or to the ring end and on from the first
    // slot to end when the ring has wrapped.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    if (start <= end) {
      runs.emplace_back(start, end);
    } else {
      runs.emplace_back(start, ringEnd);
      runs.emplace_back(kIndexFirstSlot, end);
    }
    RecordLookup lookup(this);
    std::vector<tagTimeIndex> chunk;
    bool first = true;
    int32_t previousTime = 0;
    for (const auto& [from, to] : runs) {
      for (uint32_t at = from; at < to;) {
        const uint32_t want = std::min<uint32_t>((to - at) / kIndexEntrySize, kChunkEntries);
        chunk.resize(want);
        file.Seek(at, CFile::begin);
        const uint32_t read = file.Read(chunk.data(), want * kIndexEntrySize) / kIndexEntrySize;
        for (uint32_t i = 0; i < read; ++i) {
          const tagTimeIndex& entry = chunk[i];
          const uint32_t slot = SlotOf(at) + i;
          if (!first && entry.frameID.lTime < previousTime)
            report.Add(dvr::StrFormat("slot %u: lTime %d is before the previous entry's %d", slot,
                                      entry.frameID.lTime, previousTime));
          first = false;
          previousTime = entry.frameID.lTime;
          tagBOX_INDEX record{};
          const auto found = entry.dwItemNo == 0
                                 ? RecordLookup::Found::kBeyondEnd
                                 : lookup.Read(entry.lBoxID, int64_t{entry.dwItemNo} - 1, &record);
          if (found == RecordLookup::Found::kNoBox)
            report.Add(
                dvr::StrFormat("slot %u: lBoxID %d names no box of the site", slot, entry.lBoxID));
          else if (found == RecordLookup::Found::kBeyondEnd)
            report.Add(dvr::StrFormat("slot %u: dwItemNo %u is not a record of box %d", slot,
                                      entry.dwItemNo, entry.lBoxID));
          else if (record.dwItemNo != entry.dwItemNo || !SameFrame(record.frameID, entry.frameID))
            report.Add(
                dvr::StrFormat("slot %u: frame %s is not record %u of box %d, which holds %s", slot,
                               FrameText(entry.frameID).c_str(), entry.dwItemNo, entry.lBoxID,
                               FrameText(record.frameID).c_str()));
        }
        if (read < want) {
          report.Add(dvr::StrFormat("the slots from offset %u cannot be read whole",
                                    at + read * kIndexEntrySize));
          break;
        }
        at += want * kIndexEntrySize;
      }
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
  FileReport report(this, path);
  CFileIO file(env_);
  try {
    if (!OpenForReading(&file, path)) {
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
    bool headerSound = true;
    if (header.dwMagic != dvr::kBoxListMagic) {
      report.Add("dwMagic " + Hex(header.dwMagic) + " is not " + Hex(dvr::kBoxListMagic));
      headerSound = false;
    }
    if (header.dwVersion != dvr::kBoxListVersion) {
      report.Add("dwVersion " + Hex(header.dwVersion) + " is not " + Hex(dvr::kBoxListVersion));
      headerSound = false;
    }
    if (!headerSound) return;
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
    std::vector<dvr::BoxListRecord> chunk;
    for (uint32_t at = 0; at < count;) {
      const uint32_t want = std::min(count - at, kChunkEntries);
      chunk.resize(want);
      file.Seek(sizeof(header) + int64_t{at} * sizeof(dvr::BoxListRecord), CFile::begin);
      const uint32_t read =
          file.Read(chunk.data(), want * sizeof(dvr::BoxListRecord)) / sizeof(dvr::BoxListRecord);
      for (uint32_t i = 0; i < read; ++i) {
        const dvr::BoxListRecord& record = chunk[i];
        const uint32_t n = at + i;
        const void* terminator = std::memchr(record.szName, 0, sizeof(record.szName));
        if (!terminator) {
          report.Add(
              dvr::StrFormat("entry %u (lBoxID %d): szName has no terminator", n, record.lBoxID));
          continue;
        }
        const std::string name(record.szName);
        if (!IsPlainName(name)) {
          report.Add(dvr::StrFormat("entry %u (lBoxID %d): szName \"%s\" is not a box name", n,
                                    record.lBoxID, name.c_str()));
          continue;
        }
        auto [earlier, added] = entryOfId.emplace(record.lBoxID, n);
        if (!added)
          report.Add(dvr::StrFormat("entry %u: lBoxID %d is listed by entry %u as well", n,
                                    record.lBoxID, earlier->second));
        auto box = boxesHere.find(Lower(name));
        if (box == boxesHere.end())
          report.Add(dvr::StrFormat("entry %u names box %s (lBoxID %d), whose files are missing", n,
                                    name.c_str(), record.lBoxID));
        else if (box->second->haveId && box->second->headerId != record.lBoxID)
          report.Add(dvr::StrFormat("entry %u: lBoxID %d, but %s.bix carries box id %d", n,
                                    record.lBoxID, name.c_str(), box->second->headerId));
      }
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
