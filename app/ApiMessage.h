// One HTTP request as the daemons' handlers see it, and their answer, apart from any server
// library: the server turns what it received into an ApiRequest and sends the ApiAnswer back, so
// that handlers and the router are tested and fuzzed without sockets. Every string here comes
// from outside and is bounded by the server before a handler sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tool {

using ApiFields = std::vector<std::pair<std::string, std::string>>;

struct ApiRequest {
  std::string method;  // "GET", "HEAD", "POST"
  std::string path;    // decoded, without the query ("/api/v1/cameras/3/snapshot")
  ApiFields query;     // decoded, in the order given
  ApiFields headers;   // names in lower case
  std::string body;
  // The values of the route pattern's {name} segments, filled in by the router.
  ApiFields pathParams;
  // The configured name of the token that was checked; empty for a route without one.
  std::string tokenName;

  // The first value of query parameter `name`; null when it is not given.
  const std::string* Param(const std::string& name) const;
  // The value of path segment {name}; null when the route has none of that name.
  const std::string* PathParam(const std::string& name) const;
  // The first value of header `name` (lower case); null when it is not given.
  const std::string* Header(const std::string& name) const;
};

// A large answer read in pieces (a clip), so that the server sends it, or the byte ranges asked
// of it, without holding it whole. Read is called from one thread at a time.
class ApiBody {
 public:
  virtual ~ApiBody() = default;
  virtual uint64_t size() const = 0;
  // Bytes [offset, offset + length) of the body (offset + length <= size()) into *out; false
  // when they cannot be read.
  virtual bool Read(uint64_t offset, size_t length, std::string* out) = 0;
};

struct ApiAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  // When set, the answer's body instead of `body`; the server answers byte ranges of it.
  std::shared_ptr<ApiBody> large;
  ApiFields headers;  // besides Content-Type and Content-Length ("Retry-After", ...)
};

// The JSON error answer {"error": message, "parameter": parameter}, the parameter left out when
// empty: 400 names the parameter at fault.
ApiAnswer ErrorAnswer(int status, const std::string& parameter, const std::string& message);

// An answer of `status` with the JSON text `json`.
ApiAnswer JsonAnswer(std::string json, int status = 200);

}  // namespace tool
