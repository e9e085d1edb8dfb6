// Gathering the catalogue over the fixed drives or one folder, its settings, and saving it as box
// list files. The drive map holds two fixed drives C: and D: and a removable E: that a drive walk
// leaves out.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "box/BoxManagerBase.h"
#include "catalogue/ConstitutionData.h"
#include "catalogue/ZRVLoader.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "outside/ZUtilConfig.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/FileException.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

// The site whose boxes, index files and data folders these tests share. The data folder's name
// comes from this id, so a box made under another id would land in a folder the walk for this site
// doesn't enter.
constexpr GUID kSite = {0x600DF00D, 0xABCD, 0x0123, {0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4}};
// Comes to 428 bytes. Both ring lengths handed to CIndexManager::Create use it, which keeps the
// index files small.
constexpr int kRingLength = 44 + 48 * 8;  // room for eight entries

// A drive walk takes boxes from this folder and no other on a drive. It has no trailing separator:
// callers add one where a file name or CIndexManager::Create needs it.
std::string DataFolder(char letter) {
  return dvr::StrFormat("%c:\\ZRV\\%s", letter, CZUtil::SUIDToString(&kSite).c_str());
}

// A value that isn't stored comes back as an empty text, so an expected "" below means that
// nothing was written.
std::string Setting(const char* name) {
  return CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name);
}
void SetSetting(const char* name, const std::string& text) {
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name, text);
}

// The fields not set here stay zero. Tests that need an unusable index file take this header and
// spoil one field, so that field alone explains the refusal.
tagBOX_FILE_INDEXHDR IndexHeader(int32_t boxId) {
  tagBOX_FILE_INDEXHDR header{};
  header.dwMagic = kBoxIndexMagic;
  header.dwVersion = kBoxVersion;
  header.guidSite = kSite;
  header.lBoxID = boxId;
  return header;
}

