// The site configuration stand-in keeps the site texts of a data folder in the settings store.
#include <gtest/gtest.h>

#include <string>

#include "format/ResultCodes.h"
#include "outside/ZUtilConfig.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

constexpr GUID kSite = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr char kFolder[] = "C:\\ZRV\\{11223344-5566-7788-0102-030405060708}";

TEST(ZUtilConfigTest, KeepsTheSiteTextsOfEachDataFolder) {
  dvrtest::TempHome home;
  ASSERT_EQ(CZUtilConfig::WriteZRVSiteInfo(kFolder, &kSite, "north gate", "cam set 2", nullptr,
                                           nullptr, nullptr, 0),
            rc::kOk);
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(kFolder, dvr::kSiteInfoSuidValue),
            CZUtil::SUIDToString(&kSite));
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(kFolder, dvr::kSiteInfoText1Value), "north gate");
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(kFolder, dvr::kSiteInfoText2Value), "cam set 2");
  // Folder paths compare ignoring case, as the drives do.
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo("c:\\zrv\\{11223344-5566-7788-0102-030405060708}",
                                          dvr::kSiteInfoText1Value),
            "north gate");

  // A new record replaces the texts; null texts are stored as empty text.
  ASSERT_EQ(CZUtilConfig::WriteZRVSiteInfo(kFolder, &kSite, nullptr, "b", "x", "y", "z", 5),
            rc::kOk);
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(kFolder, dvr::kSiteInfoText1Value), "");
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(kFolder, dvr::kSiteInfoText2Value), "b");
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo("D:\\ZRV\\other", dvr::kSiteInfoText2Value), "");
}

TEST(ZUtilConfigTest, RefusesAMissingFolderOrSite) {
  dvrtest::TempHome home;
  EXPECT_EQ(CZUtilConfig::WriteZRVSiteInfo("", &kSite, "a", "b", nullptr, nullptr, nullptr, 0),
            rc::kBadArgument);
  EXPECT_EQ(
      CZUtilConfig::WriteZRVSiteInfo(kFolder, nullptr, "a", "b", nullptr, nullptr, nullptr, 0),
      rc::kBadArgument);
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(kFolder, dvr::kSiteInfoText1Value), "");
  // A path with an empty level cannot address a key: the store refuses it.
  EXPECT_EQ(
      CZUtilConfig::WriteZRVSiteInfo("C:\\\\x", &kSite, "a", "b", nullptr, nullptr, nullptr, 0), 1);
}

}  // namespace
