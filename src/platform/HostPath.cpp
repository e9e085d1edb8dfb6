/*
 * Tests containment on text alone: both paths get the same clean-up, then one must be a prefix of
 * the other that ends at a separator.
 */
#include "platform/HostPath.h"

#include <filesystem>
#include <system_error>

namespace dvr {

namespace {

std::string Canonical(const std::string& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  std::string text = ec ? path : resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool HostPathIsWithin(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty()) return false;
  std::string base = Canonical(folder);
  std::string inner = Canonical(path);
  if (inner == base) return true;
  // "/" already ends in the separator sought below, so /srv would fail that test.
  if (base == "/") return inner.front() == '/';
  // With /srv/dvr and /srv/dvr1 the prefix matches, but index 8 holds '1'.
  return inner.size() > base.size() && inner.compare(0, base.size(), base) == 0 &&
         inner[base.size()] == '/';
}

}  // namespace dvr