// A frame data file holding only its header.
std::string FrameHeaderBytes(int32_t boxId) {
  tagBOX_FILE_FRAMEHDR header{};
  header.dwMagic = kBoxFrameMagic;
  header.dwVersion = kBoxVersion;
  header.guidSite = kSite;
  header.lBoxID = boxId;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

// Makes a box of the site in `folder`, named by its id.
void MakeBox(const std::string& folder, int32_t boxId) {
  // Tests call this several times for one folder, so MakeDirectory has to answer 1 for a folder
  // that already exists. A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(CZUtil::MakeDirectory(folder), 1) << folder;
  tagBOX_FILE_INDEXHDR header = IndexHeader(boxId);
  ASSERT_EQ(CBoxManagerBase::CreateBox(folder, &header), rc::kOk) << folder << " " << boxId;
}

// The catalogue record of box `boxId` in `folder`, named by its id.
tagBOX_INFORMATION BoxRecord(const std::string& folder, int32_t boxId) {
  // The name is the id padded to eight digits, so id 9 gives "00000009", the same base name
  // CreateBox gives the files. The record alone puts nothing on disk: tests pair it with MakeBox
  // when the box must exist.
  tagBOX_INFORMATION record{};
  dvr::CopyToFixed(record.szPath, sizeof record.szPath, folder);
  std::snprintf(record.szName, sizeof record.szName, "%08d", boxId);
  record.lBoxID = boxId;
  return record;
}

// Goes to the default Env directly, so an Env wrapped around it for fault injection or counting
// doesn't see these deletions. Both files must exist, otherwise the ASSERT reports the test's own
// setup as wrong.
void DeleteBox(const std::string& folder, int32_t boxId) {
  tagIDENTIFY id{boxId};
  const std::string base = folder + "\\" + CZUtil::BoxIDToString(&id);
  ASSERT_TRUE(dvr::Env::Default()->DeleteFile(base + ".bix"));
  ASSERT_TRUE(dvr::Env::Default()->DeleteFile(base + ".box"));
}

// Writes a file byte for byte at a logical path.
void WriteBytes(const std::string& path, const std::string& bytes) {
  // The path is resolved to the host and written with a plain stream, so even contents that no box
  // writer would produce can be put in place. The folder has to exist already, because a stream
  // creates files but not folders.
  std::string host;
  ASSERT_TRUE(dvr::Env::Default()->ResolveHostPath(path, &host)) << path;
  std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
}

bool Exists(const std::string& path) {
  dvr::FindData info;
  return dvr::Env::Default()->GetFileInfo(path, &info);
}

// The catalogue's records in position order.
std::vector<tagBOX_INFORMATION> Records(CConstitutionData& catalogue) {
  // Steps through the catalogue with its position calls: the first call sets pos, GetPositionItem
  // fills the record, and GetNextItemPos moves pos on until it answers something other than kOk. A
  // catalogue that was never gathered yields an empty vector instead of an error.
  std::vector<tagBOX_INFORMATION> records;
  POSITION pos = 0;
  int32_t result = catalogue.GetFirstItemPos(&pos);
  while (result == rc::kOk) {
    tagBOX_INFORMATION record{};
    if (catalogue.GetPositionItem(&pos, &record) != rc::kOk) break;
    records.push_back(record);
    result = catalogue.GetNextItemPos(&pos);
  }
  return records;
}

std::vector<int32_t> Ids(CConstitutionData& catalogue) {
  std::vector<int32_t> ids;
  for (const tagBOX_INFORMATION& record : Records(catalogue)) ids.push_back(record.lBoxID);
  return ids;
}

// Gives the ids in the order the file holds them. A list that fails to load and a list without
// boxes both give an empty vector, so tests that must tell them apart call LoadFile themselves.
std::vector<int32_t> ListedIds(const std::string& listPath, const std::string& folder) {
  CZRVList list;
  std::vector<int32_t> ids;
  if (CZRVLoader::LoadFile(listPath, folder, &list) != rc::kOk) return ids;
  for (int32_t i = 0; i < list.GetCount(); ++i) ids.push_back(list.Get(i)->lBoxID);
  return ids;
}

// Reaches the protected parts of the catalogue.
class Catalogue : public CConstitutionData {
 public:
  using CConstitutionData::CConstitutionData;
  using CConstitutionData::GetIndexInfo;
  using CConstitutionData::InitBuffer;
  using CConstitutionData::ResizeBuffer;
  int32_t Mode() const { return m_lMode; }
  // True when another thread finds the catalogue lock taken.
  bool LockedForOthers() {
    // The question is put from a second thread because a thread that already holds the lock can't
    // learn this by trying it again. try_lock doesn't wait, so the probe returns even while the
    // caller holds the lock, and join makes the answer visible before it is read.
    bool taken = false;
    std::thread([&] {
      if (m_csLock.try_lock())
        m_csLock.unlock();
      else
        taken = true;
    }).join();
    return taken;
  }
};

// Counts the catalogue's file accesses, and those made while other threads could take its lock.
class LockWatchEnv : public dvr::EnvWrapper {
 public:
  // Forwards to the default Env, so the catalogue works on real files while it is watched. The
  // five overridden calls are the ones counted; anything else passes through unnoticed.
  LockWatchEnv() : EnvWrapper(dvr::Env::Default()) {}
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override {
    Note();
    return EnvWrapper::OpenFile(path, mode, error);
  }
  bool FindFiles(const std::string& pattern, std::vector<dvr::FindData>* out) override {
    Note();
    return EnvWrapper::FindFiles(pattern, out);
  }
  bool FindFileNames(const std::string& pattern, std::vector<dvr::FindData>* out) override {
    Note();
    return EnvWrapper::FindFileNames(pattern, out);
  }
  bool DeleteFile(const std::string& path) override {
    Note();
    return EnvWrapper::DeleteFile(path);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    Note();
    return EnvWrapper::RenameFile(from, to);
  }

  // Set after construction, since the catalogue takes this Env in its own constructor and so has
  // to be built second. Until then calls are counted but the lock isn't checked.
  Catalogue* catalogue = nullptr;
  int calls = 0;
  int unlocked = 0;

 private:
  // Runs on the thread that makes the file access, before the access is forwarded, so it sees the
  // lock as it stands at that moment.
  void Note() {
    ++calls;
    if (catalogue != nullptr && !catalogue->LockedForOthers()) ++unlocked;
  }
};

// Reads the registrations of the total index manager.
class IndexSet : public CTotalIndexManager {
 public:
  int Count(int kind) const { return m_nIndexCount[kind]; }
  // i must be below Count(kind). The kinds run from 0 to 3 and stand for the time, pre-alarm,
  // sensor and motion index files, in that order.
  std::string Path(int kind, int i) {
    std::string path;
    m_pIndexManager[kind][i]->GetIndexFileName(&path);
    return path;
  }
};

// Records the drives the gathering reports, and scribbles over the text it is handed.
struct Progress {
  std::vector<std::string> drives;
  static void Callback(char* text, void* context) {
    // The text is copied before it is overwritten. The fill covers 255 bytes, so the buffer handed
    // over must be at least that long. A gathering that read the text again after the callback
    // would find only x's and lose its drive.
    static_cast<Progress*>(context)->drives.push_back(text);
    std::memset(text, 'x', 255);
  }
};

class GatheringTest : public ::testing::Test {
 protected:
  GatheringTest()
      : drivesText_("C=" + drives_.Sub("C") + ";D=" + drives_.Sub("D") + ";E=" + drives_.Sub("E") +
                    ",removable"),
        home_(drivesText_) {}

  // Boxes and the four index files in the site's data folder of a drive.
  void MakeDrive(char letter, const std::vector<int32_t>& boxIds) {
    // The folder is made before the boxes, so a drive with an empty id list still has a data
    // folder and counts as used. Several tests call this again over files left from an earlier
    // round, so creating boxes and index files must also succeed when they already exist.
    ASSERT_EQ(CZUtil::MakeDirectory(DataFolder(letter)), 1);
    for (int32_t id : boxIds) MakeBox(DataFolder(letter), id);
    ASSERT_EQ(CIndexManager::Create(DataFolder(letter) + "\\", kSite, 0, kRingLength, kRingLength),
              rc::kOk);
  }

  // The empty folder argument is what selects the walk over the drives. Mode 1 is the default
  // here, so a plain walk also reconciles the total written box count.
  int32_t Walk(CConstitutionData& catalogue, CTotalIndexManager* indexes = nullptr,
               Progress* progress = nullptr, int32_t mode = 1) {
    GUID site = kSite;
    return catalogue.GatheringInformation(&site, "site one", "second text", "", indexes, mode,
                                          progress ? &Progress::Callback : nullptr, progress);
  }
  // A folder that isn't empty restricts the gathering to that folder. The default mode 2 leaves
  // the stored total count alone, so tests of the scan don't disturb it.
  int32_t GatherFolder(CConstitutionData& catalogue, const std::string& folder,
                       CTotalIndexManager* indexes = nullptr, int32_t mode = 2,
                       Progress* progress = nullptr) {
    GUID site = kSite;
    return catalogue.GatheringInformation(&site, "", "", folder, indexes, mode,
                                          progress ? &Progress::Callback : nullptr, progress);
  }

  // The order of these three members matters, because C++ initialises them in the order of
  // declaration: drivesText_ is built from folders in drives_, and home_ is set up from
  // drivesText_. Destruction runs the other way, so the home goes before the folders it maps.
  dvrtest::TempDir drives_;
  std::string drivesText_;
  dvrtest::TempHome home_;
};

// --- The drive walk ----------------------------------------------------------------------------

TEST_F(GatheringTest, DriveWalkCataloguesTheFixedDrivesSortedById) {
  MakeDrive('C', {3, 1, 5});
  MakeDrive('D', {4, 2});
  MakeDrive('E', {6});  // removable: left out
  IndexSet indexes;
  Progress progress;
  Catalogue catalogue;

  ASSERT_EQ(Walk(catalogue, &indexes, &progress), rc::kOk);

  std::vector<tagBOX_INFORMATION> records = Records(catalogue);
  ASSERT_EQ(Ids(catalogue), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // The ids alternate between the drives: 1, 3 and 5 lie on C:, 2 and 4 on D:. This order appears
  // only if the records of both drives are sorted together; appending D: after C: would give C, C,
  // C, D, D.
  const char* folders[] = {"C", "D", "C", "D", "C"};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].szPath, DataFolder(folders[i][0]));
    tagIDENTIFY id{records[i].lBoxID};
    EXPECT_EQ(records[i].szName, CZUtil::BoxIDToString(&id));
  }
  EXPECT_EQ(progress.drives, (std::vector<std::string>{"C:", "D:"}));
  std::string used;
  ASSERT_EQ(catalogue.GetUsedDrives(&used), rc::kOk);
  EXPECT_EQ(used, "CD");
  // The starting text shows that GetPath really writes the empty path of a drive walk and doesn't
  // just leave its argument as it was.
  std::string path = "unchanged";
  ASSERT_EQ(catalogue.GetPath(&path), rc::kOk);
  EXPECT_EQ(path, "");
  GUID suid{};
  ASSERT_EQ(catalogue.GetSUID(&suid), rc::kOk);
  EXPECT_TRUE(suid == kSite);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "YES");

  // The eight index files of C: and D:, drive by drive, in kind order.
  const char* names[] = {"Time.inx", "PreAlarm.inx", "Sensor.inx", "Motion.inx"};
  for (int kind = 0; kind < 4; ++kind) {
    ASSERT_EQ(indexes.Count(kind), 2) << kind;
    EXPECT_EQ(indexes.Path(kind, 0), DataFolder('C') + "\\" + names[kind]);
    EXPECT_EQ(indexes.Path(kind, 1), DataFolder('D') + "\\" + names[kind]);
  }

  // Each gathered data folder is recorded with the site texts.
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(DataFolder('C'), dvr::kSiteInfoText1Value), "site one");
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(DataFolder('D'), dvr::kSiteInfoText2Value),
            "second text");
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(DataFolder('D'), dvr::kSiteInfoSuidValue),
            CZUtil::SUIDToString(&kSite));
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(DataFolder('E'), dvr::kSiteInfoText1Value), "");

  // Mode 1: the count follows the highest box id.
  int32_t count = 0;
  ASSERT_EQ(catalogue.GetTotalWritedBoxCount(&count), rc::kOk);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(Setting(dvr::kTotalWritedBoxCountValue), "5");
  EXPECT_EQ(catalogue.Mode(), 1);
}

