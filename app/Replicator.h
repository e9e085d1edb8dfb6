// The center's side of the exchange: fills a center folder with copies of a site's boxes, as a
// monitoring station keeps them (one box file pair per box, named by its id in eight digits,
// filled sub-block by sub-block), so that a center local search plays them back without the site.
//
// Only what a copy lacks is fetched: a box without a copy gets one from its header, a sub-block
// that is not present is fetched whole, and a frame whose payload is not stored is fetched alone.
// A second run over a site that has not changed therefore fetches nothing. A site's box that has
// grown since its copy was made (the box was being recorded) is continued: its fresh header
// extends the copy, the sub-block the copy held in part is fetched again with the payloads
// already stored kept, and only the new records' frames are fetched. The copy is made anew
// instead when the site's records of what the copy holds are not the copy's (the box was
// rewritten), so that a copy never mixes two boxes. A box that grows between its header and its
// sub-blocks within a run is normal: a fresh header is fetched and the run goes on, a few times
// at most; beyond that the copy keeps the records its header counts and a later run continues.
// A center keeps one folder per site: a folder holding a copy of another site is refused, and so
// is a file that does not read as a copy where a box of the site would go; neither is ever
// replaced.
//
// Fetched frames are stored in batches, with one sync of each of the copy's files per batch, the
// payloads durable before the records that point to them: a run killed at any point leaves a
// copy whose every stored record is sound, and a later run fetches what is missing.
//
// Every answer of the transport is checked before it is stored: a listing must fit its room and
// ascend by box id, a header must be the asked box's of the listed site with a count the copy can
// hold, a sub-block must hold exactly the records of its place in the box, and a frame must be the
// record it was asked for with a payload of its stated size. An answer that does not fit ends the
// run with a clear failure; what was stored before stays, and is sound.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/ProgressMark.h"
#include "app/SiteTransport.h"
#include "app/StopRequest.h"
#include "platform/Env.h"
#include "playback/RCCenterRemoteSearch.h"

namespace tool {

// What a run fetched from the site and stored.
struct ReplicaCounts {
  int64_t boxesListed = 0;  // the site's boxes of the span
  int64_t boxes = 0;        // box headers fetched: new copies, and copies of boxes that grew
  int64_t subBlocks = 0;    // sub-blocks of index records fetched and stored
  int64_t frames = 0;       // frames fetched and stored
  int64_t bytes = 0;        // payload bytes of those frames
};

class Replicator {
 public:
  // A listing holds at most this many boxes; a site that lists more is refused.
  static constexpr int64_t kMostBoxes = int64_t{1} << 20;
  // The boxes asked for in one listing request, unless told otherwise.
  static constexpr int32_t kListingRoom = 64;
  // The fresh headers fetched for a box that grows while it is copied, beyond the first.
  static constexpr int kMostRefreshes = 4;
  // A batch of fetched frames is stored once it holds this many frames or payload bytes.
  static constexpr size_t kBatchFrames = 1024;
  static constexpr uint64_t kBatchBytes = uint64_t{32} << 20;

  // Copies into `centerFolder` (a path the library opens through `env`; the folder must exist)
  // what `site` answers, asking for the listing `listingRoom` boxes (at least 1) at a time. The
  // Env and the transport are not owned.
  Replicator(dvr::Env* env, std::string centerFolder, SiteTransport* site,
             int32_t listingRoom = kListingRoom);

  // Copies every box of the site whose records reach into fromTime to toTime (GMT seconds, both
  // inclusive), in box id order, telling `progress` how far it is. 0; otherwise the code of the
  // refusal or of the call that failed, and failure() names the box, sub-block or item at fault.
  // 3101 when stopRequested asked to stop between two frames.
  int32_t Run(int32_t fromTime = 0, int32_t toTime = std::numeric_limits<int32_t>::max());

  // Told the records of the span's boxes copied so far during a run, when set.
  ProgressReport progress;
  // Asked between two frames during a run.
  StopPredicate stopRequested;

