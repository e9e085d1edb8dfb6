/*
 * Wraps a dvr::File in the runtime's open-flag interface. Open translates the flags and fills the
 * public fields, and Close resets the handle and flags. The transfer, position and length calls
 * reach the file through Checked, which turns use of a closed file into an exception.
 */
#include "outside/ZFile.h"

#include <cerrno>

#include "platform/FileException.h"
#include "platform/Text.h"

CZFile::CZFile(dvr::Env* env) : env_(env) {}

CZFile::~CZFile() = default;

int CZFile::Open(const std::string& path, int oflag, int pmode) {
  // Closing first means a failed open leaves the object closed, not on its former file.
  Close();
  dvr::OpenMode mode;
  // For example, 0x8302 sets write, create and truncate, while 0x8000 sets none of them and opens
  // read-only.
  mode.write = (oflag & kZFileReadWrite) != 0;
  mode.create = (oflag & kZFileCreate) != 0;
  mode.truncate = (oflag & kZFileTruncate) != 0;
  mode.permissions = static_cast<unsigned>(pmode) & 0777;
  file_ = (env_ ? env_ : dvr::Env::Default())->OpenFile(path, mode, nullptr);
  if (!file_) return -1;
  // Only marks the file as open for GetFilePath; it is not a usable descriptor.
  m_hFile = 0;
  dvr::CopyToFixed(m_szPath, sizeof(m_szPath), path);
  m_nOpenFlag = oflag;
  m_nOpenMode = pmode;
  return 0;
}

void CZFile::Close() {
  file_.reset();
  m_hFile = -1;
  m_nOpenFlag = 0;
  m_nOpenMode = 0;
}

dvr::File& CZFile::Checked(const char* operation) {
  if (!file_) throw CFileException(operation, EBADF, "(no open file)");
  return *file_;
}

uint32_t CZFile::Read(void* buffer, uint32_t count) {
  return static_cast<uint32_t>(Checked("read").Read(buffer, count));
}

void CZFile::Write(const void* buffer, uint32_t count) { Checked("write").Write(buffer, count); }

void CZFile::WriteGathered(const void* first, uint32_t count1, const void* second,
                           uint32_t count2) {
  Checked("write").WriteGathered(first, count1, second, count2);
}

int64_t CZFile::Seek(int64_t offset, int origin) { return Checked("seek").Seek(offset, origin); }

int64_t CZFile::Tell() { return Checked("seek").Tell(); }

int64_t CZFile::GetLength() { return Checked("length").Length(); }

void CZFile::SetLength(int64_t length) { Checked("set length").SetLength(length); }

void CZFile::Flush() {
  // Unlike the other operations, flushing a closed file does nothing and does not throw.
  if (file_) file_->Flush();
}
