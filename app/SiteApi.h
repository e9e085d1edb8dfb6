// The site's side of the exchange over HTTP: the handlers of the /site/v1 routes (see SiteWire.h
// for their wire form), answering from the site's remote search over a catalogue and event index
// rings of their own, gathered for reading beside the recorder that keeps writing the store in
// another thread. The recorder's own objects are never touched.
//
// The catalogue is gathered afresh for every listing (a station's round of copying begins with
// one, and the recorder may have made boxes since), and when a call names a box above every
// catalogued one (a request for such a box always costs a gathering). Calls are answered one at a
// time: the site's remote search keeps the box it loaded between requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/ApiMessage.h"
#include "app/InProcessTransport.h"
#include "app/Store.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "platform/Env.h"

namespace tool {

class ApiRouter;

// Gathers a site's catalogue and event index rings for reading into the fresh objects given;
// the library's result code, rc::kNoBox for a site that has recorded nothing yet.
using SiteGathering = std::function<int32_t(CConstitutionData*, CTotalIndexManager*)>;

// The gathering of `store` as its viewers gather it (GatherForViewing); a store without a
// recording yet has no box. The store is not owned and must outlive the gathering.
inline SiteGathering GatheringOf(Store* store) {
  return [store](CConstitutionData* catalogue, CTotalIndexManager* indexes) {
    return store->GatherForViewingResult(catalogue, indexes);
  };
}

class SiteApi {
 public:
  // Reads the boxes through `env` and gathers with `gather` (neither owned).
  SiteApi(dvr::Env* env, SiteGathering gather);
  SiteApi(const SiteApi&) = delete;
  SiteApi& operator=(const SiteApi&) = delete;

  // The handlers of the routes; each is thread-safe. A number of the request that is missing,
  // not a number or out of bounds answers 400 naming it; otherwise 200 with the site's result.
  // A site that has recorded nothing lists no box and answers 2401 about any box; a gathering
  // that fails otherwise answers its code to every call, and one that throws passes the
  // exception on (the router answers 500) and is made again at the next call.
  ApiAnswer Boxes(const ApiRequest& request);
  ApiAnswer Header(const ApiRequest& request);
  ApiAnswer Block(const ApiRequest& request);
  ApiAnswer Frame(const ApiRequest& request);
  ApiAnswer KeyFrame(const ApiRequest& request);

  // The gatherings made so far.
  int64_t gatherings() const;

 private:
  // Gathers anew; the gathering's code. Called with mutex_ held.
  int32_t Gather();
  // The site's answer of `call` about box `boxId`, gathered anew first when the box lies above
  // every catalogued one (it may have been made since). Called with mutex_ held.
  int32_t AskAboutBox(int32_t boxId, const std::function<int32_t(InProcessTransport*)>& call);
  // The answer of a frame route: the frame that `ask` gives for the request's box and item.
  using FrameCall = int32_t (InProcessTransport::*)(int32_t, uint32_t, std::unique_ptr<CZFrame>*);
  ApiAnswer FrameAnswerOf(const ApiRequest& request, FrameCall ask);

  dvr::Env* env_;
  SiteGathering gather_;
  mutable std::mutex mutex_;
  std::unique_ptr<CConstitutionData> catalogue_;
  std::unique_ptr<CTotalIndexManager> indexes_;
  std::unique_ptr<InProcessTransport> site_;
  int32_t gathered_ = -1;  // the last gathering's code; -1 before the first
  int32_t newestBox_ = 0;  // the newest catalogued box id at the last gathering
  int64_t gatherings_ = 0;
};

// Adds the five /site/v1 routes of `api` (not owned; it must outlive the router) to `router`,
// for the tokens of the station's class. The key frame route is heavy: it decodes and encodes.
void AddSiteRoutes(ApiRouter* router, SiteApi* api);

}  // namespace tool
