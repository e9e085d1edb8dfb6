#include "platform/Home.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace dvr {

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

bool MakeHostFolders(const std::string& hostPath) {
  if (hostPath.empty()) return false;
  for (size_t i = 1; i <= hostPath.size(); ++i) {
    if (i != hostPath.size() && hostPath[i] != '/') continue;
    std::string prefix = hostPath.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder(bool create) {
  std::string home = EnvOrEmpty("DVRSTORE_HOME");
  if (home.empty()) {
    std::string xdg = EnvOrEmpty("XDG_DATA_HOME");
    if (!xdg.empty()) {
      home = xdg + "/dvrstore";
    } else {
      std::string user = EnvOrEmpty("HOME");
      home = (user.empty() ? std::string("/tmp") : user) + "/.local/share/dvrstore";
    }
  }
  if (create) MakeHostFolders(home);
  return home;
}

}  // namespace dvr