TEST_F(GatheringTest, ADriveWithoutTheDataFolderIsReportedAndSkipped) {
  MakeDrive('D', {7});
  Progress progress;
  Catalogue catalogue;
  ASSERT_EQ(Walk(catalogue, nullptr, &progress), rc::kOk);
  // The callback hears of each fixed drive before it is known whether the drive has a data folder,
  // while GetUsedDrives names only those that have one. C: therefore appears in the first and not
  // in the second.
  EXPECT_EQ(progress.drives, (std::vector<std::string>{"C:", "D:"}));
  std::string used;
  catalogue.GetUsedDrives(&used);
  EXPECT_EQ(used, "D");
  EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{7}));
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(DataFolder('C'), dvr::kSiteInfoSuidValue), "");
}

TEST_F(GatheringTest, ANewWalkStartsFromAnEmptyCatalogue) {
  MakeDrive('C', {1, 2});
  MakeDrive('D', {3});
  Catalogue catalogue;
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  DeleteBox(DataFolder('D'), 3);
  // The same object walks again. If it added to what it held, box 3 would still be there although
  // its files are gone.
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{1, 2}));
  std::string used;
  catalogue.GetUsedDrives(&used);
  EXPECT_EQ(used, "CD");  // the data folder is still there
}

TEST_F(GatheringTest, TheUpdateFlagDecidesWhetherTheBoxListsAreTrusted) {
  struct Case {
    const char* flag;  // null: the value is missing
    bool trusted;
  };
  // The flag is compared as a whole text without regard to letter case. "nO" counts as "NO", but
  // "no " with its trailing blank and "none" don't, and a missing or empty value means that the
  // folders are scanned.
  const Case cases[] = {{"NO", true},   {"No", true}, {"nO", true},     {"no ", false},
                        {"YES", false}, {"", false},  {nullptr, false}, {"none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag ? std::string("\"") + c.flag + "\"" : "(missing)");
    dvrtest::TempHome settings(drivesText_);  // the same drives, fresh settings
    // The drives keep their files from case to case, while the settings are new each time. The two
    // deletions and additions at the end of the loop bring the drives back to boxes 1, 2 and 3.
    MakeDrive('C', {1, 2});
    MakeDrive('D', {3});
    Catalogue catalogue;
    ASSERT_EQ(Walk(catalogue), rc::kOk);
    ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
    ASSERT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");

    // Gone since the save: a trusted list keeps it. Made since: its folder is scanned all the
    // same, because the list leaves it out.
    DeleteBox(DataFolder('C'), 2);
    MakeBox(DataFolder('D'), 4);
    {
      // A missing value: the walk reads a settings store that never held it.
      std::optional<dvrtest::TempHome> noSettings;
      // The second home has to be in place during the walk and the check of the flag, because the
      // walk writes "YES" to the store that is current then. It goes away at the end of the block;
      // the ids checked afterwards are held in memory.
      if (c.flag)
        SetSetting(dvr::kUpdateBoxListValue, c.flag);
      else
        noSettings.emplace(drivesText_);
      ASSERT_EQ(Walk(catalogue), rc::kOk);
      EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "YES");
    }
    // With "NO", C: comes from its list {1, 2}, so deleted box 2 stays, while the list {3} of D:
    // lacks box 4 and D: is scanned, giving 3 and 4. Otherwise both folders are scanned and box 2
    // is gone.
    EXPECT_EQ(Ids(catalogue),
              c.trusted ? (std::vector<int32_t>{1, 2, 3, 4}) : (std::vector<int32_t>{1, 3, 4}));
    DeleteBox(DataFolder('D'), 4);
    MakeBox(DataFolder('C'), 2);
  }
}

// The recorder saves, records a box, and is killed before its next save.
TEST_F(GatheringTest, ABoxRecordedAfterASaveIsCataloguedAfterACrash) {
  MakeDrive('C', {1});
  {
    Catalogue recorder;
    ASSERT_EQ(Walk(recorder), rc::kOk);
    ASSERT_EQ(recorder.SaveFileList(), rc::kOk);
    MakeBox(DataFolder('C'), 2);
    const tagBOX_INFORMATION added = BoxRecord(DataFolder('C'), 2);
    // No save follows, so Box.lst still names box 1 alone while both files of box 2 are on disk.
    ASSERT_EQ(recorder.AddBox(&added), rc::kOk);
  }
  // A separate object plays the restarted recorder. It can learn of box 2 only from the disk and
  // the settings, not from the first catalogue's memory.
  Catalogue next;
  ASSERT_EQ(Walk(next), rc::kOk);
  EXPECT_EQ(Ids(next), (std::vector<int32_t>{1, 2}));
}

// Even under "NO" a list is taken only while no whole box of its folder is missing from it. The
// saved list names boxes 1 and 2; box 2 is deleted afterwards, so a trusted list shows as 2
// staying in the catalogue.
TEST_F(GatheringTest, ATrustedListThatLeavesOutAWholeBoxSendsItsFolderToAScan) {
  const std::string folder = DataFolder('C');
  // Renames on the host, below the logical paths, and leaves the saved list as it is. Box names
  // are digits here, so only the letter case of the extension changes, and the comparison with the
  // list must not mistake the file for an unlisted box.
  auto renameToUpperCase = [&](const char* from, const char* to) {
    std::string host;
    ASSERT_TRUE(dvr::Env::Default()->ResolveHostPath(folder, &host));
    std::filesystem::rename(host + "/" + from, host + "/" + to);
  };
  // The ids tell which way the folder was read. {1, 3} means a scan, which drops deleted box 2 and
  // finds box 3; {1, 2} means the list was taken. Only an added box with both a usable index file
  // and a usable frame data header may force the scan.
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<int32_t> ids;
  } cases[] = {
      {"a whole box", [&] { MakeBox(folder, 3); }, {1, 3}},
      {"an index file alone",
       [&] {
         MakeBox(folder, 3);
         ASSERT_TRUE(dvr::Env::Default()->DeleteFile(folder + "\\00000003.box"));
       },
       {1, 2}},
      {"a box whose frame data header was never written",
       [&] {
         MakeBox(folder, 3);
         WriteBytes(folder + "\\00000003.box", std::string(32, '\0'));
       },
       {1, 2}},
      {"a listed box in another letter case",
       [&] {
         renameToUpperCase("00000001.bix", "00000001.BIX");
         renameToUpperCase("00000001.box", "00000001.BOX");
       },
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own drive, so leftovers of one change can't influence the next. The
    // lambdas use the logical folder path, which is resolved when they run and so leads to the
    // current case's drive.
    dvrtest::TempDir drive;
    dvrtest::TempHome settings("C=" + drive.Sub("C"));
    MakeDrive('C', {1, 2});
    Catalogue catalogue;
    ASSERT_EQ(Walk(catalogue), rc::kOk);
    ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
    DeleteBox(folder, 2);
    c.change();
    Catalogue next;
    ASSERT_EQ(Walk(next), rc::kOk);
    EXPECT_EQ(Ids(next), c.ids);
  }
}

