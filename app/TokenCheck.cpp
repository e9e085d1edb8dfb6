/*
 * A request's Authorization value passes through three steps here: the token is cut out of the
 * header, hashed, and looked up among the configured digests, and then the role found is held
 * against the route class. The first step that fails decides the answer, so an unknown token is
 * refused before any role is considered. The table of digests is filled by the constructor and
 * only read afterwards. Plain tokens are neither stored nor put in a decision.
 */
#include "app/TokenCheck.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "app/AppError.h"

namespace tool {
namespace {

constexpr std::string_view kScheme = "bearer";

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
// Accepts 0x21 to 0x7E. Bytes from 0x80 up fail whether char is signed (negative, so below 0x20)
// or unsigned (above 0x7F).
bool IsVisible(char c) { return c > 0x20 && c < 0x7F; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithScheme(std::string_view text) {
  if (text.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (Lower(text[i]) != kScheme[i]) return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 32 bytes that the 64 hex digits of `hex` spell; none when they do not.
template <typename Digest>
std::optional<Digest> DigestFromHex(const std::string& hex) {
  Digest out{};
  // The length is checked first, so the loop can index two digits per byte without running past
  // the end.
  if (hex.size() != 2 * out.size()) return std::nullopt;
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit of a pair is the high half: "a7" gives 10 << 4 | 7 = 167.
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return out;
}

// The SHA-256 of `token`; none when OpenSSL fails.
template <typename Digest>
std::optional<Digest> Sha256(std::string_view token) {
  Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(token.data(), token.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size())
    return std::nullopt;
  return out;
}

}  // namespace

int TokenDecision::HttpStatus() const {
  switch (verdict) {
    case TokenVerdict::kAllowed:
      return 200;
    case TokenVerdict::kForbidden:
      return 403;
    case TokenVerdict::kUnauthorized:
      break;
  }
  return 401;
}

std::optional<std::string_view> BearerToken(std::string_view authorization) {
  std::string_view text = TrimSpaces(authorization);
  if (!StartsWithScheme(text)) return std::nullopt;
  text.remove_prefix(kScheme.size());
  // A space must follow the scheme, so "Bearerabc" is not taken as the token "abc".
  if (text.empty() || text.front() != ' ') return std::nullopt;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty() || text.size() > kMostTokenBytes) return std::nullopt;
  for (char c : text)
    if (!IsVisible(c)) return std::nullopt;
  // The result is a view into the caller's header text, which must outlive it.
  return text;
}

bool RoleMayUse(TokenRole role, RouteClass route) {
  switch (route) {
    case RouteClass::kView:
      return role == TokenRole::kViewer || role == TokenRole::kAdmin;
    case RouteClass::kSite:
      return role == TokenRole::kStation;
    case RouteClass::kAdmin:
      return role == TokenRole::kAdmin;
  }
  // Reached only by a value outside the enumeration, which opens nothing.
  return false;
}

TokenCheck::TokenCheck(const std::vector<ServeToken>& tokens) {
  known_.reserve(tokens.size());
  for (const ServeToken& token : tokens) {
    const std::optional<Digest> digest = DigestFromHex<Digest>(token.sha256);
    if (!digest) FailValue("tokens: " + token.name + ": the digest is not 64 hex digits");
    known_.push_back({token.name, *digest, token.role});
  }
}

std::optional<size_t> TokenCheck::Match(const Digest& digest) const {
  // Every digest is compared, and the index chosen without leaving the loop early.
  size_t matched = known_.size();
  for (size_t i = 0; i < known_.size(); ++i) {
    const size_t equal = CRYPTO_memcmp(known_[i].digest.data(), digest.data(), digest.size()) == 0;
    // Arithmetic instead of a branch: with three digests and a match at index 1, matched goes 3,
    // 1, 1. Without a match it stays at the size, which means none; if two entries share a digest,
    // the later one wins.
    matched = equal * i + (1 - equal) * matched;
  }
  if (matched == known_.size()) return std::nullopt;
  return matched;
}

TokenDecision TokenCheck::Check(std::string_view authorization, RouteClass route) const {
  const std::optional<std::string_view> token = BearerToken(authorization);
  // The empty decision is the default one: unauthorized, with no name.
  if (!token) return {};
  std::optional<Digest> digest = Sha256<Digest>(*token);
  if (!digest) return {};
  const std::optional<size_t> matched = Match(*digest);
  OPENSSL_cleanse(digest->data(), digest->size());
  if (!matched) return {};
  const Known& known = known_[*matched];
  if (!RoleMayUse(known.role, route)) return {TokenVerdict::kForbidden, known.name};
  return {TokenVerdict::kAllowed, known.name};
}

}  // namespace tool
