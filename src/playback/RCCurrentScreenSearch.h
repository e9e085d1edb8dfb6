// The site local search under a second class name: the same behaviour in every respect.
#pragma once

#include "platform/Env.h"
#include "playback/RCSiteLocalSearch.h"

class CRCCurrentScreenSearch : public CRCSiteLocalSearch {
 public:
  explicit CRCCurrentScreenSearch(dvr::Env* env = nullptr);
  ~CRCCurrentScreenSearch() override;
};
