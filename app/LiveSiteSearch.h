// The site's local search as the tool's viewers use it, beside a recorder that may be recording:
// a first-frame search lands where the recording is, also when the Time event it finds names a
// frame that no header of its box counts yet, or a box that is gone.
#pragma once

#include <cstdint>

#include "playback/RCSiteLocalSearch.h"

namespace tool {

class LiveSiteSearch : public CRCSiteLocalSearch {
 public:
  // Reads the boxes through `env` (not owned).
  explicit LiveSiteSearch(dvr::Env* env) : CRCSiteLocalSearch(env) {}

  // Whether the last first-frame search found an event of a box whose id lies above every
  // catalogued box: the recorder made that box after the catalogue was gathered, and a gathering
  // anew finds it.
  bool eventBeyondCatalogue() const { return eventBeyondCatalogue_; }

 protected:
  // The first-frame search of the site's local search, but for events it cannot land on:
  // - The event's frame lies beyond its box's record count (the recorder adds an event before the
  //   header that counts its frame): the place after the box's last counted record becomes
  //   current, so that a forward move goes on with the next box and a backward one starts with
  //   that record.
  // - The event's box is not catalogued (it is gone) or cannot be loaded (1101, 1103): the event
  //   is passed over with its box. Going forward the first record of the next box that can be
  //   loaded becomes current, going backward the place after the last record of the previous one;
  //   2404 / 2405 when there is none.
  // - The event's box id lies above every catalogued one: 2501, as for any box not catalogued,
  //   and eventBeyondCatalogue() tells why.
  // Otherwise as CRCSiteLocalSearch::_SearchFirstFrame.
  int32_t _SearchFirstFrame(int32_t flags, int32_t gmtTime) override;

 private:
  int32_t PassOverGoneBox(int32_t boxId, int forward);
  int32_t LoadBeyond(POSITION pos, int forward);
  int32_t LandOnEdge(int forward);
  int32_t RecordCount();

  bool eventBeyondCatalogue_ = false;
};

}  // namespace tool
