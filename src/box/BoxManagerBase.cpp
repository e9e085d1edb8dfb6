#include "box/BoxManagerBase.h"

#include <algorithm>
#include <cstring>

#include "box/BoxIndexFile.h"
#include "format/ResultCodes.h"
#include "outside/FileIO.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace {

std::string IndexPathOf(const std::string& basePath) { return basePath + ".bix"; }
std::string FramePathOf(const std::string& basePath) { return basePath + ".box"; }

// Opens a box's index file for reading and checks its header: 0, the open failure's code, or
// 1103 when the header is short or foreign.
int32_t OpenIndexHeader(CFile& file, const std::string& path, uint32_t flags, int32_t openFailure,
                        tagBOX_FILE_INDEXHDR* header) {
  if (!file.Open(path, flags)) return openFailure;
  return dvr::BoxIndexFile(file).ReadHeader(header);
}

// Opens the index file of the box at `basePath` for a time span, letting others read and write
// it meanwhile: 0, 1101 when it cannot be opened, 1103 when its header is short or foreign, 2701
// when it holds no records.
int32_t OpenForTimeSpan(CFile& file, const std::string& basePath, tagBOX_FILE_INDEXHDR* header) {
  int32_t result =
      OpenIndexHeader(file, IndexPathOf(basePath), CFile::modeRead | CFile::shareDenyNone,
                      rc::kBoxOpenFailed, header);
  if (result != rc::kOk) return result;
  return header->lItemCount <= 0 ? rc::kBoxEmpty : rc::kOk;
}

// The times of records `first` and `last`: 0, or 1103 when either does not lie whole in the
// file; the outputs are set only on success.
int32_t ReadTimeSpan(CFile& file, int64_t first, int64_t last, int32_t* firstTime,
                     int32_t* lastTime) {
  dvr::BoxIndexFile index(file);
  tagBOX_INDEX record;
  if (index.ReadRecord(first, &record) != dvr::RecordExtent::kWhole) return rc::kShortRecord;
  const int32_t time = record.frameID.lTime;
  if (index.ReadRecord(last, &record) != dvr::RecordExtent::kWhole) return rc::kShortRecord;
  *firstTime = time;
  *lastTime = record.frameID.lTime;
  return rc::kOk;
}

tagBOX_FILE_FRAMEHDR FrameHeaderFor(const tagBOX_FILE_INDEXHDR& indexHeader) {
  tagBOX_FILE_FRAMEHDR frameHeader{};
  frameHeader.dwMagic = kBoxFrameMagic;
  frameHeader.dwVersion = indexHeader.dwVersion;
  frameHeader.guidSite = indexHeader.guidSite;
  frameHeader.lBoxID = indexHeader.lBoxID;
  return frameHeader;
}

// Creates a file, or empties an existing one; false when it cannot be opened so.
bool OpenEmptied(CFileIO& file, const std::string& path) {
  return file.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary);
}

// Brings an emptied file to `length` and writes `header` at its start, then closes it. Write
// errors throw.
void FillWithHeader(CFileIO& file, int64_t length, const void* header, uint32_t headerSize) {
  file.SetLength(0);
  file.SetLength(length);
  file.SeekToBegin();
  file.Write(header, headerSize);
  file.Close();
}

// Creates (or empties) a file, sets its length and writes `header` at its start. False when the
// file cannot be created; write errors throw.
bool CreateWithHeader(dvr::Env* env, const std::string& path, int64_t length, const void* header,
                      uint32_t headerSize) {
  CFileIO file(env);
  if (!OpenEmptied(file, path)) return false;
  FillWithHeader(file, length, header, headerSize);
  return true;
}

// True when the index file at `path` has a sound header and holds recorded frames: a count
// above 0, or a count that was not recorded (negative) while record 0 is a written record. A
// file that is missing, cannot be opened, is short or foreign holds none.
bool HoldsRecordedFrames(dvr::Env* env, const std::string& path) {
  CFileIO file(env);
  tagBOX_FILE_INDEXHDR header{};
  if (OpenIndexHeader(file, path, CFile::modeRead | CFile::typeBinary, rc::kFileOpenFailed,
                      &header) != rc::kOk)
    return false;
  if (header.lItemCount >= 0) return header.lItemCount > 0;
  tagBOX_INDEX first;
  return dvr::BoxIndexFile(file).ReadRecord(0, &first) == dvr::RecordExtent::kWhole &&
         first.dwItemNo == 1;
}

}  // namespace