// A saved list in box id order whose names lie in another order (boxes renumbered) is matched
// name by name all the same: trusted while it names every whole box (its own ids stay), scanned
// (the ids of the headers) once a whole box is left out.
TEST_F(GatheringTest, ATrustedListIsMatchedByNameWhateverOrderItsNamesLieIn) {
  const std::string folder = DataFolder('C');
  for (bool boxAdded : {false, true}) {
    SCOPED_TRACE(boxAdded ? "a whole box added" : "no box added");
    dvrtest::TempDir drive;
    dvrtest::TempHome settings("C=" + drive.Sub("C"));
    MakeDrive('C', {1, 2, 3});
    Catalogue catalogue;
    ASSERT_EQ(Walk(catalogue), rc::kOk);
    // After the two changes the list order is 0, 2, 9, whose names are 00000003, 00000002 and
    // 00000001, exactly backwards. A comparison that stepped through sorted file names and list
    // entries side by side would wrongly miss listed boxes.
    ASSERT_EQ(catalogue.ChangeBoxID(1, 9), rc::kOk);
    ASSERT_EQ(catalogue.ChangeBoxID(3, 0), rc::kOk);
    ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
    if (boxAdded) MakeBox(folder, 4);
    Catalogue next;
    ASSERT_EQ(Walk(next), rc::kOk);
    // The changed ids live in the catalogue and its list, while the box files keep their headers.
    // Taking the list therefore gives 0, 2 and 9, and a scan gives back 1, 2 and 3 together with
    // the new box 4.
    EXPECT_EQ(Ids(next),
              boxAdded ? (std::vector<int32_t>{1, 2, 3, 4}) : (std::vector<int32_t>{0, 2, 9}));
  }
}

TEST_F(GatheringTest, AnUnusableBoxListSendsTheFolderToAScan) {
  // Builds the list header byte for byte, so a case can claim a count that its records don't bear
  // out. The record helper below goes with it, and the two are simply joined.
  auto header = [](uint32_t magic, uint32_t version, uint32_t count) {
    dvr::BoxListHeader h{magic, version, count, 0, 0};
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
  };
  auto record = [](int32_t id, const char* name) {
    dvr::BoxListRecord r{};
    r.lBoxID = id;
    std::snprintf(r.szName, sizeof r.szName, "%s", name);
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
  };
  // The records name boxes 8 and 9, which aren't on the drive, so any entry taken from a list
  // would show in the result. One bad record condemns the whole list: in the case with the
  // separator, valid box 9 comes first and still must not appear. The huge count is backed by a
  // single record, so it can't be believed without looking at the file.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"short header", std::string(12, '\0')},
      {"wrong magic", header(0x84372011, 0x1000, 1) + record(9, "00000009")},
      {"wrong version", header(dvr::kBoxListMagic, 0x1001, 1) + record(9, "00000009")},
      {"no box", header(dvr::kBoxListMagic, dvr::kBoxListVersion, 0)},
      {"short record", header(dvr::kBoxListMagic, dvr::kBoxListVersion, 2) + record(9, "00000009") +
                           std::string(30, '\0')},
      {"huge count",
       header(dvr::kBoxListMagic, dvr::kBoxListVersion, 0xFFFFFFFF) + record(9, "00000009")},
      // A name that reaches out of the folder would let RemoveItem delete files elsewhere.
      {"name with a separator", header(dvr::kBoxListMagic, dvr::kBoxListVersion, 2) +
                                    record(9, "00000009") + record(8, "..\\..\\victim")},
      {"name with a slash",
       header(dvr::kBoxListMagic, dvr::kBoxListVersion, 1) + record(8, "../victim")},
  };
  MakeDrive('C', {1, 2});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(DataFolder('C') + "\\Box.lst", c.bytes);
    // Needed in every round, because each walk sets the flag to "YES" and the next list would then
    // be ignored without being examined.
    SetSetting(dvr::kUpdateBoxListValue, "NO");
    Catalogue catalogue;
    ASSERT_EQ(Walk(catalogue), rc::kOk);
    EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{1, 2}));
  }
}

// A gathering lists each folder a fixed number of times and opens each box's two files once,
// however many boxes it holds.
TEST_F(GatheringTest, ListingsPerGatheringDoNotGrowWithTheBoxCount) {
  struct Cost {
    int64_t listings;
    int64_t opens;
  };
  auto costOf = [&](int boxes, bool trusted) {
    // Fresh settings for each measurement: a "NO" left by an earlier one would turn a run meant as
    // a scan into one that takes the list.
    dvrtest::TempHome home(drivesText_);
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= boxes; ++id) ids.push_back(id);
    MakeDrive('C', ids);
    // No fault is injected here; the Env serves only for its counters of listings and opens.
    dvr::FaultInjectionEnv env;
    Catalogue catalogue(&env);
    // The flag reaches "NO" only through a save, so a run with lists needs one walk and one save
    // first. Their cost is dropped by the reset that follows.
    if (trusted) {
      EXPECT_EQ(Walk(catalogue), rc::kOk);
      EXPECT_EQ(catalogue.SaveFileList(), rc::kOk);
    }
    env.ResetCounters();
    EXPECT_EQ(Walk(catalogue), rc::kOk);
    uint32_t count = 0;
    catalogue.GetTotalCnt(&count);
    EXPECT_EQ(count, static_cast<uint32_t>(boxes));
    const Cost cost{env.counters().listings, env.counters().opens};
    // The measurements share one drive, so the boxes must go or the next run would find more than
    // it made.
    for (int32_t id : ids) DeleteBox(DataFolder('C'), id);
    return cost;
  };
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted lists" : "scan");
    const Cost few = costOf(5, trusted);
    const Cost many = costOf(60, trusted);
    // Going from 5 to 60 boxes adds 55. A scan may then make 110 more opens, two for each added
    // box, but not one more listing; looking up each frame data file with a listing of its own
    // would fail here.
    EXPECT_EQ(many.listings, few.listings);
    if (trusted)
      EXPECT_EQ(many.opens, few.opens);  // the list file and the index files, never the boxes
    else
      EXPECT_EQ(many.opens - few.opens, 2 * (60 - 5));  // each box's .bix and .box header
  }
}

TEST_F(GatheringTest, AWalkThatFindsNoBoxAnswers2401AndKeepsTheCount) {
  MakeDrive('C', {});
  SetSetting(dvr::kTotalWritedBoxCountValue, "42");
  Catalogue catalogue;
  // This result doesn't mean that the walk failed. The catalogue has a list afterwards,
  // GetTotalCnt answers kOk with 0, and C: counts as used because its data folder exists.
  EXPECT_EQ(Walk(catalogue), rc::kNoBox);
  uint32_t count = 99;
  ASSERT_EQ(catalogue.GetTotalCnt(&count), rc::kOk);
  EXPECT_EQ(count, 0u);
  int32_t total = -1;
  catalogue.GetTotalWritedBoxCount(&total);
  // The count in memory drops to 0 while the stored one stays at "42", so a walk that happens to
  // find no box can't wipe out the stored value.
  EXPECT_EQ(total, 0);
  EXPECT_EQ(Setting(dvr::kTotalWritedBoxCountValue), "42");
  std::string used;
  catalogue.GetUsedDrives(&used);
  EXPECT_EQ(used, "C");
}

TEST_F(GatheringTest, ANullSiteIsRefusedWithoutTouchingTheCatalogue) {
  MakeDrive('C', {1});
  Catalogue catalogue;
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  // The argument is checked before the old contents are cleared, so the earlier gathering
  // survives. A folder that can't be gathered behaves differently and leaves the catalogue empty.
  EXPECT_EQ(catalogue.GatheringInformation(nullptr, "", "", "", nullptr, 1, nullptr, nullptr),
            rc::kBadArgument);
  EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{1}));
}

