// Puts the host in a time zone for the scope of a test and measures the library's time base
// again, as a load in that zone would; the zone and the measurement come back at the end.
#pragma once

#include <time.h>

#include <memory>
#include <string>

#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace dvrtest {

class ZoneScope {
 public:
  explicit ZoneScope(const std::string& tz) : env_(std::make_unique<ScopedEnv>("TZ", tz)) {
    ::tzset();
    CZUtil::InitGMTToLocal();
  }
  ~ZoneScope() {
    env_.reset();
    ::tzset();
    CZUtil::InitGMTToLocal();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace dvrtest
