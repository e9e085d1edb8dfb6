// Text helpers that replace the platform string class's formatting and case operations.
#pragma once

#include <string>
#include <string_view>

namespace dvr {

// printf-style formatting into a std::string.
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lower-cases ASCII letters only, as the platform's MakeLower did for 8-bit text.
std::string ToLowerAscii(std::string_view text);

// True when the two texts are equal ignoring ASCII case.
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

// Copies text into a fixed char array, cut so that a terminating zero always fits.
void CopyToFixed(char* dest, size_t capacity, std::string_view text);

// The text of a fixed char array up to its first zero byte, or all of it when it has none.
std::string FromFixed(const char* src, size_t capacity);

}  // namespace dvr