// --- The total written box count -----------------------------------------------------------------

TEST_F(GatheringTest, Mode1ReconcilesTheTotalWrittenBoxCount) {
  struct Case {
    const char* stored;  // null: missing
    std::vector<int32_t> ids;
    int32_t mode;
    int32_t count;
    const char* storedAfter;
  };
  // In mode 1 the larger of the stored count and the highest id wins: 100 with id 120 gives 120,
  // and 150 with id 120 stays 150. Text that isn't a number weighs nothing, so "abc" with id 4
  // gives 4. A highest id of 0 brings both counts to 0, and with -3 alone and no stored value
  // nothing is written. In modes 2 and 0 the count in memory is 0 and the setting stays as it was.
  const Case cases[] = {
      {"100", {120, 7}, 1, 120, "120"}, {"150", {120}, 1, 150, "150"}, {"5", {0}, 1, 0, "0"},
      {nullptr, {-3}, 1, 0, ""},        {"9", {-3, 0}, 1, 0, "0"},     {"abc", {4}, 1, 4, "4"},
      {"100", {120}, 2, 0, "100"},      {nullptr, {120}, 0, 0, ""},
  };
  int folderNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "stored " << (c.stored ? c.stored : "(missing)") << " mode " << c.mode);
    dvrtest::TempHome settings(drivesText_);
    if (c.stored) SetSetting(dvr::kTotalWritedBoxCountValue, c.stored);
    // All cases use the same drive C:, so each needs a folder of its own; boxes left from an
    // earlier case would otherwise raise the highest id.
    const std::string folder = dvr::StrFormat("C:\\count%d", folderNumber++);
    for (int32_t id : c.ids) MakeBox(folder, id);
    Catalogue catalogue;
    ASSERT_EQ(GatherFolder(catalogue, folder, nullptr, c.mode), rc::kOk);
    int32_t count = -1;
    ASSERT_EQ(catalogue.GetTotalWritedBoxCount(&count), rc::kOk);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(Setting(dvr::kTotalWritedBoxCountValue), c.storedAfter);
  }
}

TEST_F(GatheringTest, SetTotalWritedBoxCountStoresTheCount) {
  Catalogue catalogue;
  // Works on a catalogue that was never gathered, since the count is kept apart from the list of
  // boxes.
  ASSERT_EQ(catalogue.SetTotalWritedBoxCount(77), rc::kOk);
  int32_t count = 0;
  ASSERT_EQ(catalogue.GetTotalWritedBoxCount(&count), rc::kOk);
  EXPECT_EQ(count, 77);
  EXPECT_EQ(Setting(dvr::kTotalWritedBoxCountValue), "77");
  EXPECT_EQ(catalogue.GetTotalWritedBoxCount(nullptr), rc::kBadArgument);
  EXPECT_EQ(catalogue.GetDiff("anything"), rc::kReserved);
}

// --- Gathering one folder ------------------------------------------------------------------------

TEST_F(GatheringTest, AFolderIsScannedForBoxesWithAReadableIndexFile) {
  const std::string folder = "C:\\backup";
  MakeBox(folder, 8);
  MakeBox(folder, 3);
  MakeBox(folder, 5);
  ASSERT_TRUE(dvr::Env::Default()->DeleteFile(folder + "\\00000005.bix"));  // .box alone
  MakeBox(folder, 6);
  tagBOX_FILE_INDEXHDR foreign = IndexHeader(6);
  // The file has its full length, so the magic alone keeps box 6 out. The next one, box 4, is
  // refused for its length instead.
  foreign.dwMagic = 0x12345678;
  WriteBytes(folder + "\\00000006.bix",
             std::string(reinterpret_cast<const char*>(&foreign), sizeof foreign));
  MakeBox(folder, 4);
  WriteBytes(folder + "\\00000004.bix", std::string(100, '\0'));  // short header
  WriteBytes(folder + "\\stray.bix", std::string(10, '\0'));
  WriteBytes(folder + "\\notes.txt", "not a box");
  // A box whose header names another id is catalogued under the header's id.
  tagBOX_FILE_INDEXHDR renamed = IndexHeader(77);
  WriteBytes(folder + "\\custom.bix",
             std::string(reinterpret_cast<const char*>(&renamed), sizeof renamed));
  WriteBytes(folder + "\\custom.box", FrameHeaderBytes(77));

  IndexSet indexes;
  Progress progress;
  Catalogue catalogue;
  // Of everything prepared here, boxes 3 and 8 and the custom pair are left: each has a whole
  // index header and a matching frame data file. The others fail on a missing, foreign or short
  // index file, or aren't index files at all.
  ASSERT_EQ(GatherFolder(catalogue, folder, &indexes, 2, &progress), rc::kOk);
  std::vector<tagBOX_INFORMATION> records = Records(catalogue);
  ASSERT_EQ(Ids(catalogue), (std::vector<int32_t>{3, 8, 77}));
  // The name is taken from the file and the id from the header. The name must follow the file,
  // because it is what leads back to the box's files later.
  EXPECT_STREQ(records[2].szName, "custom");
  EXPECT_EQ(records[0].szPath, folder);
  // The callback reports drives, so gathering a single folder leaves it uncalled even when one is
  // passed.
  EXPECT_TRUE(progress.drives.empty());
  std::string path;
  catalogue.GetPath(&path);
  EXPECT_EQ(path, folder);
  // The folder holds no index files: the manager registers none.
  for (int kind = 0; kind < 4; ++kind) EXPECT_EQ(indexes.Count(kind), 0);
  int32_t count = -1;
  catalogue.GetTotalWritedBoxCount(&count);
  EXPECT_EQ(count, 0);
}