CBoxManagerBase::CBoxManagerBase(dvr::Env* env) : m_indexHeader{}, m_frameHeader{}, m_pEnv(env) {}

CBoxManagerBase::~CBoxManagerBase() { CBoxManagerBase::CloseBox(); }

int32_t CBoxManagerBase::IsOpen() { return m_pIndexFile ? rc::kOk : rc::kNothingOpen; }

int32_t CBoxManagerBase::GetFileHeader(tagBOX_FILE_INDEXHDR* indexHeader,
                                       tagBOX_FILE_FRAMEHDR* frameHeader) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  if (indexHeader) *indexHeader = m_indexHeader;
  if (frameHeader) *frameHeader = m_frameHeader;
  return rc::kOk;
}

int32_t CBoxManagerBase::GetBoxID(tagIDENTIFY* id) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  id->lBoxID = m_indexHeader.lBoxID;
  return rc::kOk;
}

int32_t CBoxManagerBase::GetIndexPath(std::string* path) {
  if (!m_pIndexFile) return rc::kNotReady;
  const char* opened = m_pIndexFile->GetFilePath();
  *path = opened ? opened : "";
  return rc::kOk;
}

int32_t CBoxManagerBase::GetFramePath(std::string* path) {
  if (!m_pFrameFile) return rc::kNotReady;
  const char* opened = m_pFrameFile->GetFilePath();
  *path = opened ? opened : "";
  return rc::kOk;
}

int32_t CBoxManagerBase::GetItemCount(uint32_t* count) {
  *count = static_cast<uint32_t>(m_indexHeader.lItemCount);
  return rc::kOk;
}

int32_t CBoxManagerBase::OpenBox(const std::string& basePath, int32_t openFlags) {
  m_pFrameFile = std::make_unique<CZFile>(m_pEnv);
  m_pIndexFile = std::make_unique<CZFile>(m_pEnv);
  if (m_pFrameFile->Open(FramePathOf(basePath), openFlags, kZFilePermission) == -1)
    return rc::kBoxOpenFailed;
  if (m_pIndexFile->Open(IndexPathOf(basePath), openFlags, kZFilePermission) == -1)
    return rc::kBoxOpenFailed;
  if (openFlags & kZFileCreate) return rc::kOk;
  int32_t result = dvr::ReadBoxFrameHeader(*m_pFrameFile, &m_frameHeader);
  if (result != rc::kOk) return result;
  return dvr::BoxIndexFile(*m_pIndexFile).ReadHeader(&m_indexHeader);
}

int32_t CBoxManagerBase::CloseBox() {
  m_pFrameFile.reset();
  m_pIndexFile.reset();
  m_lOpenFlags = 0;
  return rc::kOk;
}

int32_t CBoxManagerBase::Flush() {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  if (m_pFrameFile) m_pFrameFile->Flush();
  if (m_pIndexFile) m_pIndexFile->Flush();
  return rc::kOk;
}

int32_t CBoxManagerBase::SetFileHeader(const tagBOX_FILE_INDEXHDR* indexHeader,
                                       const tagBOX_FILE_FRAMEHDR* frameHeader, int32_t write) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  if (indexHeader) m_indexHeader = *indexHeader;
  if (frameHeader) m_frameHeader = *frameHeader;
  if (!write) return rc::kOk;
  auto writeAtStart = [](CZFile* file, const void* header, uint32_t size) {
    if (!file || file->m_hFile == -1) return;
    int64_t position = file->Tell();
    file->Seek(0, CFile::begin);
    file->Write(header, size);
    file->Seek(position, CFile::begin);
  };
  writeAtStart(m_pIndexFile.get(), &m_indexHeader, sizeof(m_indexHeader));
  writeAtStart(m_pFrameFile.get(), &m_frameHeader, sizeof(m_frameHeader));
  return rc::kOk;
}

