// The wire form of the five calls of SiteTransport over HTTP, under /site/v1, shared by the site's
// handlers (SiteApi) and the transports that ask a site over the network:
//
//   GET /site/v1/boxes?from=F&to=T&after=A&room=R     ListBoxes
//   GET /site/v1/boxes/{box}/header                   GetBoxHeader
//   GET /site/v1/boxes/{box}/blocks/{block}?room=R    GetIndexBlock
//   GET /site/v1/boxes/{box}/frames/{item}            GetFrame
//   GET /site/v1/boxes/{box}/keyframes/{item}         GetIFrame
//
// Every number is decimal and bounded (see the constants below); a request with a number that is
// missing, not a number or out of bounds is answered 400 naming it. Every other answer is 200
// with the site's result code in the X-Dvr-Result header and, when that code is 0, a binary body
// in the library's own packed layouts (little-endian, no padding):
//   listing    a uint32 count, then that many WireBox entries (32 bytes each)
//   header     the tagBOX_FILE_INDEXHDR (1080 bytes)
//   block      a uint32 count, then that many tagBOX_INDEX records (40 bytes each)
//   frame      the frame's tagBOX_INDEX record, then its payload of the record's dwDataSize bytes
// An answer with a nonzero code has an empty body.
//
// The decoders refuse an answer that does not fit its question: a status other than 200, a
// missing or malformed result, a body that is not exactly the size its counts give, a count above
// the room asked, a frame whose stated payload is not the bytes that follow its record.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/ApiMessage.h"
#include "app/SiteTransport.h"
#include "format/BoxFormat.h"
#include "outside/ZFrame.h"

namespace tool::sitewire {

static_assert(std::endian::native == std::endian::little, "the wire's records are little-endian");

// The bounds of the numbers of a request, both inclusive.
constexpr int32_t kMostListingRoom = 1024;  // boxes in one listing answer; at least 1
// Records in one block answer (a sub-block's); at least 0, for which the site answers whether
// the sub-block is empty.
constexpr int32_t kMostBlockRoom = static_cast<int32_t>(kSubBlockRecords);
constexpr int32_t kLastSubBlock = static_cast<int32_t>(kSubBlockCount) - 1;
// No box holds more records than its sub-blocks do.
constexpr uint32_t kMostItemNumber = kSubBlockRecords * kSubBlockCount;
constexpr int32_t kLeastAfterBoxId = -1;  // "after" of a first listing
// Box ids and times are 0 to INT32_MAX.

// The result code of the site's answer: at most this, and decimal.
constexpr int32_t kMostResult = 99999;

constexpr char kResultHeader[] = "X-Dvr-Result";
constexpr char kContentType[] = "application/octet-stream";

// The codes a decoder gives for an answer that does not fit: 400 (the site refused a number),
// another status (the site did not answer the call: no route, no right, a failure), and a 200
// answer whose result or body is malformed.
constexpr int32_t kRefusedRequest = 1003;
constexpr int32_t kNoAnswer = 1004;
constexpr int32_t kMalformedAnswer = 1103;

#pragma pack(push, 1)
// One box of a listing.
struct WireBox {
  int32_t boxId;
  GUID site;
  int32_t itemCount;
  int32_t firstTime;
  int32_t lastTime;
};
#pragma pack(pop)
static_assert(sizeof(WireBox) == 32);
static_assert(offsetof(WireBox, site) == 4);
static_assert(offsetof(WireBox, itemCount) == 20);
static_assert(offsetof(WireBox, firstTime) == 24);
static_assert(offsetof(WireBox, lastTime) == 28);

// The requests, with numbers inside the bounds above (the caller's duty).
ApiRequest ListRequest(int32_t fromTime, int32_t toTime, int32_t afterBoxId, int32_t room);
ApiRequest HeaderRequest(int32_t boxId);
ApiRequest BlockRequest(int32_t boxId, int32_t subBlock, int32_t room);
ApiRequest FrameRequest(int32_t boxId, uint32_t itemNumber);
ApiRequest KeyFrameRequest(int32_t boxId, uint32_t itemNumber);

// The numbers of the requests as the site reads them. Each parser fills its query, or gives the
// 400 answer naming the parameter at fault and false.
struct ListQuery {
  int32_t fromTime = 0, toTime = 0, afterBoxId = 0, room = 0;
};
struct BlockQuery {
  int32_t boxId = 0, subBlock = 0, room = 0;
};
struct ItemQuery {
  int32_t boxId = 0;
  uint32_t itemNumber = 0;
};
bool ParseList(const ApiRequest& request, ListQuery* query, ApiAnswer* refusal);
bool ParseBox(const ApiRequest& request, int32_t* boxId, ApiAnswer* refusal);
bool ParseBlock(const ApiRequest& request, BlockQuery* query, ApiAnswer* refusal);
bool ParseItem(const ApiRequest& request, ItemQuery* query, ApiAnswer* refusal);

// The decimal integer `text` when it lies in low..high: digits with an optional leading '-', no
// sign otherwise, no spaces, no leading zeros beyond a lone 0.
bool ParseBounded(const std::string& text, int64_t low, int64_t high, int64_t* value);

// The site's answers: `result` in the result header, and the body when it is 0.
ApiAnswer ResultAnswer(int32_t result);
ApiAnswer ListingAnswer(const SiteBox* boxes, int32_t count);
ApiAnswer HeaderAnswer(const tagBOX_FILE_INDEXHDR& header);
ApiAnswer BlockAnswer(const tagBOX_INDEX* records, int32_t count);
ApiAnswer FrameAnswer(const CZFrame& frame);

// The decoders. Each gives the site's result when the answer fits (the outputs set only when it
// is 0), or one of the codes above when it does not, with *fault (when not null) saying why.
int32_t DecodeListing(const ApiAnswer& answer, int32_t room, SiteBox* boxes, int32_t* count,
                      std::string* fault = nullptr);
int32_t DecodeHeader(const ApiAnswer& answer, tagBOX_FILE_INDEXHDR* header,
                     std::string* fault = nullptr);
int32_t DecodeBlock(const ApiAnswer& answer, int32_t room, tagBOX_INDEX* records, int32_t* count,
                    std::string* fault = nullptr);
int32_t DecodeFrame(const ApiAnswer& answer, std::unique_ptr<CZFrame>* frame,
                    std::string* fault = nullptr);

}  // namespace tool::sitewire
