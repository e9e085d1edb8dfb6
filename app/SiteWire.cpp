/*
 * Builds, reads and checks the HTTP messages by which one side asks a site for boxes, headers,
 * index blocks and frames. The asking side makes an ApiRequest, the site's side parses its numbers
 * into a query and packs an ApiAnswer, and the asking side decodes that answer. Numbers of a
 * request go through ParseBounded, and so does the result header of an answer. Each decoder first
 * has ReadResult settle status and result, and looks at the body only when both are good. The
 * functions share no state, and the encoders and decoders must change together because they copy
 * structures byte for byte.
 */
#include "app/SiteWire.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

namespace tool::sitewire {
namespace {

// Kept as 64 bits, like the other bounds handed to Number, so that a text such as 2147483648 is
// compared and refused before anything is narrowed to int32.
constexpr int64_t kMostId = std::numeric_limits<int32_t>::max();
constexpr size_t kCountSize = sizeof(uint32_t);

std::string BoxPath(int32_t boxId) { return "/site/v1/boxes/" + std::to_string(boxId); }

ApiRequest Get(std::string path, ApiFields query = {}) {
  ApiRequest request;
  request.method = "GET";
  request.path = std::move(path);
  request.query = std::move(query);
  return request;
}

// One number of a request: its text is `text` (null when missing), named `name` in a refusal.
bool Number(const std::string* text, const char* name, int64_t low, int64_t high, int64_t* value,
            ApiAnswer* refusal) {
  if (text == nullptr) {
    *refusal = ErrorAnswer(400, name, std::string("missing parameter ") + name);
    return false;
  }
  // On a refusal *value stays as it was, since ParseBounded writes it only after its last check.
  if (!ParseBounded(*text, low, high, value)) {
    *refusal = ErrorAnswer(400, name,
                           std::string("parameter ") + name + " must be a whole number from " +
                               std::to_string(low) + " to " + std::to_string(high));
    return false;
  }
  return true;
}

// The cast to int32 is unchecked, so `low` and `high` must themselves lie within int32.
bool Query32(const ApiRequest& request, const char* name, int64_t low, int64_t high, int32_t* value,
             ApiAnswer* refusal) {
  int64_t number = 0;
  if (!Number(request.Param(name), name, low, high, &number, refusal)) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// Hands out the 64-bit number, as callers narrow it to different types: boxes and sub-blocks to
// int32, item numbers to uint32.
bool Path64(const ApiRequest& request, const char* name, int64_t low, int64_t high, int64_t* value,
            ApiAnswer* refusal) {
  return Number(request.PathParam(name), name, low, high, value, refusal);
}

// A body goes only with result 0, which is why the result is fixed here: ReadResult refuses a
// nonzero result that comes with a body.
ApiAnswer BinaryAnswer(std::string body) {
  ApiAnswer answer = ResultAnswer(0);
  answer.body = std::move(body);
  return answer;
}

// Copies the object's memory as it lies, so T must be a plain type without pointers or padding,
// and the width of T is the width on the wire. Callers cast a count to uint32_t for that reason.
template <typename T>
void Append(std::string* body, const T& value) {
  body->append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The caller must have checked that offset + sizeof(T) lies within the body. The copy by memcpy is
// needed because an offset may not be aligned for T.
template <typename T>
T ReadAt(const std::string& body, size_t offset) {
  T value;
  std::memcpy(&value, body.data() + offset, sizeof(T));
  return value;
}

// HTTP header names are compared without regard to case, since a client or proxy may change it.
// The casts to unsigned char matter: std::tolower is undefined for a negative char.
bool SameName(const std::string& a, const char* b) {
  const size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

int32_t Fault(int32_t code, const std::string& why, std::string* fault) {
  if (fault != nullptr) *fault = why;
  return code;
}

// The site's result of `answer` into *result: kOk when the answer has one; otherwise the code
// of the answer's fault. A nonzero result must come without a body.
int32_t ReadResult(const ApiAnswer& answer, int32_t* result, std::string* fault) {
  // The start of the body is passed on because a 400 answer names the parameter at fault there;
  // 200 characters keep the message short.
  if (answer.status == 400)
    return Fault(kRefusedRequest, "the site refused the request: " + answer.body.substr(0, 200),
                 fault);
  if (answer.status != 200)
    return Fault(kNoAnswer, "the site answered HTTP status " + std::to_string(answer.status),
                 fault);
  const std::string* text = nullptr;
  for (const auto& [name, value] : answer.headers)
    if (SameName(name, kResultHeader)) {
      // Two result headers are refused even when they agree, so that the outcome never hangs on
      // which one is read.
      if (text != nullptr) return Fault(kMalformedAnswer, "the answer has two results", fault);
      text = &value;
    }
  int64_t value = 0;
  if (text == nullptr || !ParseBounded(*text, 0, kMostResult, &value))
    return Fault(kMalformedAnswer, "the answer has no sound result", fault);
  *result = static_cast<int32_t>(value);
  // *result is already set when this check fails, so callers must test the returned code before
  // they use it.
  if (*result != 0 && !answer.body.empty())
    return Fault(kMalformedAnswer,
                 "the answer of result " + std::to_string(*result) + " has a body", fault);
  return 0;
}

// The count of a counted body of `entrySize` entries, checked against the room and the size.
int32_t ReadCount(const std::string& body, size_t entrySize, int32_t room, int32_t* count,
                  std::string* fault) {
  // The order of the checks counts: the size must cover the four count bytes before they are read,
  // and the count must fit the room before it is multiplied.
  if (body.size() < kCountSize)
    return Fault(kMalformedAnswer, "the answer's body holds no count", fault);
  const uint32_t given = ReadAt<uint32_t>(body, 0);
  // A negative room is raised to 0 before the cast; -1 would otherwise become 4294967295 and let
  // any count through.
  if (given > static_cast<uint32_t>(std::max(room, 0)))
    return Fault(kMalformedAnswer,
                 "the answer counts " + std::to_string(given) + " entries for a room of " +
                     std::to_string(room),
                 fault);
  // The size must match exactly, so trailing bytes are refused as well as missing ones. Two
  // listing entries of 32 bytes need 4 + 64 = 68 bytes.
  if (body.size() != kCountSize + entrySize * given)
    return Fault(kMalformedAnswer,
                 "the answer's body of " + std::to_string(body.size()) + " bytes does not hold " +
                     std::to_string(given) + " entries",
                 fault);
  *count = static_cast<int32_t>(given);
  return 0;
}

}  // namespace

ApiRequest ListRequest(int32_t fromTime, int32_t toTime, int32_t afterBoxId, int32_t room) {
  return Get("/site/v1/boxes", {{"from", std::to_string(fromTime)},
                                {"to", std::to_string(toTime)},
                                {"after", std::to_string(afterBoxId)},
                                {"room", std::to_string(room)}});
}

ApiRequest HeaderRequest(int32_t boxId) { return Get(BoxPath(boxId) + "/header"); }

ApiRequest BlockRequest(int32_t boxId, int32_t subBlock, int32_t room) {
  return Get(BoxPath(boxId) + "/blocks/" + std::to_string(subBlock),
             {{"room", std::to_string(room)}});
}

ApiRequest FrameRequest(int32_t boxId, uint32_t itemNumber) {
  return Get(BoxPath(boxId) + "/frames/" + std::to_string(itemNumber));
}

ApiRequest KeyFrameRequest(int32_t boxId, uint32_t itemNumber) {
  return Get(BoxPath(boxId) + "/keyframes/" + std::to_string(itemNumber));
}

bool ParseBounded(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  // Longer than any int64 is no number of ours; a bound keeps from_chars' work small.
  if (text.empty() || text.size() > 20) return false;
  // Index of the first digit: 1 after a minus sign, otherwise 0.
  const size_t digits = text[0] == '-' ? 1 : 0;
  // A lone "-" has no digits.
  if (digits == text.size()) return false;
  // Refuses "007" and "-05", while "0" passes, and so does "-0", which reads as 0.
  if (text[digits] == '0' && text.size() > digits + 1) return false;
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Twenty digits pass the length check but may not fit an int64; 99999999999999999999 ends here
  // with an out-of-range error.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

// The chain stops at the first bad number, so the refusal names that one only, and fields read
// before it are already filled. Each number is judged alone: a `from` later than `to` is not
// refused here.
bool ParseList(const ApiRequest& request, ListQuery* query, ApiAnswer* refusal) {
  return Query32(request, "from", 0, kMostId, &query->fromTime, refusal) &&
         Query32(request, "to", 0, kMostId, &query->toTime, refusal) &&
         Query32(request, "after", kLeastAfterBoxId, kMostId, &query->afterBoxId, refusal) &&
         Query32(request, "room", 1, kMostListingRoom, &query->room, refusal);
}

bool ParseBox(const ApiRequest& request, int32_t* boxId, ApiAnswer* refusal) {
  int64_t number = 0;
  if (!Path64(request, "box", 0, kMostId, &number, refusal)) return false;
  *boxId = static_cast<int32_t>(number);
  return true;
}

// Reads box, then block, then room, so a request with several bad numbers is refused for the first
// in that order.
bool ParseBlock(const ApiRequest& request, BlockQuery* query, ApiAnswer* refusal) {
  int64_t subBlock = 0;
  if (!ParseBox(request, &query->boxId, refusal) ||
      !Path64(request, "block", 0, kLastSubBlock, &subBlock, refusal))
    return false;
  query->subBlock = static_cast<int32_t>(subBlock);
  return Query32(request, "room", 0, kMostBlockRoom, &query->room, refusal);
}

// Item numbers start at 1, so 0 is refused. The upper bound is a uint32, which is why the number
// is read as 64 bits and narrowed only once it is within bounds.
bool ParseItem(const ApiRequest& request, ItemQuery* query, ApiAnswer* refusal) {
  int64_t item = 0;
  if (!ParseBox(request, &query->boxId, refusal) ||
      !Path64(request, "item", 1, kMostItemNumber, &item, refusal))
    return false;
  query->itemNumber = static_cast<uint32_t>(item);
  return true;
}

// The body stays empty, which is the whole answer for a nonzero result; BinaryAnswer adds the body
// for result 0.
ApiAnswer ResultAnswer(int32_t result) {
  ApiAnswer answer;
  answer.contentType = kContentType;
  answer.headers.emplace_back(kResultHeader, std::to_string(result));
  return answer;
}

// `count` must not be negative: the cast to size_t would turn it into an enormous reservation.
ApiAnswer ListingAnswer(const SiteBox* boxes, int32_t count) {
  std::string body;
  body.reserve(kCountSize + sizeof(WireBox) * static_cast<size_t>(count));
  Append(&body, static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const SiteBox& box = boxes[i];
    // Each box goes through the packed WireBox, so the wire does not depend on how SiteBox is laid
    // out in memory.
    Append(&body, WireBox{box.boxId, box.site, box.itemCount, box.firstTime, box.lastTime});
  }
  return BinaryAnswer(std::move(body));
}

ApiAnswer HeaderAnswer(const tagBOX_FILE_INDEXHDR& header) {
  std::string body;
  Append(&body, header);
  return BinaryAnswer(std::move(body));
}

// With count 0 the body is just the four count bytes, which ReadCount accepts as an empty block.
ApiAnswer BlockAnswer(const tagBOX_INDEX* records, int32_t count) {
  std::string body;
  body.reserve(kCountSize + sizeof(tagBOX_INDEX) * static_cast<size_t>(count));
  Append(&body, static_cast<uint32_t>(count));
  body.append(reinterpret_cast<const char*>(records), sizeof(tagBOX_INDEX) * count);
  return BinaryAnswer(std::move(body));
}

// The frame's buffer goes out whole and without a count; DecodeFrame finds the payload's length in
// the record at its start.
ApiAnswer FrameAnswer(const CZFrame& frame) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  frame.GetBuffer(&bytes, &length);
  return BinaryAnswer(std::string(reinterpret_cast<const char*>(bytes), length));
}

// `boxes` must have space for `room` entries. ReadCount refuses a larger count before the first
// entry is written.
int32_t DecodeListing(const ApiAnswer& answer, int32_t room, SiteBox* boxes, int32_t* count,
                      std::string* fault) {
  int32_t result = 0;
  int32_t read = ReadResult(answer, &result, fault);
  // A fault in reading the answer comes before the site's own result, and either one ends the call
  // with the outputs untouched.
  if (read != 0 || result != 0) return read != 0 ? read : result;
  int32_t given = 0;
  read = ReadCount(answer.body, sizeof(WireBox), room, &given, fault);
  if (read != 0) return read;
  for (int32_t i = 0; i < given; ++i) {
    const WireBox entry = ReadAt<WireBox>(answer.body, kCountSize + sizeof(WireBox) * i);
    boxes[i] = SiteBox{entry.boxId, entry.site, entry.itemCount, entry.firstTime, entry.lastTime};
  }
  *count = given;
  return 0;
}

int32_t DecodeHeader(const ApiAnswer& answer, tagBOX_FILE_INDEXHDR* header, std::string* fault) {
  int32_t result = 0;
  const int32_t read = ReadResult(answer, &result, fault);
  if (read != 0 || result != 0) return read != 0 ? read : result;
  if (answer.body.size() != sizeof(tagBOX_FILE_INDEXHDR))
    return Fault(kMalformedAnswer,
                 "a header of " + std::to_string(answer.body.size()) + " bytes, not " +
                     std::to_string(sizeof(tagBOX_FILE_INDEXHDR)),
                 fault);
  *header = ReadAt<tagBOX_FILE_INDEXHDR>(answer.body, 0);
  return 0;
}

int32_t DecodeBlock(const ApiAnswer& answer, int32_t room, tagBOX_INDEX* records, int32_t* count,
                    std::string* fault) {
  int32_t result = 0;
  int32_t read = ReadResult(answer, &result, fault);
  if (read != 0 || result != 0) return read != 0 ? read : result;
  int32_t given = 0;
  read = ReadCount(answer.body, sizeof(tagBOX_INDEX), room, &given, fault);
  if (read != 0) return read;
  // With nothing to copy, `records` is not touched, so a caller that asks with room 0 needs no
  // buffer.
  if (given > 0)
    std::memcpy(records, answer.body.data() + kCountSize, sizeof(tagBOX_INDEX) * given);
  *count = given;
  return 0;
}

int32_t DecodeFrame(const ApiAnswer& answer, std::unique_ptr<CZFrame>* frame, std::string* fault) {
  int32_t result = 0;
  const int32_t read = ReadResult(answer, &result, fault);
  if (read != 0 || result != 0) return read != 0 ? read : result;
  const std::string& body = answer.body;
  // Must come before the subtraction below, which is unsigned and would wrap to a huge payload for
  // a body shorter than the record.
  if (body.size() < sizeof(tagBOX_INDEX))
    return Fault(kMalformedAnswer, "a frame of " + std::to_string(body.size()) + " bytes", fault);
  const uint64_t payload = body.size() - sizeof(tagBOX_INDEX);
  const tagBOX_INDEX record = ReadAt<tagBOX_INDEX>(body, 0);
  // The payload must be within the frame limit and equal to what the record states: a body of 100
  // bytes after a 40-byte record has 60, so dwDataSize must be 60.
  if (payload > CZFrame::kMaxDataSize || record.dwDataSize != payload)
    return Fault(kMalformedAnswer,
                 "a frame of " + std::to_string(payload) + " payload bytes for a stated " +
                     std::to_string(record.dwDataSize),
                 fault);
  // The frame is built aside and moved out at the end, so *frame keeps its former content on a
  // failure.
  auto made = std::make_unique<CZFrame>();
  std::vector<uint8_t> bytes(body.begin(), body.end());
  if (!made->SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())))
    return Fault(kMalformedAnswer, "the frame could not be held", fault);
  *frame = std::move(made);
  return 0;
}

}  // namespace tool::sitewire