int32_t CBoxManagerBase::_LoadIndex(int32_t k, tagBOX_INDEX* record) {
  ReadRecord(k, record);
  return rc::kOk;
}

bool CBoxManagerBase::IndexFileOpen() const { return m_pIndexFile && m_pIndexFile->m_hFile != -1; }

bool CBoxManagerBase::ReadRecord(int64_t k, tagBOX_INDEX* record) {
  if (!IndexFileOpen()) {
    std::memset(record, 0, sizeof(*record));
    return false;
  }
  return dvr::BoxIndexFile(*m_pIndexFile).ReadRecord(k, record) != dvr::RecordExtent::kBeyondEnd;
}

bool CBoxManagerBase::RecordRun::Read(CBoxManagerBase* box, int64_t k, bool forward, int64_t end,
                                      tagBOX_INDEX* record) {
  if (!filled_ || k < first_ || k >= first_ + size_) {
    const int64_t want = filled_ ? kMaxRecords : 1;
    first_ = forward ? k : std::max<int64_t>(k - want + 1, 0);
    size_ = forward ? std::clamp<int64_t>(end - k, 1, want) : k - first_ + 1;
    filled_ = true;
    if (!box->IndexFileOpen() || k < 0) {
      std::memset(records_, 0, sizeof(records_));
      inFile_ = 0;
    } else {
      inFile_ = dvr::BoxIndexFile(*box->m_pIndexFile).ReadRecords(first_, size_, records_);
    }
  }
  *record = records_[k - first_];
  return k - first_ < inFile_;
}

int64_t CBoxManagerBase::RecordsInFile() {
  return IndexFileOpen() ? dvr::BoxIndexFile(*m_pIndexFile).RecordsInFile() : 0;
}

int32_t CBoxManagerBase::CreateBox(const std::string& folder,
                                   const tagBOX_FILE_INDEXHDR* indexHeader, dvr::Env* env) {
  if (!indexHeader) return rc::kMissingRecord;
  std::string dir = folder;
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  tagIDENTIFY id{indexHeader->lBoxID};
  std::string basePath = dvr::StrFormat("%s\\%s", dir.c_str(), CZUtil::BoxIDToString(&id).c_str());
  tagBOX_FILE_FRAMEHDR frameHeader = FrameHeaderFor(*indexHeader);
  if (!env) env = dvr::Env::Default();

  bool created = false;
  bool dataFileTouched = false;
  try {
    if (!CreateWithHeader(env, IndexPathOf(basePath), 0, indexHeader, sizeof(*indexHeader)))
      return rc::kCreateFailed;
    dataFileTouched = true;
    created = CreateWithHeader(env, FramePathOf(basePath), 0, &frameHeader, sizeof(frameHeader));
  } catch (...) {
    // A half-written pair is no box: the files this call emptied do not stay.
    if (dataFileTouched) env->DeleteFile(FramePathOf(basePath));
    env->DeleteFile(IndexPathOf(basePath));
    throw;
  }
  if (!created) {
    env->DeleteFile(IndexPathOf(basePath));
    return rc::kCreateFailed;
  }
  return rc::kOk;
}

void CBoxManagerBase::MakeNewBoxHeaders(GUID guidSite, int32_t boxId,
                                        tagBOX_FILE_INDEXHDR* indexHeader,
                                        tagBOX_FILE_FRAMEHDR* frameHeader) {
  tagBOX_FILE_INDEXHDR index{};
  index.dwMagic = kBoxIndexMagic;
  index.dwVersion = kBoxVersion;
  index.guidSite = guidSite;
  index.lBoxID = boxId;
  if (indexHeader) *indexHeader = index;
  if (frameHeader) *frameHeader = FrameHeaderFor(index);
}

