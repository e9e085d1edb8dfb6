// The part of an answer's body that a request's Range header asks for (one range of bytes: the
// <video> element of a browser asks for "bytes=a-", "bytes=a-b" or "bytes=-n" as it seeks).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tool {

struct ByteRange {
  enum class Kind {
    kWhole,          // answer the whole body (200): no range, or one the server does not take
    kPart,           // answer bytes [first, first + length) (206)
    kUnsatisfiable,  // the range lies beyond the body (416)
  };
  Kind kind = Kind::kWhole;
  uint64_t first = 0;
  uint64_t length = 0;

  // "bytes 0-99/1000" for a part; "bytes */1000" for an unsatisfiable range.
  std::string ContentRange(uint64_t size) const;
};

// The range of a body of `size` bytes that the Range header value `header` asks for. One range
// of the "bytes" unit is taken: "a-b" (b past the end is the end), "a-", and the suffix "-n" (the
// last n bytes, or all when n >= size). A first byte at or past the end, or a suffix of 0 bytes,
// is unsatisfiable. Anything else (no header, another unit, several ranges, a syntax error, a
// number beyond 64 bits) asks for the whole body, which a server may always send instead.
ByteRange AskedRange(std::string_view header, uint64_t size);

}  // namespace tool
