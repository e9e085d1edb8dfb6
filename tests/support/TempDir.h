// Test helpers: a temporary folder removed at the end of the test, and a scoped environment
// variable that points the library at it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace dvrtest {

// A fresh host folder under the system's temporary folder, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "dvrstore-test-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    if (made) path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A sub-folder of this folder, made on the way.
  std::string Sub(const std::string& name) const {
    std::filesystem::create_directories(path_ + "/" + name);
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the object and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary home for the library: DVRSTORE_HOME, DVRSTORE_SETTINGS and DVRSTORE_DRIVES point
// into a fresh folder, with drive C: mapped to <home>/C unless drives are given.
class TempHome {
 public:
  explicit TempHome(const std::string& drives = "")
      : home_("DVRSTORE_HOME", dir_.path()),
        settings_("DVRSTORE_SETTINGS", dir_.path() + "/settings.db"),
        drives_("DVRSTORE_DRIVES", drives.empty() ? "C=" + dir_.Sub("C") : drives) {}

  const std::string& path() const { return dir_.path(); }
  std::string Sub(const std::string& name) const { return dir_.Sub(name); }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv settings_;
  ScopedEnv drives_;
};

}  // namespace dvrtest
