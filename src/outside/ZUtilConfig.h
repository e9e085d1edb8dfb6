// CZUtilConfig: the base library's site configuration. Here it keeps the two site texts of a
// data folder in the settings store, under the key "software\tarn\sites\<data folder>".
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace dvr {

class Env;

// The key under which the site texts of data folders are kept; the data folder's own path is
// appended as further levels.
constexpr char kSiteInfoKey[] = "software\\tarn\\sites";
constexpr char kSiteInfoSuidValue[] = "SUID";
constexpr char kSiteInfoText1Value[] = "Text1";
constexpr char kSiteInfoText2Value[] = "Text2";

}  // namespace dvr

class CZUtilConfig {
 public:
  CZUtilConfig() = delete;

  // Records that `folder` holds the data of the site `suid`, with its two site texts, under
  // kSiteInfoKey + "\" + folder (values SUID, Text1, Text2; a null text is stored as empty
  // text). The remaining texts and the option are accepted and not used. 0 when every value
  // was stored; 1003 for an empty folder or a null suid; 1 when the store refused a value.
  // The form without an Env keeps them in the settings store of dvr::Env::Default().
  static int32_t WriteZRVSiteInfo(const std::string& folder, const GUID* suid, const char* text1,
                                  const char* text2, const char* text3, const char* text4,
                                  const char* text5, int32_t option);
  static int32_t WriteZRVSiteInfo(dvr::Env* env, const std::string& folder, const GUID* suid,
                                  const char* text1, const char* text2, const char* text3,
                                  const char* text4, const char* text5, int32_t option);

  // The texts recorded for `folder` ("" for what was never recorded). For the application and
  // tests.
  static std::string ReadZRVSiteInfo(const std::string& folder, const std::string& valueName);
  static std::string ReadZRVSiteInfo(dvr::Env* env, const std::string& folder,
                                     const std::string& valueName);
};
