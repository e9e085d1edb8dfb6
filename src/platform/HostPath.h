// Comparing host paths as the file system sees them.
#pragma once

#include <string>

namespace dvr {

// True when the host path `path` names the host folder `folder` or something inside it. Both
// are first resolved to their canonical form (symbolic links, "." and ".." followed); a path
// that cannot be resolved is compared as it stands. The comparison is by whole components:
// /srv/dvr1 is not inside /srv/dvr.
bool HostPathIsWithin(const std::string& folder, const std::string& path);

}  // namespace dvr
