#include "platform/SecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace dvr {

namespace {

// Reads up to n bytes; -1 on an error.
ssize_t ReadFully(int fd, uint8_t* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, buffer + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

SecretFile::~SecretFile() { Clear(); }

void SecretFile::Clear() {
  if (bytes_) ::explicit_bzero(bytes_.get(), kMaxBytes + 1);
  bytes_.reset();
  size_ = 0;
}

bool SecretFile::Read(const std::string& hostPath) {
  Clear();
  if (hostPath.empty()) return false;
  // Non-blocking, so that a named pipe put in the key's place cannot hold the caller up; the
  // checks below then refuse it.
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0 && st.st_size > 0 &&
            static_cast<uint64_t>(st.st_size) <= kMaxBytes;
  if (ok) {
    // One byte more than accepted, to see a file that grew since fstat.
    bytes_.reset(new (std::nothrow) uint8_t[kMaxBytes + 1]);
    ok = bytes_ != nullptr;
  }
  if (ok) {
    ssize_t got = ReadFully(fd, bytes_.get(), kMaxBytes + 1);
    ok = got > 0 && static_cast<size_t>(got) <= kMaxBytes;
    if (ok) size_ = static_cast<size_t>(got);
  }
  ::close(fd);
  if (!ok) Clear();
  return ok;
}

}  // namespace dvr
