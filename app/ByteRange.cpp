#include "app/ByteRange.h"

#include <optional>

namespace tool {
namespace {

constexpr std::string_view kUnit = "bytes=";

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithUnit(std::string_view text) {
  if (text.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != kUnit[i]) return false;
  }
  return true;
}

// The decimal number `text` spells (digits only, at least one); none when it does not, or when
// it is beyond 64 bits.
std::optional<uint64_t> Decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ByteRange Whole() { return ByteRange{}; }
ByteRange Unsatisfiable() { return ByteRange{ByteRange::Kind::kUnsatisfiable, 0, 0}; }
ByteRange Part(uint64_t first, uint64_t last) {
  return ByteRange{ByteRange::Kind::kPart, first, last - first + 1};
}

}  // namespace

std::string ByteRange::ContentRange(uint64_t size) const {
  if (kind != Kind::kPart) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" +
         std::to_string(size);
}

ByteRange AskedRange(std::string_view header, uint64_t size) {
  std::string_view text = Trimmed(header);
  if (!StartsWithUnit(text)) return Whole();
  text = Trimmed(text.substr(kUnit.size()));
  if (text.find(',') != std::string_view::npos) return Whole();
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return Whole();
  const std::string_view firstText = Trimmed(text.substr(0, dash));
  const std::string_view lastText = Trimmed(text.substr(dash + 1));
  if (firstText.empty()) {
    const std::optional<uint64_t> suffix = Decimal(lastText);
    if (!suffix) return Whole();
    if (*suffix == 0 || size == 0) return Unsatisfiable();
    return Part(*suffix >= size ? 0 : size - *suffix, size - 1);
  }
  const std::optional<uint64_t> first = Decimal(firstText);
  if (!first) return Whole();
  std::optional<uint64_t> last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    last = Decimal(lastText);
    if (!last || *last < *first) return Whole();
  }
  if (*first >= size) return Unsatisfiable();
  return Part(*first, *last < size ? *last : size - 1);
}

}  // namespace tool
