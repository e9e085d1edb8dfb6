// The platform's file class: a file opened with the class library's mode flags. Open failures
// are results; read, write, seek and length errors throw CFileException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Env.h"
#include "platform/FileException.h"

class CFile {
 public:
  enum OpenFlags : uint32_t {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,  // share modes are accepted and not enforced
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,      // create, emptying an existing file unless modeNoTruncate
    modeNoTruncate = 0x2000,  // with modeCreate: keep an existing file's contents
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum SeekPosition : uint32_t { begin = 0, current = 1, end = 2 };

  // Files are opened through `env`, the operating system when null.
  explicit CFile(dvr::Env* env = nullptr);
  virtual ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Opens `path` with the mode flags; false on failure, with the error in *error when given.
  // An open file is closed first.
  virtual bool Open(const std::string& path, uint32_t openFlags, CFileException* error = nullptr);
  virtual void Close();
  bool IsOpen() const { return file_ != nullptr; }

  virtual uint32_t Read(void* buffer, uint32_t count);
  virtual void Write(const void* buffer, uint32_t count);
  virtual int64_t Seek(int64_t offset, uint32_t from);
  void SeekToBegin() { Seek(0, begin); }
  int64_t SeekToEnd() { return Seek(0, end); }
  virtual int64_t GetPosition() const;
  virtual int64_t GetLength() const;
  virtual void SetLength(int64_t length);
  virtual void Flush();

  // The path given to Open, or empty text when closed.
  std::string GetFilePath() const;
  // The open file's identity (dvr::File::GetId); false when closed or it cannot be told.
  bool GetFileId(dvr::FileId* id) const;
  // The open file's stamp (dvr::File::GetStamp); false when closed or it cannot be told.
  bool GetFileStamp(dvr::FileStamp* stamp) const;

  dvr::Env* env() const { return env_; }

 private:
  dvr::File& Checked(const char* operation) const;

  dvr::Env* env_;
  std::unique_ptr<dvr::File> file_;
};
