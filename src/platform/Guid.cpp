/*
 * Draws random bytes from the kernel, stamps the version and variant bits over them, and formats a
 * GUID as text.
 */
#include "platform/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/Text.h"

namespace dvr {

namespace {

// Reads exactly `size` random bytes, riding over interruptions and short reads.
bool FillRandom(uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::getrandom(bytes + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this exit a zero return would loop forever, since done would not advance.
    if (got == 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool NewGuid(GUID* out) {
  if (!out) return false;
  uint8_t bytes[sizeof(GUID)];
  if (!FillRandom(bytes, sizeof(bytes))) {
    std::memset(out, 0, sizeof(GUID));
    return false;
  }
  std::memcpy(out, bytes, sizeof(GUID));
  // Keeps the low 12 bits and sets the high nibble to 4, so 0xABCD becomes 0x4BCD.
  out->Data3 = static_cast<uint16_t>((out->Data3 & 0x0FFF) | 0x4000);
  // Keeps the low six bits and sets the top two to binary 10, so 0xFF becomes 0xBF.
  out->Data4[0] = static_cast<uint8_t>((out->Data4[0] & 0x3F) | 0x80);
  return true;
}

std::string GuidToText(const GUID& guid) {
  const uint8_t* d = guid.Data4;
  return StrFormat("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                   static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                   static_cast<unsigned>(guid.Data3), d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                   d[7]);
}

}  // namespace dvr
