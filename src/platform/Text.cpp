/*
 * Formats text, folds ASCII case and moves text between strings and fixed char arrays, without
 * shared state.
 */
#include "platform/Text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace dvr {

std::string StrFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring consumes a va_list, so the first pass runs on a copy and args stays fresh for the
  // second. A negative result (a format error) yields an empty string.
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed));
    // The extra byte is the string's own terminator, which vsnprintf overwrites with zero.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  va_end(args);
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void CopyToFixed(char* dest, size_t capacity, std::string_view text) {
  // With capacity 0, capacity - 1 below would wrap round.
  if (capacity == 0) return;
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(dest, text.data(), n);
  // Clears the whole tail, so no old bytes remain: "abc" into 8 bytes leaves five zeros.
  std::memset(dest + n, 0, capacity - n);
}

std::string FromFixed(const char* src, size_t capacity) {
  const void* end = std::memchr(src, 0, capacity);
  size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - src) : capacity;
  return std::string(src, n);
}

}  // namespace dvr
