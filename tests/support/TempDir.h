// Test helpers: a temporary folder removed at the end of the test, and a scoped environment
// variable that points the library at it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/Env.h"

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
// into a fresh folder, with drive C: mapped to <home>/C unless drives are given, and the default
// Env is one made from them for the lifetime of the object.
class TempHome {
 public:
  explicit TempHome(const std::string& drives = "")
      : home_("DVRSTORE_HOME", dir_.path()),
        settings_("DVRSTORE_SETTINGS", dir_.path() + "/settings.db"),
        drives_("DVRSTORE_DRIVES", drives.empty() ? "C=" + dir_.Sub("C") : drives),
        env_(dvr::NewPosixEnv(dvr::EnvOptions::FromEnvironment())),
        previous_(dvr::Env::SetDefault(env_.get())) {}
  ~TempHome() { dvr::Env::SetDefault(previous_); }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string Sub(const std::string& name) const { return dir_.Sub(name); }
  // The Env of this home (also the default Env while the object lives).
  dvr::Env* env() const { return env_.get(); }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv settings_;
  ScopedEnv drives_;
  std::unique_ptr<dvr::Env> env_;
  dvr::Env* previous_;
};

// Makes the default Env one made from the environment as it is now, for the lifetime of the
// object (for tests that set the library's variables themselves).
class ScopedDefaultEnv {
 public:
  ScopedDefaultEnv()
      : env_(dvr::NewPosixEnv(dvr::EnvOptions::FromEnvironment())),
        previous_(dvr::Env::SetDefault(env_.get())) {}
  ~ScopedDefaultEnv() { dvr::Env::SetDefault(previous_); }
  ScopedDefaultEnv(const ScopedDefaultEnv&) = delete;
  ScopedDefaultEnv& operator=(const ScopedDefaultEnv&) = delete;

  dvr::Env* env() const { return env_.get(); }

 private:
  std::unique_ptr<dvr::Env> env_;
  dvr::Env* previous_;
};

}  // namespace dvrtest
