// Who may ask the recorder daemon what. A request carries its token as a bearer credential in its
// Authorization header; the daemon keeps only each token's SHA-256 digest, with a role. A check
// hashes the token once and compares the hash with every configured digest in constant time, so
// the time taken does not tell which digest, if any, matched.
//
// The roles' rights:
//   viewer   the recording's views: the JSON routes, snapshots and clips
//   station  the site's side of the exchange (/site/v1)
//   admin    events from outside and reload, and also everything a viewer may do (whoever
//            marks an alarm or reloads the cameras may look at what they record)
// No role reaches a route class outside its rights; in particular a station sees no views and an
// admin does not speak the exchange.
//
// The answer: allowed, with the token's configured name for the log (never the token); 401 when
// the request carries no bearer token or one whose digest is not configured; 403 when the token
// is known but its role may not use the route.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ServeConfig.h"

namespace tool {

// The classes of routes that a token's role opens. The health check needs no token and is in
// none of them.
enum class RouteClass {
  kView,   // the JSON routes, snapshots and clips
  kSite,   // the site's side of the exchange
  kAdmin,  // events from outside and reload
};

enum class TokenVerdict {
  kAllowed,
  kUnauthorized,  // 401: no bearer token, or an unknown one
  kForbidden,     // 403: a known token whose role may not use the route
};

struct TokenDecision {
  TokenVerdict verdict = TokenVerdict::kUnauthorized;
  std::string name;  // the token's configured name when it is known; empty otherwise
  // 200 when allowed, otherwise 401 or 403.
  int HttpStatus() const;
};

// The longest token taken from a header; a longer one is no token.
constexpr size_t kMostTokenBytes = 4096;

// The token of an Authorization header value `Bearer <token>`: the scheme in any case, one or more
// spaces, then a token of 1..kMostTokenBytes visible ASCII characters (no space inside);
// whitespace around the whole value is ignored. Anything else (another scheme, no token, a space
// inside the token, a token too long) is none.
std::optional<std::string_view> BearerToken(std::string_view authorization);

// Whether `role` may use the routes of `route`.
bool RoleMayUse(TokenRole role, RouteClass route);

class TokenCheck {
 public:
  // The configured tokens. A digest that is not 64 hex digits fails with a bad value naming the
  // token (ParseServeConfig never gives one).
  explicit TokenCheck(const std::vector<ServeToken>& tokens);

  // The decision on a request to a route of `route` whose Authorization header has the value
  // `authorization` (empty when the header is missing).
  TokenDecision Check(std::string_view authorization, RouteClass route) const;

 private:
  using Digest = std::array<uint8_t, 32>;
  struct Known {
    std::string name;
    Digest digest;
    TokenRole role;
  };

  // The index of the known token whose digest is `digest`, comparing with every one.
  std::optional<size_t> Match(const Digest& digest) const;

  std::vector<Known> known_;
};

}  // namespace tool
