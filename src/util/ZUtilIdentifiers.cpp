// CZUtil: site identities, box ids, the base-32 code and the order of frame identities.
#include <climits>
#include <cstring>

#include "format/ResultCodes.h"
#include "platform/Guid.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace {

// The position of a character is its digit value. CONVERT indexes this text, while DECONVERT
// computes the same mapping from character ranges, so the two must change together.
constexpr char kBase32Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr int kBase32Max = 1048575;  // 20 bits: four 5-bit digits

bool IsNil(const GUID& guid) {
  static constexpr GUID kNil{};
  return guid == kNil;
}

// White space as the C locale's isspace sees it.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Accumulates `count` hex characters from `text` as value * 16 + digit, in 32-bit wrap-around
// arithmetic; the caller keeps the result to its field's width.
uint32_t AccumulateHex(const char* text, int count) {
  uint32_t value = 0;
  // A character that is no hex digit adds -1 and so borrows from the digits before it: "1G" gives
  // 16 - 1 = 15, and "GG" gives -17, which a byte field keeps as 0xEF.
  for (int i = 0; i < count; ++i)
    value = value * 16u + static_cast<uint32_t>(CZUtil::XCharToDigit(text[i]));
  return value;
}

// second - first in 32-bit wrap-around arithmetic.
int32_t Difference(uint32_t first, uint32_t second) { return static_cast<int32_t>(second - first); }

}  // namespace

int32_t CZUtil::MakeSuid(GUID* suid) {
  // The output is written before anything is tested, so suid must not be null.
  std::memset(suid, 0, sizeof(*suid));
  bool made = dvr::NewGuid(suid);
  // A failed request is no identity, whatever it may have left in the output.
  if (!made || IsNil(*suid)) {
    std::memset(suid, 0, sizeof(*suid));
    return rc::kNoNewSuid;
  }
  return rc::kOk;
}

std::string CZUtil::SUIDToString(const GUID* suid) { return dvr::GuidToText(*suid); }

GUID CZUtil::StringToSUID(std::string text) {
  size_t begin = text.find_first_not_of('{');
  // A text of nothing but "{" has no such position; all of it is erased and the empty rest fails
  // the length test below.
  if (begin == std::string::npos) begin = text.size();
  text.erase(0, begin);
  size_t end = text.find_last_not_of('}');
  text.erase(end == std::string::npos ? 0 : end + 1);
  // Dashes go only after the braces at both ends, so a brace in the middle stays and counts as one
  // of the 32 characters.
  std::erase(text, '-');

  GUID guid{};
  // The exact length keeps the reads below inside the text: the last pair starts at 16 + 2 * 7 =
  // 30.
  if (text.size() != 32) return guid;
  const char* p = text.data();
  guid.Data1 = AccumulateHex(p, 8);
  guid.Data2 = static_cast<uint16_t>(AccumulateHex(p + 8, 4));
  guid.Data3 = static_cast<uint16_t>(AccumulateHex(p + 12, 4));
  for (int i = 0; i < 8; ++i)
    guid.Data4[i] = static_cast<uint8_t>(AccumulateHex(p + 16 + 2 * i, 2));
  return guid;
}

int32_t CZUtil::XCharToDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string CZUtil::BoxIDToString(const tagIDENTIFY* id) {
  return dvr::StrFormat("%08d", static_cast<int>(id->lBoxID));
}

int32_t CZUtil::StringToBoxID(std::string text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  // One sign at most is taken, so "+-5" stops at the second sign and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The magnitude saturates just past the 32-bit range, so long digit runs cannot overflow.
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  int64_t value = negative ? -magnitude : magnitude;
  // The limit is one above INT32_MAX so that "-2147483648" comes out exactly; only a positive
  // value can still be too large here.
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

bool CZUtil::Decimal10_to_Decimal32(int value, char* buffer) {
  if (value > kBase32Max) return false;
  // A remainder and a division by powers of 32 cut out each digit: 1000 gives 0, 0, 31 and 8, the
  // text "00V8". A negative value makes each digit zero or negative, which CONVERT turns into '0'.
  buffer[0] = CONVERT(value / 32768);
  buffer[1] = CONVERT(value % 32768 / 1024);
  buffer[2] = CONVERT(value % 1024 / 32);
  buffer[3] = CONVERT(value % 32);
  buffer[4] = '\0';
  return true;
}

bool CZUtil::Decimal32_to_Decimal10(const char* code, int* value) {
  int digits[4] = {};
  // Missing characters are filled up on the right, in the low digits: "1" reads as "1000" and
  // gives 32768, not 1.
  for (int i = 0; i < 4 && code[i] != '\0'; ++i) digits[i] = DECONVERT(code[i]);
  *value = digits[0] * 32768 + digits[1] * 1024 + digits[2] * 32 + digits[3];
  return true;
}

char CZUtil::CONVERT(int digit) {
  if (digit < 0 || digit > 31) return '0';
  return kBase32Digits[digit];
}

int CZUtil::DECONVERT(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Lower-case letters are no digits here, unlike in XCharToDigit, and count as 0.
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  return 0;
}

int32_t CZUtil::FrameIDCompare(const tagBOX_FRAMEID* first, const tagBOX_FRAMEID* second) {
  if (first->lTime != second->lTime)
    return Difference(static_cast<uint32_t>(first->lTime), static_cast<uint32_t>(second->lTime));
  // The cast makes combined values from 0x8000 up negative, so they order before the smaller ones:
  // 0x7F00 against 0x8000 gives -32768 - 32512 = -65280.
  int16_t a = static_cast<int16_t>(first->byFrameCount << 8 | first->byCamera);
  int16_t b = static_cast<int16_t>(second->byFrameCount << 8 | second->byCamera);
  return int32_t{b} - int32_t{a};
}

int32_t CZUtil::FrameIDCompareFrameCount(const tagBOX_FRAMEID* first,
                                         const tagBOX_FRAMEID* second) {
  if (first->lTime != second->lTime)
    return Difference(static_cast<uint32_t>(first->lTime), static_cast<uint32_t>(second->lTime));
  // The camera plays no part, so 0 does not mean that both identities are the same.
  return int32_t{second->byFrameCount} - int32_t{first->byFrameCount};
}

int32_t CZUtil::FrameIDCompareTime(const tagBOX_FRAMEID2* first, const tagBOX_FRAMEID2* second) {
  // The top byte is ignored, so times that differ only there are equal. Masked values stay below
  // 2^24, so their differences cannot wrap around.
  constexpr uint32_t kMask = 0xFFFFFF;
  uint32_t a = first->dwTime1 & kMask;
  uint32_t b = second->dwTime1 & kMask;
  if (a != b) return Difference(a, b);
  return Difference(first->dwTime2 & kMask, second->dwTime2 & kMask);
}
