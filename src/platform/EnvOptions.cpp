// The options of an operating-system Env as the environment gives them.
#include <cstdlib>

#include "platform/Env.h"
#include "platform/Home.h"
#include "platform/SettingsStore.h"

namespace dvr {

namespace {

// Gathers an Env's drive map, settings path and watermark key path, the last from
// DVRSTORE_WATERMARK_KEY_FILE or, when that is unset or empty, from the home folder.
std::string WatermarkKeyPathFromEnvironment() {
  const char* configured = std::getenv("DVRSTORE_WATERMARK_KEY_FILE");
  if (configured && *configured) return configured;
  return HomeFolder(false) + "/watermark.key";
}

}  // namespace

// Only the drive map gets `error` and `makeHome`; its outcome is not checked here before the paths
// are filled in.
EnvOptions EnvOptions::FromEnvironment(std::string* error, bool makeHome) {
  EnvOptions options;
  options.drives = DriveMap::FromEnvironment(error, makeHome);
  options.settingsPath = SettingsStore::DefaultPath();
  options.watermarkKeyPath = WatermarkKeyPathFromEnvironment();
  return options;
}

// The caller's map replaces the environment's drives, but the key path still follows the
// environment variable.
std::unique_ptr<Env> NewPosixEnv(DriveMap map) {
  EnvOptions options;
  options.drives = std::move(map);
  options.settingsPath = SettingsStore::DefaultPath();
  options.watermarkKeyPath = WatermarkKeyPathFromEnvironment();
  // The EnvOptions argument selects the other overload, so this does not recurse.
  return NewPosixEnv(std::move(options));
}

}  // namespace dvr
