/*
 * Forwards file operations to the dvr::File that the Env returns from Open and that the object
 * owns until Close or destruction. Reads, writes, seeks and length calls go through Checked, which
 * throws EBADF when nothing is open, while Flush and the path and identity queries accept a closed
 * file.
 */
#include "platform/File.h"

#include <cerrno>

CFile::CFile(dvr::Env* env) : env_(env ? env : dvr::Env::Default()) {}

CFile::~CFile() = default;

bool CFile::Open(const std::string& path, uint32_t openFlags, CFileException* error) {
  // Closing first means that a failed Open leaves no file open, not the earlier one.
  Close();
  dvr::OpenMode mode;
  mode.write = (openFlags & (modeWrite | modeReadWrite)) != 0;
  mode.create = (openFlags & modeCreate) != 0;
  // With modeCreate alone an existing file is emptied; modeNoTruncate without modeCreate has no
  // effect.
  mode.truncate = mode.create && (openFlags & modeNoTruncate) == 0;
  int osError = 0;
  file_ = env_->OpenFile(path, mode, &osError);
  if (!file_) {
    if (error) *error = CFileException("open", osError, path);
    return false;
  }
  return true;
}

void CFile::Close() { file_.reset(); }

dvr::File& CFile::Checked(const char* operation) const {
  if (!file_) throw CFileException(operation, EBADF, "(no open file)");
  return *file_;
}

uint32_t CFile::Read(void* buffer, uint32_t count) {
  return static_cast<uint32_t>(Checked("read").Read(buffer, count));
}

void CFile::Write(const void* buffer, uint32_t count) { Checked("write").Write(buffer, count); }

int64_t CFile::Seek(int64_t offset, uint32_t from) {
  return Checked("seek").Seek(offset, static_cast<int>(from));
}

int64_t CFile::GetPosition() const { return Checked("seek").Tell(); }

int64_t CFile::GetLength() const { return Checked("length").Length(); }

void CFile::SetLength(int64_t length) { Checked("set length").SetLength(length); }

void CFile::Flush() {
  if (file_) file_->Flush();
}

std::string CFile::GetFilePath() const { return file_ ? file_->path() : std::string(); }

bool CFile::GetFileId(dvr::FileId* id) const { return file_ && file_->GetId(id); }

bool CFile::GetFileStamp(dvr::FileStamp* stamp) const { return file_ && file_->GetStamp(stamp); }
