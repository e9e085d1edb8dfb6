/*
 * Only passes env on to CRCSiteLocalSearch, whose destructor calls Destroy.
 */
#include "playback/RCCurrentScreenSearch.h"

CRCCurrentScreenSearch::CRCCurrentScreenSearch(dvr::Env* env) : CRCSiteLocalSearch(env) {}

CRCCurrentScreenSearch::~CRCCurrentScreenSearch() = default;
