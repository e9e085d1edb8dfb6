// A site asked over its /site/v1 routes: every call of SiteTransport becomes a request in the
// wire form of SiteWire, handed to an exchange that answers it (the site's router called in the
// same process, or a client that sends it over a connection), and the answer is decoded and
// checked before anything of it is given back.
//
// Numbers that the wire cannot carry are answered as the site's remote search answers them: a
// null argument 1003 and a listing room below 1 1003 without asking; a sub-block outside 0 to
// 1023 1003 and an item number outside 1 to the most records a box holds 2709, once the box's
// header has been asked for (the site names the box's fault first); a negative room of records
// as a room of 0, then 1001; and a negative box id 2501 without asking (no box has one). A
// listing room above the wire's is asked in several listings; a room of records above a
// sub-block's is asked as a sub-block's room. A listing's span is carried from time 0 on: a span
// that ends before it answers no box.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ApiMessage.h"
#include "app/SiteTransport.h"

namespace tool {

// Answers one request of the wire form.
using SiteExchange = std::function<ApiAnswer(const ApiRequest&)>;

class ApiSiteTransport : public SiteTransport {
 public:
  explicit ApiSiteTransport(SiteExchange exchange);

  int32_t ListBoxes(int32_t fromTime, int32_t toTime, int32_t afterBoxId, SiteBox* boxes,
                    int32_t* count) override;
  int32_t GetBoxHeader(int32_t boxId, tagBOX_FILE_INDEXHDR* header) override;
  int32_t GetIndexBlock(int32_t boxId, int32_t subBlock, tagBOX_INDEX* records,
                        int32_t* count) override;
  int32_t GetFrame(int32_t boxId, uint32_t itemNumber, std::unique_ptr<CZFrame>* frame) override;
  int32_t GetIFrame(int32_t boxId, uint32_t itemNumber, std::unique_ptr<CZFrame>* frame) override;

  // Why the last answer that did not fit was refused; empty when none was.
  const std::string& fault() const { return fault_; }
  // The requests exchanged so far.
  int64_t requests() const { return requests_; }

 private:
  ApiAnswer Exchange(const ApiRequest& request);
  // The site's code for box `boxId` when it cannot answer about it (its header's), else
  // `otherwise`.
  int32_t BoxFaultOr(int32_t boxId, int32_t otherwise);
  // GetFrame and GetIFrame, the request made by `makeRequest`.
  int32_t AskFrame(int32_t boxId, uint32_t itemNumber, std::unique_ptr<CZFrame>* frame,
                   ApiRequest (*makeRequest)(int32_t, uint32_t));

  SiteExchange exchange_;
  std::string fault_;
  int64_t requests_ = 0;
};

}  // namespace tool
