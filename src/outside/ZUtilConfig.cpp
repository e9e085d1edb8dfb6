/*
 * Stores a site's id and two texts as values of one settings key per data folder, and reads single
 * values back. The forms without an Env pass Env::Default() to the forms that do the work.
 */
#include "outside/ZUtilConfig.h"

#include "format/ResultCodes.h"
#include "platform/Env.h"
#include "platform/Guid.h"
#include "platform/SettingsStore.h"

namespace {

// Writing and reading both build their key here, so they must keep sharing it. Folder "C:\ZRV"
// gives "software\tarn\sites\C:\ZRV".
std::string SiteKey(const std::string& folder) {
  return std::string(dvr::kSiteInfoKey) + "\\" + folder;
}

}  // namespace

int32_t CZUtilConfig::WriteZRVSiteInfo(const std::string& folder, const GUID* suid,
                                       const char* text1, const char* text2, const char* text3,
                                       const char* text4, const char* text5, int32_t option) {
  return WriteZRVSiteInfo(dvr::Env::Default(), folder, suid, text1, text2, text3, text4, text5,
                          option);
}

int32_t CZUtilConfig::WriteZRVSiteInfo(dvr::Env* env, const std::string& folder, const GUID* suid,
                                       const char* text1, const char* text2, const char* /*text3*/,
                                       const char* /*text4*/, const char* /*text5*/,
                                       int32_t /*option*/) {
  if (folder.empty() || suid == nullptr) return rc::kBadArgument;
  dvr::SettingsStore& store = *env->Settings();
  const std::string key = SiteKey(folder);
  bool stored =
      store.Write(HKEY_LOCAL_MACHINE, key, dvr::kSiteInfoSuidValue, dvr::GuidToText(*suid));
  // The write stands left of && so that it is attempted even when an earlier one failed. A result
  // of 1 can therefore leave some values stored.
  stored =
      store.Write(HKEY_LOCAL_MACHINE, key, dvr::kSiteInfoText1Value, text1 ? text1 : "") && stored;
  stored =
      store.Write(HKEY_LOCAL_MACHINE, key, dvr::kSiteInfoText2Value, text2 ? text2 : "") && stored;
  return stored ? rc::kOk : 1;
}

std::string CZUtilConfig::ReadZRVSiteInfo(const std::string& folder, const std::string& valueName) {
  return ReadZRVSiteInfo(dvr::Env::Default(), folder, valueName);
}

std::string CZUtilConfig::ReadZRVSiteInfo(dvr::Env* env, const std::string& folder,
                                          const std::string& valueName) {
  // An empty folder would otherwise yield a key ending in a bare separator.
  if (folder.empty()) return std::string();
  return env->Settings()->Read(HKEY_LOCAL_MACHINE, SiteKey(folder), valueName);
}