  const ReplicaCounts& counts() const { return counts_; }
  const std::string& failure() const { return failure_; }

 private:
  // Records `message` and gives `result` back.
  int32_t Refuse(int32_t result, const std::string& message);

  // The site's boxes of the span, checked.
  int32_t ListSpan(int32_t fromTime, int32_t toTime, std::vector<SiteBox>* boxes);
  int32_t CheckListing(const SiteBox* page, int32_t count, int32_t afterBoxId, int32_t fromTime,
                       int32_t toTime);
  // Refuses a folder that holds a copy recorded by another site than `site`.
  int32_t CheckFolderSite(const GUID& site);

  // Brings one box's copy up to the site's box.
  int32_t ReplicateBox(const SiteBox& box);
  // Makes the copy from a fetched header when there is none; continues it from a fresh header
  // when the site's box has more records than the copy, or always with `refresh`.
  int32_t EnsureCopy(const SiteBox& box, bool refresh);
  // The site's header of `box`, checked.
  int32_t FetchHeader(const SiteBox& box, tagBOX_FILE_INDEXHDR* header);
  // Makes the copy anew from `header`.
  int32_t MakeCopy(const tagBOX_FILE_INDEXHDR& header);
  // True when the copy of `boxId`, whose index file LoadInfo answered with `read`, is one whose
  // making a kill cut short: an empty index file, or an index file that reads without a frame
  // file that holds its header.
  bool IsUnfinishedCopy(int32_t boxId, int32_t read) const;
  // Extends the copy of `box`, which counts `copyCount` records, to the site's fresh header.
  int32_t GrowCopy(const SiteBox& box, int32_t copyCount);
  // Loads the copy into the center's remote search; its record count goes to *count.
  int32_t LoadCopy(int32_t boxId, int32_t* count);
  // Fills sub-block n of the loaded copy of `boxId`, which counts `count` records. When the
  // site gives more records than that and `mayRefresh`, answers kBoxGrew and stores nothing.
  int32_t ReplicateSubBlock(int32_t boxId, int32_t count, int32_t n, bool mayRefresh);
  // Fetches sub-block n of a box of `count` records; *records gets the first `expected` records
  // the site gave, checked, and *given how many it gave (more than expected when it grew).
  int32_t FetchSiteSubBlock(int32_t boxId, int32_t n, int32_t expected,
                            std::vector<tagBOX_INDEX>* records, int32_t* given);
  // Fetches sub-block n, checks it and stores it; *needed gets the records whose payload the site
  // holds.
  int32_t FetchSubBlock(int32_t boxId, int32_t count, int32_t n, bool mayRefresh,
                        std::vector<tagBOX_INDEX>* needed);
  // The records of present sub-block n of the copy that have no payload yet.
  int32_t MissingPayloads(int32_t boxId, int32_t count, int32_t n,
                          std::vector<tagBOX_INDEX>* needed);
  // Fetches the frame of `record`, checks it and adds it to the batch.
  int32_t FetchFrame(int32_t boxId, const tagBOX_INDEX& record);
  // Stores the batch of fetched frames into the loaded copy of `boxId`.
  int32_t StoreBatch(int32_t boxId);

  void ReportProgress(bool finished);

  // The base path (without extension) of the copy of `boxId`.
  std::string CopyBasePath(int32_t boxId) const;

  dvr::Env* env_;
  std::string folder_;
  SiteTransport* site_;
  int32_t listingRoom_;
  bool haveSite_ = false;  // the site of the listing's first box, once listed
  GUID listedSite_{};
  CRCCenterRemoteSearch center_;
  ReplicaCounts counts_;
  std::string failure_;
  bool reporting_ = false;  // while a run tells its progress
  uint64_t recordsTotal_ = 0;
  uint64_t recordsDone_ = 0;
  std::vector<std::unique_ptr<CZFrame>> batch_;  // fetched frames not stored yet
  uint64_t batchBytes_ = 0;
};

}  // namespace tool
