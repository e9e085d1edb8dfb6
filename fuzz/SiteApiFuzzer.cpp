// The site's /site/v1 handlers asked anything: requests with missing, malformed and out-of-bound
// numbers, and a center's transport through the wire asking any box, sub-block, room and item,
// over a site whose box 1 and Time ring come from the input; then the wire's decoders given
// arbitrary answers. Besides the sanitizers' findings, a handler's answer that is neither a 400
// naming a parameter nor one that its own decoder takes is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ReaderWorkout.h"
#include "app/ApiMessage.h"
#include "app/ApiSiteTransport.h"
#include "app/SiteApi.h"
#include "app/SiteWire.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "platform/File.h"
#include "util/ZUtil.h"

namespace {

namespace wire = tool::sitewire;

constexpr GUID kSite = {0x517EA25E, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr size_t kMaxRingBytes = 44 + 48 * 256;
constexpr size_t kMaxAnswerBytes = 64 * 1024;

[[noreturn]] void Finding(const char* what, const tool::ApiRequest& request) {
  std::fprintf(stderr, "site_api: %s for %s\n", what, request.path.c_str());
  std::abort();
}

// A parameter's text: a number near the bounds, any 64-bit number, or any short text.
std::string ConsumeText(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return std::to_string(data.ConsumeIntegralInRange<int64_t>(-3, 1100));
    case 1:
      return std::to_string(data.ConsumeIntegral<int64_t>());
    case 2:
      return std::to_string(data.ConsumeIntegralInRange<int64_t>(2147483640, 2147483660));
    default:
      return data.ConsumeRandomLengthString(24);
  }
}

// Adds parameter `name` to `fields`, unless the input leaves it out.
void ConsumeField(FuzzedDataProvider& data, const char* name, tool::ApiFields* fields) {
  if (data.ConsumeIntegralInRange(0, 15) == 0) return;
  fields->emplace_back(name, ConsumeText(data));
}

// The room a request asked for, when it is a number the site takes; else 0.
int32_t RoomOf(const tool::ApiRequest& request) {
  const std::string* room = request.Param("room");
  int64_t value = 0;
  if (room == nullptr || !wire::ParseBounded(*room, 0, wire::kMostListingRoom, &value)) return 0;
  return static_cast<int32_t>(value);
}

// The site's answer to `request` must be a refusal naming a parameter, or one that decodes.
void CheckAnswer(int kind, const tool::ApiRequest& request, const tool::ApiAnswer& answer) {
  if (answer.status == 400) {
    if (answer.body.find("\"parameter\"") == std::string::npos)
      Finding("a 400 naming no parameter", request);
    return;
  }
  if (answer.status != 200) Finding("an answer neither 200 nor 400", request);
  const int32_t room = RoomOf(request);
  std::string fault;
  switch (kind) {
    case 0: {
      std::vector<tool::SiteBox> boxes(static_cast<size_t>(std::max(room, 1)));
      int32_t count = 0;
      wire::DecodeListing(answer, room, boxes.data(), &count, &fault);
      break;
    }
    case 1: {
      tagBOX_FILE_INDEXHDR header;
      wire::DecodeHeader(answer, &header, &fault);
      break;
    }
    case 2: {
      std::vector<tagBOX_INDEX> records(static_cast<size_t>(std::max(room, 1)));
      int32_t count = 0;
      wire::DecodeBlock(answer, room, records.data(), &count, &fault);
      break;
    }
    default: {
      std::unique_ptr<CZFrame> frame;
      wire::DecodeFrame(answer, &frame, &fault);
      break;
    }
  }
  if (!fault.empty()) {
    std::fprintf(stderr, "site_api: %s\n", fault.c_str());
    Finding("an answer its own decoder refuses", request);
  }
}

// One request of the input's making to handler `kind`, its path parameters set as the router
// sets them.
void AskHandler(tool::SiteApi& api, FuzzedDataProvider& data) {
  const int kind = data.ConsumeIntegralInRange(0, 4);
  tool::ApiRequest request;
  request.method = "GET";
  request.path = "/site/v1/boxes";
  if (kind == 0) {
    for (const char* name : {"from", "to", "after", "room"})
      ConsumeField(data, name, &request.query);
  } else {
    ConsumeField(data, "box", &request.pathParams);
    if (kind == 2) {
      ConsumeField(data, "block", &request.pathParams);
      ConsumeField(data, "room", &request.query);
    } else if (kind > 2) {
      ConsumeField(data, "item", &request.pathParams);
    }
  }
  tool::ApiAnswer answer;
  switch (kind) {
    case 0:
      answer = api.Boxes(request);
      break;
    case 1:
      answer = api.Header(request);
      break;
    case 2:
      answer = api.Block(request);
      break;
    case 3:
      answer = api.Frame(request);
      break;
    default:
      answer = api.KeyFrame(request);
      break;
  }
  CheckAnswer(kind, request, answer);
}

// The handler a wire request names, as the router finds it.
tool::ApiAnswer Route(tool::SiteApi& api, tool::ApiRequest request) {
  const std::string prefix = "/site/v1/boxes";
  if (request.path == prefix) return api.Boxes(request);
  std::vector<std::string> parts;
  size_t at = prefix.size() + 1;
  while (at <= request.path.size()) {
    const size_t end = std::min(request.path.find('/', at), request.path.size());
    parts.push_back(request.path.substr(at, end - at));
    at = end + 1;
  }
  if (parts.empty()) std::abort();
  request.pathParams.emplace_back("box", parts[0]);
  if (parts.size() == 2 && parts[1] == "header") return api.Header(request);
  if (parts.size() != 3) std::abort();
  request.pathParams.emplace_back(parts[1] == "blocks" ? "block" : "item", parts[2]);
  if (parts[1] == "blocks") return api.Block(request);
  if (parts[1] == "frames") return api.Frame(request);
  return api.KeyFrame(request);
}

int32_t ConsumeBoxId(FuzzedDataProvider& data) {
  return data.ConsumeBool() ? data.ConsumeIntegralInRange<int32_t>(-1, 3)
                            : data.ConsumeIntegral<int32_t>();
}

// One call of a center's transport through the wire, with any numbers.
void AskTransport(tool::ApiSiteTransport& site, FuzzedDataProvider& data) {
  const int32_t box = ConsumeBoxId(data);
  switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0: {
      const int32_t room = data.ConsumeIntegralInRange(-1, 2100);
      std::vector<tool::SiteBox> boxes(static_cast<size_t>(std::max(room, 1)));
      int32_t count = room;
      site.ListBoxes(data.ConsumeIntegral<int32_t>(), data.ConsumeIntegral<int32_t>(),
                     data.ConsumeIntegral<int32_t>(), boxes.data(), &count);
      if (count > std::max(room, 1)) std::abort();
      break;
    }
    case 1: {
      tagBOX_FILE_INDEXHDR header;
      site.GetBoxHeader(box, &header);
      break;
    }
    case 2: {
      const int32_t room = data.ConsumeIntegralInRange(-2, 1100);
      std::vector<tagBOX_INDEX> records(static_cast<size_t>(std::max(room, 1)));
      int32_t count = room;
      const int32_t subBlock = data.ConsumeBool() ? data.ConsumeIntegralInRange(-2, 1025)
                                                  : data.ConsumeIntegral<int32_t>();
      site.GetIndexBlock(box, subBlock, records.data(), &count);
      if (count > std::max(room, 1)) std::abort();
      break;
    }
    default: {
      const uint32_t item = data.ConsumeBool() ? data.ConsumeIntegralInRange<uint32_t>(0, 3001)
                                               : data.ConsumeIntegral<uint32_t>();
      std::unique_ptr<CZFrame> frame;
      const int32_t result =
          data.ConsumeBool() ? site.GetFrame(box, item, &frame) : site.GetIFrame(box, item, &frame);
      if ((result == rc::kOk) != (frame != nullptr)) std::abort();
      break;
    }
  }
}

