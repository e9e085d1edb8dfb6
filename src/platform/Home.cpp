#include "platform/Home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace dvr {

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The user's home folder: HOME, else the password database's entry for this user. Empty when
// neither names one; the caller then has no home to fall back on.
std::string UserHome() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return std::string();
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
      std::string user = UserHome();
      // Without any home the folder goes below the current folder rather than into a folder
      // that other users could have prepared.
      home = (user.empty() ? std::string(".") : user) + "/.local/share/dvrstore";
    }
  }
  if (create) MakeHostFolders(home);
  return home;
}

}  // namespace dvr