// A Linux file name may hold "\\", which the platform reads as a separator: such a box name
// would make RemoveItem delete another site's box, or one outside the drive.
TEST_F(GatheringTest, TheScanPassesOverBoxNamesThatAreNotPlainFileNames) {
  constexpr GUID kOtherSite = {0x0DDBA11, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};
  const std::string otherSiteFolder =
      dvr::StrFormat("C:\\ZRV\\%s", CZUtil::SUIDToString(&kOtherSite).c_str());
  // Lies beside the drive folders in the temporary directory but isn't in the drive map, so the
  // only way to it from C: is the link made below.
  const std::string outside = drives_.Sub("outside");  // on no drive
  MakeDrive('C', {1});
  MakeBox(otherSiteFolder, 5);
  MakeBox(outside, 6);
  std::string host;
  ASSERT_TRUE(dvr::Env::Default()->ResolveHostPath(DataFolder('C'), &host));
  // The link makes the second name dangerous: read as a path, "lnk\00000006" leads through it to
  // the real box 6 outside the drive.
  std::filesystem::create_directory_symlink(outside, host + "/lnk");

  // The first name climbs out of the data folder into the other site's, and the second goes
  // through the link. The empty name and the dots aren't base names of a box, and the last two
  // hold wildcards, which a file search could match against other boxes.
  const std::string names[] = {"..\\" + CZUtil::SUIDToString(&kOtherSite) + "\\00000005",
                               "lnk\\00000006",
                               "",
                               ".",
                               "..",
                               "0000000?",
                               "*"};
  // Each odd name gets its own id from 100 upwards, so an accepted one would show up in the list
  // of ids.
  int32_t id = 100;
  for (const std::string& name : names) {
    // Whole headers: only the name keeps the box out.
    tagBOX_FILE_INDEXHDR header = IndexHeader(id);
    // Written on the host directly, where the backslash is an ordinary character of the file name.
    // Through the Env it would be taken as a separator and a different file would be written.
    std::ofstream(host + "/" + name + ".bix", std::ios::binary)
        .write(reinterpret_cast<const char*>(&header), sizeof header);
    std::ofstream(host + "/" + name + ".box", std::ios::binary) << FrameHeaderBytes(id);
    ++id;
  }

  Catalogue catalogue;
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{1}));
  POSITION pos = 0;
  // Position 0 is used again and again, since the rest move up after a removal. The loop ends when
  // nothing is left, and only then is it worth checking that the foreign boxes still exist.
  while (catalogue.RemoveItem(&pos, 0) == rc::kOk) {
  }
  for (const std::string& path :
       {otherSiteFolder + "\\00000005.bix", otherSiteFolder + "\\00000005.box",
        outside + "/00000006.bix", outside + "/00000006.box"})
    EXPECT_TRUE(Exists(path)) << path;
}

// A crash or a full disk while a box is created leaves an index file without a usable frame
// data file; no reader can open such a box.
TEST_F(GatheringTest, TheScanPassesOverBoxesWithoutAWholeFrameDataHeader) {
  const std::string folder = "C:\\half";
  // Overwrites the magic at the start of a valid header and then cuts or pads it to the given
  // length. 32 bytes is the whole header, so 31 leaves it one byte short.
  auto frameHeader = [](uint32_t magic, size_t length) {
    std::string bytes = FrameHeaderBytes(0);
    std::memcpy(bytes.data(), &magic, sizeof magic);
    bytes.resize(length, '\0');
    return bytes;
  };
  const struct {
    int32_t id;
    std::optional<std::string> frameFile;  // none: missing
  } cases[] = {
      {2, std::nullopt},                                  // never created
      {3, std::string()},                                 // created, nothing written
      {4, frameHeader(kBoxFrameMagic, 31)},               // header cut short
      {5, std::string(1000, '\0')},                       // planned length, no header yet
      {6, frameHeader(kBoxIndexMagic, 32)},               // another file's magic
      {7, frameHeader(kBoxFrameMagic, 32)},               // whole: catalogued
      {8, frameHeader(kBoxFrameMagic, 32) + "payloads"},  // whole: catalogued
  };
  for (const auto& c : cases) {
    // The box is made whole first and its frame data file then replaced, so its index file is good
    // in every case and only the frame data decides. The id in the frame header is 0 throughout,
    // and boxes 7 and 8 are catalogued even so.
    MakeBox(folder, c.id);
    const std::string path = dvr::StrFormat("%s\\%08d.box", folder.c_str(), c.id);
    ASSERT_TRUE(dvr::Env::Default()->DeleteFile(path));
    if (c.frameFile) WriteBytes(path, *c.frameFile);
  }
  MakeBox(folder, 9);  // a frame data file that is a folder
  ASSERT_TRUE(dvr::Env::Default()->DeleteFile(folder + "\\00000009.box"));
  // The name turns up in a listing like that of a file, but no header can be read from a folder,
  // so box 9 has to be passed over without an error.
  ASSERT_TRUE(dvr::Env::Default()->CreateDirectory(folder + "\\00000009.box"));

  Catalogue catalogue;
  ASSERT_EQ(GatherFolder(catalogue, folder), rc::kOk);
  EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{7, 8}));
}

TEST_F(GatheringTest, AFolderNeverTrustsItsBoxListNorTouchesTheFlag) {
  const std::string folder = "C:\\backup";
  MakeBox(folder, 1);
  CZRVList listed;
  listed.Create(2);
  tagBOX_INFORMATION ghost{};
  // Box 99 is in the list and nowhere on disk. With a well-formed list and the flag at "NO", its
  // absence from the result shows that a folder gathering doesn't take the list.
  ghost.lBoxID = 99;
  std::snprintf(ghost.szName, sizeof ghost.szName, "00000099");
  listed.Add(&ghost);
  ASSERT_EQ(CZRVLoader::SaveFile(folder + "\\Box.lst", &listed), rc::kOk);
  SetSetting(dvr::kUpdateBoxListValue, "NO");
  ASSERT_EQ(CIndexManager::Create(folder + "\\", kSite, 0, kRingLength, kRingLength), rc::kOk);

  IndexSet indexes;
  Catalogue catalogue;
  ASSERT_EQ(GatherFolder(catalogue, folder, &indexes), rc::kOk);
  EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{1}));
  // A drive walk would have set the flag to "YES". A folder gathering leaves it, so looking at a
  // backup folder doesn't make the lists on the drives outdated.
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");
  // The index files lie in the gathered folder itself, so each kind is registered once. The site
  // information, by contrast, is recorded only by a drive walk.
  for (int kind = 0; kind < 4; ++kind) EXPECT_EQ(indexes.Count(kind), 1);
  EXPECT_EQ(CZUtilConfig::ReadZRVSiteInfo(folder, dvr::kSiteInfoSuidValue), "");
}

TEST_F(GatheringTest, AFolderThatCannotBeGatheredLeavesTheCatalogueEmpty) {
  const std::string longFolder = "C:\\" + std::string(130, 'a');
  MakeBox(longFolder, 1);
  MakeBox("C:\\present", 1);
  WriteBytes("C:\\plain", "a file, not a folder");
  const struct {
    std::string folder;
    int32_t result;
  } cases[] = {
      {"C:\\missing", rc::kNotDirectory},
      {"C:\\plain", rc::kNotDirectory},
      {"Q:\\unmapped", rc::kNotDirectory},
      {longFolder, rc::kBadArgument},  // a record cannot hold the path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Catalogue catalogue;
    // The catalogue is filled first, so that the checks below prove it was emptied and not merely
    // never filled.
    ASSERT_EQ(GatherFolder(catalogue, "C:\\present"), rc::kOk);
    EXPECT_EQ(GatherFolder(catalogue, c.folder, nullptr, 1), c.result);
    POSITION pos = 0;
    // kNotReady means that there is no list at all, unlike a walk without boxes, which leaves an
    // empty list. The mode is back at 0 although 1 was asked for, yet the path still names the
    // folder that failed.
    EXPECT_EQ(catalogue.GetFirstItemPos(&pos), rc::kNotReady);
    EXPECT_EQ(catalogue.Mode(), 0);
    std::string path;
    catalogue.GetPath(&path);
    EXPECT_EQ(path, c.folder);
  }
}