// An answer of the input's making to every decoder.
void DecodeArbitrary(FuzzedDataProvider& data) {
  tool::ApiAnswer answer;
  answer.status = data.ConsumeBool() ? 200 : data.ConsumeIntegralInRange(0, 600);
  const int headers = data.ConsumeIntegralInRange(0, 2);
  for (int h = 0; h < headers; ++h)
    answer.headers.emplace_back(data.ConsumeBool() ? "X-Dvr-Result" : "x-dvr-RESULT",
                                ConsumeText(data));
  const std::vector<uint8_t> body = fuzz::ConsumePart(data, kMaxAnswerBytes);
  answer.body.assign(body.begin(), body.end());
  const int32_t room = data.ConsumeIntegralInRange(-2, 1100);
  const size_t size = static_cast<size_t>(std::max(room, 1));
  std::vector<tool::SiteBox> boxes(size);
  std::vector<tagBOX_INDEX> records(size);
  int32_t count = 0;
  wire::DecodeListing(answer, room, boxes.data(), &count);
  if (count > std::max(room, 0)) std::abort();
  count = 0;
  wire::DecodeBlock(answer, room, records.data(), &count);
  if (count > std::max(room, 0)) std::abort();
  tagBOX_FILE_INDEXHDR header;
  wire::DecodeHeader(answer, &header);
  std::unique_ptr<CZFrame> frame;
  if (wire::DecodeFrame(answer, &frame) == rc::kOk &&
      (frame == nullptr || frame->GetDataSize() != frame->GetIndex()->dwDataSize))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Store& store = fuzz::Store::Get();
  store.Reset();
  FuzzedDataProvider data(bytes, size);
  const std::string folder = store.DriveFolder('C') + "/ZRV/" + CZUtil::SUIDToString(&kSite) + "/";
  fuzz::Store::WriteHost(folder + "00000001.bix", fuzz::ConsumePart(data, fuzz::kMaxIndexBytes));
  fuzz::Store::WriteHost(folder + "00000001.box", fuzz::ConsumePart(data, fuzz::kMaxDataBytes));
  fuzz::Store::WriteHost(folder + "Time.inx", fuzz::ConsumePart(data, kMaxRingBytes));

  // Gathered as a reading store gathers it: the rings opened for reading.
  tool::SiteApi api(store.env(), [](CConstitutionData* catalogue, CTotalIndexManager* indexes) {
    GUID site = kSite;
    indexes->SetIndexFileOpenMode(CFile::modeRead | CFile::shareDenyNone);
    return catalogue->GatheringInformation(&site, "", "", "", indexes, 0, nullptr, nullptr);
  });
  tool::ApiSiteTransport site(
      [&api](const tool::ApiRequest& request) { return Route(api, request); });
  for (int step = 0; step < 16 && data.remaining_bytes() > 0; ++step) {
    if (data.ConsumeBool())
      AskHandler(api, data);
    else
      AskTransport(site, data);
  }
  for (int step = 0; step < 4 && data.remaining_bytes() > 0; ++step) DecodeArbitrary(data);
  return 0;
}
