#include "box/BoxPairCheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "box/BoxIndexFile.h"
#include "outside/FileIO.h"
#include "platform/FileException.h"
#include "platform/Text.h"

namespace dvr {

namespace {

constexpr uint32_t kReadFlags = CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary;

bool SameSite(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The findings of one file of the pair.
class FileFindings {
 public:
  FileFindings(Findings* findings, std::string file)
      : findings_(findings), file_(std::move(file)) {}

  void Add(const std::string& what) { findings_->Add(file_, -1, what); }
  void AddAt(int64_t k, const std::string& what) { findings_->Add(file_, k, what); }
  const std::string& file() const { return file_; }

 private:
  Findings* findings_;
  std::string file_;
};

void CheckIndexHeader(const tagBOX_FILE_INDEXHDR& header, const GUID& site, FileFindings* index) {
  if (header.dwMagic != kBoxIndexMagic)
    index->Add("dwMagic " + HexText(header.dwMagic) + " is not " + HexText(kBoxIndexMagic));
  if (header.dwVersion != kBoxVersion)
    index->Add("dwVersion " + HexText(header.dwVersion) + " is not " + HexText(kBoxVersion));
  if (!SameSite(header.guidSite, site))
    index->Add("guidSite " + SiteText(header.guidSite) + " is not the folder's site " +
               SiteText(site));
  // A box that a writer fills keeps its sub-block table all zero; only copies set entries.
  const uint8_t* table = header.abySubBlock;
  const auto isSet = [](uint8_t entry) { return entry != 0; };
  const auto set = std::count_if(table, table + kSubBlockCount, isSet);
  if (set > 0)
    index->Add(StrFormat(
        "abySubBlock holds %d set entries, the first at %d; a recorded box keeps none set",
        static_cast<int>(set),
        static_cast<int>(std::find_if(table, table + kSubBlockCount, isSet) - table)));
}

void CheckFrameHeader(const tagBOX_FILE_FRAMEHDR& frame, const tagBOX_FILE_INDEXHDR& index,
                      FileFindings* data) {
  if (frame.dwMagic != kBoxFrameMagic)
    data->Add("dwMagic " + HexText(frame.dwMagic) + " is not " + HexText(kBoxFrameMagic));
  if (frame.dwVersion != index.dwVersion)
    data->Add("dwVersion " + HexText(frame.dwVersion) + " differs from the .bix's " +
              HexText(index.dwVersion));
  if (!SameSite(frame.guidSite, index.guidSite))
    data->Add("guidSite " + SiteText(frame.guidSite) + " differs from the .bix's " +
              SiteText(index.guidSite));
  if (frame.lBoxID != index.lBoxID)
    data->Add(StrFormat("lBoxID %d differs from the .bix's %d", frame.lBoxID, index.lBoxID));
}

// The records the box counts; a count beyond the file's room is a finding.
int64_t RecordsToCheck(const tagBOX_FILE_INDEXHDR& header, BoxIndexFile<CFile>& records,
                       FileFindings* index) {
  const int64_t room = records.WholeRecordsInFile();
  if (header.lItemCount > room)
    index->Add(StrFormat("lItemCount %d exceeds the file's room of %lld records", header.lItemCount,
                         static_cast<long long>(room)));
  return records.CountedRecords(header);
}

// Checks the records of one box in order: item numbers, cameras, times, and the payloads they
// point to in the .box file.
class RecordWalk {
 public:
  // `data` is the open .box file of `dataLength` bytes, or null when it cannot be read.
  RecordWalk(const tagBOX_FILE_INDEXHDR& header, CFile* data, int64_t dataLength,
             FileFindings* index, FileFindings* dataFindings)
      : header_(header),
        data_(data),
        dataLength_(dataLength),
        index_(index),
        dataFindings_(dataFindings) {}

  void Check(int64_t k, const tagBOX_INDEX& record) {
    const long long n = static_cast<long long>(k);
    if (!HoldsItsNumber(k, record))
      index_->AddAt(k,
                    StrFormat("record %lld: dwItemNo %u is not %lld", n, record.dwItemNo, n + 1));
    const uint8_t camera = record.frameID.byCamera;
    if (camera >= kCameraCount)
      index_->AddAt(k, StrFormat("record %lld: byCamera %u is not a camera (0 to 31)", n, camera));
    else if (!(header_.dwCameraMask & (1u << camera)))
      index_->AddAt(k, StrFormat("record %lld: byCamera %u is not in dwCameraMask %s", n, camera,
                                 HexText(header_.dwCameraMask).c_str()));
    if (k > 0 && record.frameID.lTime < previousTime_)
      index_->AddAt(k, StrFormat("record %lld: lTime %d is before the previous record's %d", n,
                                 record.frameID.lTime, previousTime_));
    previousTime_ = record.frameID.lTime;
    if (record.dwDataSize != 0) CheckPayloadPlace(k, record);
  }

 private:
  // The payload lies after the .box header, inside the file, and after the payload before it.
  void CheckPayloadPlace(int64_t k, const tagBOX_INDEX& record) {
    const long long n = static_cast<long long>(k);
    const uint64_t end = uint64_t{record.dwDataOffset} + record.dwDataSize;
    if (record.dwDataOffset < kBoxFrameHeaderSize) {
      index_->AddAt(k, StrFormat("record %lld: dwDataOffset %u lies in the .box header", n,
                                 record.dwDataOffset));
    } else if (data_ && end > static_cast<uint64_t>(dataLength_)) {
      index_->AddAt(
          k, StrFormat("record %lld: the payload at dwDataOffset %u of dwDataSize %u ends at %llu, "
                       "beyond the .box file's %lld bytes",
                       n, record.dwDataOffset, record.dwDataSize,
                       static_cast<unsigned long long>(end), static_cast<long long>(dataLength_)));
    } else if (record.dwDataOffset < soundEnd_) {
      index_->AddAt(k,
                    StrFormat("record %lld: the payload at dwDataOffset %u overlaps the one "
                              "before it, which ends at %llu",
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
      dataFindings_->AddAt(
          k, StrFormat("the payload of record %lld holds %u bytes, too few for its two lengths", n,
                       size));
      return;
    }
    const uint32_t videoLength = ReadLength(record.dwDataOffset);
    if (videoLength > size - 8) {
      dataFindings_->AddAt(
          k, StrFormat("the payload of record %lld at offset %u: video length %u exceeds its %u "
                       "bytes",
                       n, record.dwDataOffset, videoLength, size));
      return;
    }
    const uint32_t extraLength = ReadLength(int64_t{record.dwDataOffset} + 4 + videoLength);
    if (extraLength > size - 8 - videoLength)
      dataFindings_->AddAt(
          k, StrFormat("the payload of record %lld at offset %u: extra length %u exceeds the %u "
                       "bytes left after its video",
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
  FileFindings* index_;
  FileFindings* dataFindings_;
  int32_t previousTime_ = 0;
  uint64_t soundEnd_ = kBoxFrameHeaderSize;  // where the last payload inside the file ends
};

// Checks the header that the open frame data file `data` begins with against the index header.
void CheckFrameFile(CFile& data, const tagBOX_FILE_INDEXHDR& header, FileFindings* dataFindings,
                    BoxPairFindings* found) {
  tagBOX_FILE_FRAMEHDR frameHeader{};
  const uint32_t got = data.Read(&frameHeader, sizeof(frameHeader));
  if (got < sizeof(frameHeader)) {
    dataFindings->Add(StrFormat("the header is short: %u of %u bytes", got, kBoxFrameHeaderSize));
    return;
  }
  // A writer empties a box for reuse by writing its index header, counting no record, before
  // its frame header: one stopped between the two leaves the old box id here.
  if (header.lItemCount == 0 && frameHeader.dwMagic == kBoxFrameMagic &&
      frameHeader.lBoxID != header.lBoxID) {
    found->leftovers.push_back(
        {dataFindings->file(), -1,
         StrFormat("lBoxID %d, where the .bix carries box id %d and counts no record: a reuse of "
                   "the box was interrupted between its two headers; its next reuse writes both",
                   frameHeader.lBoxID, header.lBoxID)});
    frameHeader.lBoxID = header.lBoxID;
  }
  CheckFrameHeader(frameHeader, header, dataFindings);
}

// True when the frame data file at `dataPath` holds no frame: it is missing or cannot be read
// past its header, or the first payload's length is zero (never written).
bool HoldsNoFrame(Env* env, const BoxPair& box, const std::string& dataPath) {
  if (!box.hasData) return true;
  CFileIO data(env);
  if (!data.Open(dataPath, kReadFlags)) return false;
  if (data.GetLength() < int64_t{kBoxFrameHeaderSize + sizeof(uint32_t)}) return true;
  uint32_t firstLength = 0;
  data.Seek(kBoxFrameHeaderSize, CFile::begin);
  return data.Read(&firstLength, sizeof(firstLength)) == sizeof(firstLength) && firstLength == 0;
}

// A new box's index file is emptied first and gets its header last (CreateBox): a recorder
// stopped in between leaves one that is empty, or sized with its header still all zero,
// beside a frame data file that holds no frame. The next box made with that name replaces it.
bool IsUnfinishedNewBox(Env* env, const BoxPair& box, const std::string& dataPath,
                        const tagBOX_FILE_INDEXHDR& header, uint32_t got) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  const bool neverWritten = (got == 0 || got == sizeof(header)) &&
                            std::all_of(bytes, bytes + got, [](uint8_t b) { return b == 0; });
  return neverWritten && HoldsNoFrame(env, box, dataPath);
}

}  // namespace

bool ListBoxPairs(Env* env, const std::string& folder, std::vector<BoxPair>* pairs) {
  std::vector<FindData> entries;
  if (!env->FindFiles(folder + "\\*.*", &entries)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const FindData& a, const FindData& b) { return a.name < b.name; });
  std::map<std::string, size_t> byStem;  // lower-cased base name -> its place in *pairs
  for (const FindData& entry : entries) {
    if (entry.attributes & kAttributeDirectory || entry.name.size() < 5) continue;
    const std::string extension = ToLowerAscii(entry.name.substr(entry.name.size() - 4));
    if (extension != ".bix" && extension != ".box") continue;
    const std::string stem = entry.name.substr(0, entry.name.size() - 4);
    auto [at, added] = byStem.emplace(ToLowerAscii(stem), pairs->size());
    if (added) pairs->push_back(BoxPair{folder, stem});
    BoxPair& box = (*pairs)[at->second];
    if (extension == ".bix") {
      box.hasIndex = true;
      box.name = stem;  // the index file's spelling names the box
    } else {
      box.hasData = true;
    }
  }
  return true;
}

BoxPairFindings CheckBoxPair(Env* env, const GUID& site, const BoxPair& box) {
  BoxPairFindings found;
  const std::string indexPath = box.IndexPath();
  const std::string dataPath = box.DataPath();
  if (!box.hasIndex) {
    found.damages.Add(dataPath, -1, "the box has no index file " + box.name + ".bix");
    return found;
  }
  FileFindings index(&found.damages, indexPath);
  FileFindings dataFindings(&found.damages, dataPath);
  CFileIO indexFile(env);
  CFileIO dataFile(env);
  try {
    if (!indexFile.Open(indexPath, kReadFlags)) {
      index.Add("cannot be opened");
      return found;
    }
    tagBOX_FILE_INDEXHDR header{};
    const uint32_t got = indexFile.Read(&header, sizeof(header));
    if (IsUnfinishedNewBox(env, box, dataPath, header, got)) {
      found.leftovers.push_back(
          {indexPath, -1,
           StrFormat("%u bytes, its header never written, beside a frame file that holds no "
                     "frame: the box was being made when the recording stopped; the next box "
                     "made with this name replaces it",
                     got)});
      return found;
    }
    if (got < sizeof(header)) {
      index.Add(StrFormat("the header is short: %u of %u bytes", got, kBoxIndexHeaderSize));
      return found;
    }
    found.headerWhole = true;
    found.boxId = header.lBoxID;
    CheckIndexHeader(header, site, &index);
    BoxIndexFile records(indexFile);
    const int64_t count = RecordsToCheck(header, records, &index);

    CFile* data = nullptr;  // payloads are checked against the .box file when it opens
    if (!box.hasData) {
      index.Add("the box has no frame data file " + box.name + ".box");
    } else if (!dataFile.Open(dataPath, kReadFlags)) {
      dataFindings.Add("cannot be opened");
    } else {
      data = &dataFile;
      CheckFrameFile(dataFile, header, &dataFindings, &found);
    }

    RecordWalk walk(header, data, data ? dataFile.GetLength() : 0, &index, &dataFindings);
    if (count > 0)
      records.ScanRecords([&](int64_t k, const tagBOX_INDEX& record) {
        if (k >= count) return false;
        walk.Check(k, record);
        return true;
      });
    if (header.lItemCount >= 0 && header.lItemCount == count) {
      const int64_t beyond = records.NumberedRecordsFrom(count);
      if (beyond > 0) {
        found.uncounted.push_back(
            {indexPath, count,
             StrFormat("%lld %s beyond the header's count of %lld: not part of the box (yet)",
                       static_cast<long long>(beyond), beyond == 1 ? "record lies" : "records lie",
                       static_cast<long long>(count))});
        found.uncountedRecords = beyond;
      }
    }
  } catch (const CFileException& e) {
    index.Add(std::string("a read failed: ") + e.what());
  }
  return found;
}

}  // namespace dvr
