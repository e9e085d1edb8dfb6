// Two stores in one process: each Env has drives and a settings database of its own, and what
// is recorded, catalogued and remembered through one is never seen through the other, nor
// through the default Env.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "box/BoxTestSupport.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "platform/Env.h"
#include "platform/Text.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

using boxtest::kSite;

std::string DataFolder() {
  return dvr::StrFormat("C:\\ZRV\\%s", CZUtil::SUIDToString(&kSite).c_str());
}

// One store: drive C: and a settings database in a folder of its own.
struct Store {
  Store() {
    dvr::EnvOptions options;
    options.drives.Set('C', dir.Sub("C"));
    options.settingsPath = dir.path() + "/settings.db";
    options.watermarkKeyPath = dir.path() + "/watermark.key";
    env = dvr::NewPosixEnv(std::move(options));
  }

  // Records boxes with these ids into the data folder, with its event index files.
  void Record(const std::vector<int32_t>& ids) {
    ASSERT_EQ(CZUtil::MakeDirectory(env.get(), DataFolder()), 1);
    ASSERT_EQ(
        CIndexManager::Create(DataFolder() + "\\", kSite, 0, 44 + 48 * 8, 44 + 48 * 4, env.get()),
        rc::kOk);
    for (int32_t id : ids) {
      boxtest::Plan plan;
      plan.boxId = id;
      const tagIDENTIFY box{id};
      boxtest::PlanWriter recorder(DataFolder() + "\\" + CZUtil::BoxIDToString(&box), plan,
                                   env.get());
      recorder.Append(3);
      recorder.WriteHeader();
      recorder.Close();
    }
  }

  std::vector<int32_t> Gather(CConstitutionData* catalogue, CTotalIndexManager* index) {
    GUID suid = kSite;
    EXPECT_EQ(catalogue->GatheringInformation(&suid, "", "", "", index,
                                              CConstitutionData::kModeRecording, nullptr, nullptr),
              rc::kOk);
    std::vector<int32_t> ids;
    uint32_t count = 0;
    catalogue->GetTotalCnt(&count);
    for (POSITION pos = 0; pos < static_cast<POSITION>(count); ++pos) {
      tagBOX_INFORMATION record;
      if (catalogue->GetPositionItem(&pos, &record) == rc::kOk) ids.push_back(record.lBoxID);
    }
    return ids;
  }

  std::string Setting(const char* name) {
    return CZUtil::GetRegValueString(env.get(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                     name);
  }

  dvrtest::TempDir dir;
  std::unique_ptr<dvr::Env> env;
};

TEST(TwoStoresTest, EachSeesOnlyItsOwnBoxesAndSettings) {
  dvrtest::TempHome defaultHome;  // the default Env: a third store that holds nothing
  Store first;
  Store second;
  ASSERT_NO_FATAL_FAILURE(first.Record({1, 2}));
  ASSERT_NO_FATAL_FAILURE(second.Record({7}));

  CConstitutionData firstCatalogue(first.env.get());
  CConstitutionData secondCatalogue(second.env.get());
  CTotalIndexManager firstIndex(first.env.get());
  CTotalIndexManager secondIndex(second.env.get());
  EXPECT_EQ(first.Gather(&firstCatalogue, &firstIndex), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(second.Gather(&secondCatalogue, &secondIndex), (std::vector<int32_t>{7}));

  POSITION pos = 1;
  ASSERT_EQ(firstCatalogue.SetCurrentWriteFilePos(&pos), rc::kOk);
  ASSERT_EQ(firstCatalogue.SaveFileList(), rc::kOk);
  EXPECT_EQ(first.Setting(dvr::kCurrentWriteBoxValue), "2");
  EXPECT_EQ(first.Setting(dvr::kUpdateBoxListValue), "NO");
  EXPECT_EQ(first.Setting(dvr::kTotalWritedBoxCountValue), "2");
  EXPECT_EQ(second.Setting(dvr::kCurrentWriteBoxValue), "");
  EXPECT_EQ(second.Setting(dvr::kUpdateBoxListValue), "YES");
  EXPECT_EQ(second.Setting(dvr::kTotalWritedBoxCountValue), "7");

  // Each store's events lie in its own index files.
  tagBOX_FRAMEID frame{};
  frame.lTime = 1000;
  EXPECT_EQ(firstIndex.AddIndex("C:\\", 2, frame, 1, 0), rc::kOk);
  tagTimeIndex found{};
  EXPECT_EQ(firstIndex.Search(1000, &found, 1, 0), rc::kOk);
  EXPECT_EQ(found.lBoxID, 2);
  EXPECT_EQ(secondIndex.Search(1000, &found, 1, 0), rc::kNotFound);

  // The default Env sees neither store.
  CConstitutionData defaultCatalogue;
  GUID suid = kSite;
  EXPECT_EQ(defaultCatalogue.GatheringInformation(
                &suid, "", "", "", nullptr, CConstitutionData::kModeRecording, nullptr, nullptr),
            rc::kNoBox);
  EXPECT_EQ(CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                      dvr::kCurrentWriteBoxValue),
            "");
}

}  // namespace