TEST_F(GatheringTest, AReadErrorPassesThroughAndLeavesTheCatalogueEmptyAndUnlocked) {
  MakeDrive('C', {1, 2});
  dvr::FaultInjectionEnv env;
  Catalogue catalogue(&env);
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  // The first walk left the flag at "YES", so the second one has to read the box headers and meets
  // the failing reads there.
  env.FailReads(true);
  EXPECT_THROW(Walk(catalogue), CFileException);
  env.FailReads(false);
  int32_t fromOtherThread = 0;
  // Asked from another thread on purpose. If the exception had left the lock taken, this call
  // would wait for ever, while a call from the thread that owned the lock might get through and
  // hide it.
  std::thread([&] {
    uint32_t count = 0;
    fromOtherThread = catalogue.GetTotalCnt(&count);
  }).join();
  EXPECT_EQ(fromOtherThread, rc::kNotReady);
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{1, 2}));
}

TEST_F(GatheringTest, DiskAccessAndTheCallbackRunUnderTheCatalogueLock) {
  MakeDrive('C', {1, 2});
  MakeDrive('D', {3});
  LockWatchEnv env;
  Catalogue catalogue(&env);
  env.catalogue = &catalogue;
  struct Watch {
    Catalogue* catalogue;
    int calls = 0;
    int unlocked = 0;
  } watch{&catalogue};
  // The callback runs with the catalogue lock held, as the count of unlocked calls checks. A
  // callback must therefore not wait for another thread that needs the catalogue, or both would
  // stand still.
  auto callback = [](char*, void* context) {
    Watch* w = static_cast<Watch*>(context);
    ++w->calls;
    if (!w->catalogue->LockedForOthers()) ++w->unlocked;
  };
  GUID site = kSite;
  // A scan, a save, a walk that trusts the saved lists, and a removal.
  ASSERT_EQ(catalogue.GatheringInformation(&site, "", "", "", nullptr, 1, callback, &watch),
            rc::kOk);
  // Sets the flag to "NO", so that the second gathering goes through the code that loads the lists
  // and compares them with the folders.
  ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
  ASSERT_EQ(catalogue.GatheringInformation(&site, "", "", "", nullptr, 1, callback, &watch),
            rc::kOk);
  POSITION pos = 0;
  ASSERT_EQ(catalogue.RemoveItem(&pos, 0), rc::kOk);
  EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{2, 3}));
  // Two walks over two fixed drives make four calls.
  EXPECT_EQ(watch.calls, 4);
  EXPECT_EQ(watch.unlocked, 0);
  // Guards the next check, which would also hold if the catalogue had never used the watched Env.
  EXPECT_GT(env.calls, 0);
  EXPECT_EQ(env.unlocked, 0);
  EXPECT_FALSE(catalogue.LockedForOthers());
}

// --- Saving the box lists ------------------------------------------------------------------------

TEST_F(GatheringTest, SaveFileListWritesOneListPerDataFolder) {
  MakeDrive('C', {1, 3, 5});
  MakeDrive('D', {2, 4});
  Catalogue catalogue;
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");
  EXPECT_EQ(ListedIds(DataFolder('C') + "\\Box.lst", DataFolder('C')),
            (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(ListedIds(DataFolder('D') + "\\Box.lst", DataFolder('D')),
            (std::vector<int32_t>{2, 4}));

  // The next walk reads the lists: every record keeps its own folder.
  Catalogue next;
  ASSERT_EQ(Walk(next), rc::kOk);
  std::vector<tagBOX_INFORMATION> records = Records(next);
  ASSERT_EQ(records.size(), 5u);
  // Position 1 holds box 2, which lies on D:. The lists are saved folder by folder and sorted
  // together again on loading, so a record given the wrong folder would show here.
  EXPECT_EQ(records[1].szPath, DataFolder('D'));
  EXPECT_STREQ(records[1].szName, "00000002");
  // The walk turns the flag back, so one save vouches for the lists during one walk only; after
  // that they count as outdated until the next save.
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "YES");
}

TEST_F(GatheringTest, AFolderThatLostAllItsBoxesGetsAnEmptyList) {
  MakeDrive('C', {1});
  MakeDrive('D', {2, 3});
  Catalogue catalogue;
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
  // The recorder removes every box of D: and saves again.
  for (int i = 0; i < 2; ++i) {
    // The records are box 1 on C: and boxes 2 and 3 on D:. Removing position 1 moves box 3 there,
    // so the same position is used twice, and pos is set anew each time instead of relying on what
    // the call left in it.
    POSITION pos = 1;
    ASSERT_EQ(catalogue.RemoveItem(&pos, 0), rc::kOk);
  }
  // No record names D: any more, yet its list must be rewritten. The old list with boxes 2 and 3
  // would otherwise stay beside a flag of "NO".
  ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
  CZRVList list;
  EXPECT_EQ(CZRVLoader::LoadFile(DataFolder('D') + "\\Box.lst", DataFolder('D'), &list),
            rc::kNoBox);
  Catalogue next;
  ASSERT_EQ(Walk(next), rc::kOk);
  EXPECT_EQ(Ids(next), (std::vector<int32_t>{1}));
}

TEST_F(GatheringTest, AListThatCannotBeWrittenLeavesTheListsUntrusted) {
  MakeDrive('C', {1});
  MakeDrive('D', {2});
  dvr::FaultInjectionEnv env;
  Catalogue catalogue(&env);
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
  ASSERT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");

  // Both sides are put in lower case, so the match holds whatever letter case the catalogue uses
  // for its paths. Only files below the data folder of D: fail to open.
  const std::string lockedFolder = dvr::ToLowerAscii(DataFolder('D'));
  env.FailOpens([&](const std::string& path) {
    return dvr::ToLowerAscii(path).find(lockedFolder) != std::string::npos;
  });
  // Box 9 exists in the catalogue alone. It makes the new list of C: differ from the saved one, so
  // the last check can tell that C: was written again.
  const tagBOX_INFORMATION added = BoxRecord(DataFolder('C'), 9);
  ASSERT_EQ(catalogue.AddBox(&added), rc::kOk);
  EXPECT_EQ(catalogue.SaveFileList(), rc::kLimitReached);
  // One list that couldn't be written is enough to keep the flag at "YES", because a single flag
  // speaks for all lists together.
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "YES");
  // Every other list is still written.
  EXPECT_EQ(ListedIds(DataFolder('C') + "\\Box.lst", DataFolder('C')),
            (std::vector<int32_t>{1, 9}));
}

TEST_F(GatheringTest, AWriteErrorPassesThroughWithTheListsUntrusted) {
  MakeDrive('C', {1, 2});
  dvr::FaultInjectionEnv env;
  Catalogue catalogue(&env);
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
  ASSERT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");

  env.FailWritesAfter(30);
  // The flag has to be "YES" before the first write and may return to "NO" only when all lists are
  // done. An exception in between then leaves it at "YES" without any clean-up.
  EXPECT_THROW(catalogue.SaveFileList(), CFileException);
  env.FailWritesAfter(-1);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "YES");
  // The previous list is whole and the catalogue usable from any thread.
  EXPECT_EQ(ListedIds(DataFolder('C') + "\\Box.lst", DataFolder('C')),
            (std::vector<int32_t>{1, 2}));
  int32_t fromOtherThread = -1;
  // Another thread asks, since only it would notice a lock that the exception left behind. The
  // answer is kOk because a failed save, unlike a failed gathering, keeps the list in memory.
  std::thread([&] {
    uint32_t count = 0;
    fromOtherThread = catalogue.GetTotalCnt(&count);
  }).join();
  EXPECT_EQ(fromOtherThread, rc::kOk);
  EXPECT_EQ(catalogue.SaveFileList(), rc::kOk);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");
}