int32_t CBoxManagerBase::CreateBox(const std::string& basePath, GUID guidSite, int32_t boxId,
                                   uint32_t indexFileSize, uint32_t dataFileSize,
                                   tagBOX_FILE_INDEXHDR* indexHeaderOut,
                                   tagBOX_FILE_FRAMEHDR* frameHeaderOut, dvr::Env* env) {
  if (!env) env = dvr::Env::Default();
  tagBOX_FILE_INDEXHDR indexHeader;
  tagBOX_FILE_FRAMEHDR frameHeader;
  MakeNewBoxHeaders(guidSite, boxId, &indexHeader, &frameHeader);
  const std::string indexPath = IndexPathOf(basePath);
  const std::string framePath = FramePathOf(basePath);

  // A new box never takes the place of recorded frames.
  if (HoldsRecordedFrames(env, indexPath)) return rc::kCreateFailed;

  // The index file is emptied first and gets its header last: the catalogue knows a box by its
  // index header, so until the data file is complete nothing here looks like a box.
  CFileIO index(env);
  if (!OpenEmptied(index, indexPath)) return rc::kCreateFailed;
  CFileIO data(env);
  if (!OpenEmptied(data, framePath)) {
    index.Close();
    env->DeleteFile(indexPath);
    return rc::kCreateFailed;
  }
  try {
    FillWithHeader(data, dataFileSize, &frameHeader, sizeof(frameHeader));
    FillWithHeader(index, indexFileSize, &indexHeader, sizeof(indexHeader));
  } catch (...) {
    // A half-written pair is no box: the files this call emptied do not stay.
    data.Close();
    index.Close();
    env->DeleteFile(indexPath);
    env->DeleteFile(framePath);
    throw;
  }
  if (indexHeaderOut) *indexHeaderOut = indexHeader;
  if (frameHeaderOut) *frameHeaderOut = frameHeader;
  return rc::kOk;
}

int32_t CBoxManagerBase::LoadInfo(const std::string& indexPath, GUID* guidSite, int32_t* boxId,
                                  int32_t* count, tagBOX_FRAMEID* first, tagBOX_FRAMEID* last,
                                  dvr::Env* env) {
  CFileIO file(env);
  tagBOX_FILE_INDEXHDR header{};
  int32_t result = OpenIndexHeader(file, indexPath, CFile::modeRead | CFile::typeBinary,
                                   rc::kFileOpenFailed, &header);
  if (result != rc::kOk) return result;
  *guidSite = header.guidSite;
  *boxId = header.lBoxID;
  *count = header.lItemCount;
  if (header.lItemCount <= 0) return rc::kNoRecords;

  // A record beyond the end of the file reads as an unwritten (all-zero) record.
  dvr::BoxIndexFile index(file);
  tagBOX_INDEX record;
  index.ReadRecord(0, &record);
  *first = record.frameID;
  if (header.lItemCount > 1) index.ReadRecord(header.lItemCount - 1, &record);
  *last = record.frameID;
  return rc::kOk;
}

int32_t CBoxManagerBase::GetTimeArea(const std::string& basePath, int32_t* firstTime,
                                     int32_t* lastTime, dvr::Env* env) {
  CFileIO file(env);
  tagBOX_FILE_INDEXHDR header{};
  int32_t result = OpenForTimeSpan(file, basePath, &header);
  if (result != rc::kOk) return result;
  return ReadTimeSpan(file, 0, header.lItemCount - 1, firstTime, lastTime);
}

int32_t CBoxManagerBase::GetTimeAreaSegmentedBox(const std::string& basePath, int32_t* firstTime,
                                                 int32_t* lastTime, dvr::Env* env) {
  CFileIO file(env);
  tagBOX_FILE_INDEXHDR header{};
  int32_t result = OpenForTimeSpan(file, basePath, &header);
  if (result != rc::kOk) return result;

  const uint8_t* table = header.abySubBlock;
  const uint8_t* lowest = std::find_if(table, table + kSubBlockCount, [](uint8_t e) { return e; });
  if (lowest == table + kSubBlockCount) return rc::kOk;
  int32_t highest = static_cast<int32_t>(kSubBlockCount) - 1;
  while (!table[highest]) --highest;

  const int64_t firstRecord = int64_t{kSubBlockRecords} * (lowest - table);
  const int64_t lastRecord = std::min<int64_t>(
      header.lItemCount - 1, int64_t{kSubBlockRecords} * highest + kSubBlockRecords - 1);
  return ReadTimeSpan(file, firstRecord, lastRecord, firstTime, lastTime);
}
