// The base library's file: opened with the runtime's open flags, held by pointer; deleting it
// closes the file. Open failures are results; read, write, seek and length errors throw
// CFileException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Env.h"

// Open flags.
constexpr int kZFileReadWrite = 0x0002;  // else read-only
constexpr int kZFileCreate = 0x0100;
constexpr int kZFileTruncate = 0x0200;
constexpr int kZFileBinary = 0x8000;
constexpr int kZFileOpenRead = 0x8000;
constexpr int kZFileOpenReadWrite = 0x8002;
constexpr int kZFileOpenCreate = 0x8302;
constexpr int kZFilePermission = 0x180;  // read and write for the owner

class CZFile {
 public:
  explicit CZFile(dvr::Env* env = nullptr);
  virtual ~CZFile();
  CZFile(const CZFile&) = delete;
  CZFile& operator=(const CZFile&) = delete;

  // Opens `path`; 0 on success, -1 on failure. An open file is closed first.
  int Open(const std::string& path, int oflag, int pmode = kZFilePermission);
  void Close();

  // Bytes read; fewer only at the end of the file.
  uint32_t Read(void* buffer, uint32_t count);
  void Write(const void* buffer, uint32_t count);
  // Writes count1 bytes of first, then count2 bytes of second (dvr::File::WriteGathered).
  void WriteGathered(const void* first, uint32_t count1, const void* second, uint32_t count2);
  // origin 0 from the start, 1 from the current position, 2 from the end; the new position.
  int64_t Seek(int64_t offset, int origin);
  int64_t Tell();
  int64_t GetLength();
  void SetLength(int64_t length);
  void Flush();

  // The path given to Open, or null when the file is closed.
  const char* GetFilePath() const { return m_hFile == -1 ? nullptr : m_szPath; }

  int m_hFile = -1;         // -1 when closed
  char m_szPath[256] = {};  // the path given to Open, cut to 255 characters
  int m_nOpenFlag = 0;
  int m_nOpenMode = 0;

 private:
  dvr::File& Checked(const char* operation);

  dvr::Env* env_;
  std::unique_ptr<dvr::File> file_;
};
