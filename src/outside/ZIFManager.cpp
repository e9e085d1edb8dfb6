/*
 * Reads the clock, splits it into UTC fields and reassembles those as a local standard time,
 * falling back to the plain time if the split fails.
 */
#include "outside/ZIFManager.h"

#include <ctime>

#include "platform/Time.h"

int32_t CZIFManager::GetStandard_ZRV1_GMTTime() {
  CTime now = CTime::GetCurrentTime();
  struct tm utc;
  if (!now.GetGmtTm(&utc)) return static_cast<int32_t>(static_cast<uint32_t>(now.GetTime()));
  // tm counts years from 1900 and months from 0, hence the two additions.
  CTime standard(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                 utc.tm_sec, 0);
  return static_cast<int32_t>(static_cast<uint32_t>(standard.GetTime()));
}
