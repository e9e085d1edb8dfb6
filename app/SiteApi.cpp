#include "app/SiteApi.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/SiteWire.h"
#include "format/ResultCodes.h"

namespace tool {
namespace {

// A gathering that leaves a catalogue to answer from: a sound one, or an empty site's.
bool Answerable(int32_t gathered) { return gathered == rc::kOk || gathered == rc::kNoBox; }

}  // namespace

SiteApi::SiteApi(dvr::Env* env, SiteGathering gather) : env_(env), gather_(std::move(gather)) {}

int64_t SiteApi::gatherings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gatherings_;
}

int32_t SiteApi::Gather() {
  // The transport points into the catalogue and rings: all three are made anew together. A
  // gathering that throws leaves none, and the next call gathers again.
  site_.reset();
  gathered_ = -1;
  newestBox_ = 0;
  catalogue_ = std::make_unique<CConstitutionData>(env_);
  indexes_ = std::make_unique<CTotalIndexManager>(env_);
  ++gatherings_;
  gathered_ = gather_(catalogue_.get(), indexes_.get());
  if (gathered_ == rc::kOk && catalogue_->GetMaxBoxID(&newestBox_) != rc::kOk) newestBox_ = 0;
  site_ = std::make_unique<InProcessTransport>(env_, catalogue_.get(), indexes_.get());
  return gathered_;
}

int32_t SiteApi::AskAboutBox(int32_t boxId,
                             const std::function<int32_t(InProcessTransport*)>& call) {
  // A box above every catalogued one may have been made since the last gathering.
  const int32_t gathered = gathered_ == -1 || boxId > newestBox_ ? Gather() : gathered_;
  // A site that has recorded nothing has no such box.
  if (gathered != rc::kOk) return gathered;
  return call(site_.get());
}

ApiAnswer SiteApi::Boxes(const ApiRequest& request) {
  sitewire::ListQuery query;
  ApiAnswer refusal;
  if (!sitewire::ParseList(request, &query, &refusal)) return refusal;
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t gathered = Gather();
  if (!Answerable(gathered)) return sitewire::ResultAnswer(gathered);
  // The room is bounded by the parser: at most kMostListingRoom entries are made.
  std::vector<SiteBox> boxes(static_cast<size_t>(query.room));
  int32_t count = query.room;
  const int32_t result =
      site_->ListBoxes(query.fromTime, query.toTime, query.afterBoxId, boxes.data(), &count);
  if (result != rc::kOk) return sitewire::ResultAnswer(result);
  return sitewire::ListingAnswer(boxes.data(), count);
}

ApiAnswer SiteApi::Header(const ApiRequest& request) {
  int32_t boxId = 0;
  ApiAnswer refusal;
  if (!sitewire::ParseBox(request, &boxId, &refusal)) return refusal;
  std::lock_guard<std::mutex> lock(mutex_);
  tagBOX_FILE_INDEXHDR header{};
  const int32_t result = AskAboutBox(
      boxId, [&](InProcessTransport* site) { return site->GetBoxHeader(boxId, &header); });
  return result == rc::kOk ? sitewire::HeaderAnswer(header) : sitewire::ResultAnswer(result);
}

ApiAnswer SiteApi::Block(const ApiRequest& request) {
  sitewire::BlockQuery query;
  ApiAnswer refusal;
  if (!sitewire::ParseBlock(request, &query, &refusal)) return refusal;
  std::lock_guard<std::mutex> lock(mutex_);
  // The room is bounded by the parser: at most one sub-block of records is made (and one record
  // for a room of 0, so that the site is given somewhere to write).
  std::vector<tagBOX_INDEX> records(static_cast<size_t>(std::max(query.room, 1)));
  int32_t count = query.room;
  const int32_t result = AskAboutBox(query.boxId, [&](InProcessTransport* site) {
    count = query.room;
    return site->GetIndexBlock(query.boxId, query.subBlock, records.data(), &count);
  });
  if (result != rc::kOk) return sitewire::ResultAnswer(result);
  // The library gives no more than the room; a count beyond it would be a fault of its own.
  if (count < 0 || count > query.room) return sitewire::ResultAnswer(rc::kBadArgument);
  return sitewire::BlockAnswer(records.data(), count);
}

ApiAnswer SiteApi::Frame(const ApiRequest& request) {
  return FrameAnswerOf(request, &InProcessTransport::GetFrame);
}

ApiAnswer SiteApi::KeyFrame(const ApiRequest& request) {
  return FrameAnswerOf(request, &InProcessTransport::GetIFrame);
}

ApiAnswer SiteApi::FrameAnswerOf(const ApiRequest& request, FrameCall ask) {
  sitewire::ItemQuery query;
  ApiAnswer refusal;
  if (!sitewire::ParseItem(request, &query, &refusal)) return refusal;
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<CZFrame> frame;
  const int32_t result = AskAboutBox(query.boxId, [&](InProcessTransport* site) {
    return (site->*ask)(query.boxId, query.itemNumber, &frame);
  });
  if (result != rc::kOk || frame == nullptr)
    return sitewire::ResultAnswer(result != rc::kOk ? result : rc::kMissingRecord);
  return sitewire::FrameAnswer(*frame);
}

}  // namespace tool
