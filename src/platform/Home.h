// The folder where dvrstore keeps its embedded default drive and settings.
#pragma once

#include <string>

namespace dvr {

// DVRSTORE_HOME, else $XDG_DATA_HOME/dvrstore, else ~/.local/share/dvrstore. The folder is made
// (with its parents) when `create` is set; the path is returned either way.
std::string HomeFolder(bool create = true);

// Makes a host folder and its missing parents with mode 0700 for new levels; true when it exists.
bool MakeHostFolders(const std::string& hostPath);

}  // namespace dvr