// An Env whose settings store can be made to refuse every write (its database is a folder).
class RefusingSettingsEnv : public dvr::EnvWrapper {
 public:
  explicit RefusingSettingsEnv(const std::string& blockedDatabase)
      : EnvWrapper(dvr::Env::Default()), refusing_(Folder(blockedDatabase)) {}
  // Only a catalogue built on this Env meets the refusing store. The Setting helper doesn't go
  // through it, so a test can still read the real flag. The switch allows a normal save first.
  dvr::SettingsStore* Settings() override { return refuse ? &refusing_ : EnvWrapper::Settings(); }
  bool refuse = false;

 private:
  // Called while refusing_ is being initialised, so the folder is already in the way of the
  // database file when the store is constructed.
  static std::string Folder(const std::string& path) {
    std::filesystem::create_directories(path);
    return path;
  }
  dvr::SettingsStore refusing_;
};

TEST_F(GatheringTest, ARefusedSettingsWriteFailsTheSaveBeforeAnyListIsWritten) {
  MakeDrive('C', {1, 2});
  RefusingSettingsEnv env(home_.path() + "/blocked.db");
  Catalogue catalogue(&env);
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);

  env.refuse = true;
  const tagBOX_INFORMATION added = BoxRecord(DataFolder('C'), 9);
  // The list in memory now holds box 9 and the one on disk doesn't, so any list written in spite
  // of the refusal would be noticed.
  ASSERT_EQ(catalogue.AddBox(&added), rc::kOk);
  // The lists cannot be marked outdated: none is written while the flag may still say "NO".
  EXPECT_EQ(catalogue.SaveFileList(), rc::kLimitReached);
  EXPECT_EQ(ListedIds(DataFolder('C') + "\\Box.lst", DataFolder('C')),
            (std::vector<int32_t>{1, 2}));

  env.refuse = false;
  EXPECT_EQ(catalogue.SaveFileList(), rc::kOk);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");
  EXPECT_EQ(ListedIds(DataFolder('C') + "\\Box.lst", DataFolder('C')),
            (std::vector<int32_t>{1, 2, 9}));
}

TEST_F(GatheringTest, RecordsOfMoreFoldersThanTheLoaderGroupsFailTheSave) {
  MakeBox("C:\\f00", 1);
  Catalogue catalogue;
  ASSERT_EQ(GatherFolder(catalogue, "C:\\f00", nullptr, 1), rc::kOk);
  for (int32_t i = 1; i <= 32; ++i) {  // 33 folders in all
    const std::string folder = dvr::StrFormat("C:\\f%02d", i);
    // The folders must exist for their lists to be written. No boxes are made in them, because
    // saving works from the records alone.
    ASSERT_EQ(CZUtil::MakeDirectory(folder), 1);
    tagBOX_INFORMATION record{};
    dvr::CopyToFixed(record.szPath, sizeof record.szPath, folder);
    std::snprintf(record.szName, sizeof record.szName, "%08d", i + 1);
    record.lBoxID = i + 1;
    ASSERT_EQ(catalogue.AddBox(&record), rc::kOk);
  }
  // Set by hand so that the "YES" expected below can come only from the save itself.
  SetSetting(dvr::kUpdateBoxListValue, "NO");
  EXPECT_EQ(catalogue.SaveFileList(), rc::kLimitReached);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "YES");
  // Counting from f00, f31 is the 32nd folder and still gets its list; f32 is the 33rd and gets
  // none. The save writes what it can and then reports the limit.
  EXPECT_TRUE(Exists("C:\\f31\\Box.lst"));
  EXPECT_FALSE(Exists("C:\\f32\\Box.lst"));
}

TEST_F(GatheringTest, SaveFileListWithoutAListWritesNothing) {
  MakeDrive('C', {1});
  Catalogue catalogue;
  // The missing list must be noticed before the flag is touched, so "NO" has to survive both
  // attempts.
  SetSetting(dvr::kUpdateBoxListValue, "NO");
  EXPECT_EQ(catalogue.SaveFileList(), rc::kNotReady);
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  // Takes away the list itself and not just its records, so the catalogue answers as if it had
  // never been gathered. The flag is set again afterwards because the walk changed it.
  catalogue.ClearInformation();
  SetSetting(dvr::kUpdateBoxListValue, "NO");
  EXPECT_EQ(catalogue.SaveFileList(), rc::kNotReady);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");
  EXPECT_FALSE(Exists(DataFolder('C') + "\\Box.lst"));
}

// --- The protected helpers -----------------------------------------------------------------------

TEST_F(GatheringTest, GetIndexInfoReadsTheHeader) {
  const std::string folder = "C:\\info";
  MakeBox(folder, 12);
  tagBOX_FILE_INDEXHDR foreign = IndexHeader(13);
  foreign.dwMagic = 0;
  WriteBytes(folder + "\\foreign.bix",
             std::string(reinterpret_cast<const char*>(&foreign), sizeof foreign));
  // One byte pattern too short to be an index header. It gets the same result as a header with the
  // wrong magic, while a missing file has a result of its own.
  WriteBytes(folder + "\\short.bix", std::string(1079, '\0'));
  const struct {
    const char* name;
    int32_t result;
  } cases[] = {{"00000012.bix", rc::kOk},
               {"missing.bix", rc::kBoxOpenFailed},
               {"foreign.bix", rc::kShortRecord},
               {"short.bix", rc::kShortRecord}};
  Catalogue catalogue;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t boxId = -1;
    GUID suid{};
    EXPECT_EQ(catalogue.GetIndexInfo(folder + "\\" + c.name, &boxId, &suid), c.result);
    // On failure neither output is written: the id stays at -1 and the site id at zero, so a
    // caller's values survive a refused header.
    EXPECT_EQ(boxId, c.result == rc::kOk ? 12 : -1);
    EXPECT_EQ(suid == kSite, c.result == rc::kOk);
  }
}

TEST_F(GatheringTest, TheListBuffersNeedAListAndAcceptOnlySoundSizes) {
  Catalogue catalogue;
  EXPECT_EQ(catalogue.InitBuffer(10), rc::kNotReady);
  EXPECT_EQ(catalogue.ResizeBuffer(10), rc::kNotReady);
  MakeDrive('C', {1});
  ASSERT_EQ(Walk(catalogue), rc::kOk);
  // The upper bound itself is already refused, as is a negative size. A refused call leaves the
  // list as it was, which the check of the ids after these calls confirms.
  EXPECT_EQ(catalogue.ResizeBuffer(CZRVList::kMaxCapacity), rc::kListRefused);
  EXPECT_EQ(catalogue.ResizeBuffer(-1), rc::kListRefused);
  EXPECT_EQ(catalogue.ResizeBuffer(10), rc::kOk);
  EXPECT_EQ(catalogue.InitBuffer(-5), rc::kListRefused);
  EXPECT_EQ(Ids(catalogue), (std::vector<int32_t>{1}));
  EXPECT_EQ(catalogue.InitBuffer(3), rc::kOk);  // empties the list
  uint32_t count = 9;
  ASSERT_EQ(catalogue.GetTotalCnt(&count), rc::kOk);
  EXPECT_EQ(count, 0u);
}

}  // namespace
