// SecretFile: the contents of a small file that only its owner may read, such as a key. The
// bytes are held in memory owned by the object and wiped when it is cleared or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dvr {

class SecretFile {
 public:
  // The largest file accepted, in bytes.
  static constexpr size_t kMaxBytes = 4096;

  SecretFile() = default;
  ~SecretFile();
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;

  // Reads the file at a host path (symbolic links followed). Refused, leaving the object empty
  // and false: a missing or unreadable file, anything but a regular file, a file that another
  // user owns (even one the caller may read, as root may), a file that its group or others may
  // read, write or run (mode & 077 not 0), an empty file, or one above kMaxBytes.
  // What was held before is wiped first.
  bool Read(const std::string& hostPath);

  // Wipes and drops the bytes.
  void Clear();

  bool empty() const { return size_ == 0; }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace dvr
