/*
 * Exercises the box list loader on real files in a temporary home: the static calls that write and
 * read one folder's list, and the instances that collect records by folder and then write one list
 * per folder. Expected files are built byte by byte and compared through host paths, while the
 * loader is given drive-letter paths. Env wrappers sit between the loader and the disk to refuse
 * reads, opens, writes, renames or folder syncs, or to slip a second save into the first. Together
 * the tests hold a save to replacing the list whole or leaving the old one, and a load to telling
 * a damaged file from an empty one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/ZRVLoader.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/Text.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Without a name the record is named by its id in eight digits, so id 7 gives "00000007". snprintf
// cuts a path or name that is too long for its field and still terminates it.
tagBOX_INFORMATION Info(const std::string& path, int32_t id, const char* name = nullptr) {
  tagBOX_INFORMATION record{};
  std::snprintf(record.szPath, sizeof record.szPath, "%s", path.c_str());
  if (name)
    std::snprintf(record.szName, sizeof record.szName, "%s", name);
  else
    std::snprintf(record.szName, sizeof record.szName, "%08d", id);
  record.lBoxID = id;
  return record;
}

// An ASSERT in a helper ends only the helper, so the calling test goes on with a partly filled
// list and fails at its own checks.
void Fill(CZRVList* list, const std::string& path, const std::vector<int32_t>& ids) {
  ASSERT_TRUE(list->Create(static_cast<int32_t>(ids.size())));
  for (int32_t id : ids) {
    tagBOX_INFORMATION record = Info(path, id);
    ASSERT_TRUE(list->Add(&record));
  }
}

// Keeps list order and duplicates, so comparing the result also checks the order of the records.
std::vector<int32_t> Ids(const CZRVList& list) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < list.GetCount(); ++i) ids.push_back(list.Get(i)->lBoxID);
  return ids;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes straight to the host path, past any Env, so a test can plant a file that the loader would
// never write itself.
void WriteBytes(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Copies the value as it lies in memory, so T must be trivially copyable and have the same layout
// as the file: 20 bytes for a header, 68 for a record.
template <typename T>
void Append(std::vector<uint8_t>* bytes, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  bytes->insert(bytes->end(), p, p + sizeof(value));
}

// A byte-exact box list: the header with the given fields, then `records` records with ids
// 1, 2, ... named by their id in eight digits.
std::vector<uint8_t> ListBytes(uint32_t count, int records, uint32_t magic = dvr::kBoxListMagic,
                               uint32_t version = dvr::kBoxListVersion) {
  std::vector<uint8_t> bytes;
  // The count is not tied to the number of records, which lets a header promise more or fewer than
  // follow.
  Append(&bytes, dvr::BoxListHeader{magic, version, count, 0, 0});
  for (int k = 1; k <= records; ++k) {
    // Zeroed first, so the bytes behind the name's terminator are zero, as they are in a saved
    // file.
    dvr::BoxListRecord record{};
    record.lBoxID = k;
    std::snprintf(record.szName, sizeof record.szName, "%08d", k);
    Append(&bytes, record);
  }
  return bytes;
}

// Sub-folders are included but not entered. Names keep their case on disk, and the set makes the
// order of the directory walk irrelevant.
std::set<std::string> Entries(const std::string& hostFolder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(hostFolder))
    names.insert(entry.path().filename().string());
  return names;
}

// Reaches the loader's groups.
class InspectedLoader : public CZRVLoader {
 public:
  using CZRVLoader::CZRVLoader;
  using CZRVLoader::FindPath;
  // The slot of the group that took the latest record, or 0 after Clear.
  int current() const { return m_nCurrent; }
  const tagBOXLIST_GROUP* group(int slot) const { return m_pGroups[slot].get(); }
  // Counts up to the first empty slot, which gives the total because groups fill the slots from 0
  // without gaps.
  int groupCount() const {
    int n = 0;
    while (n < kMaxGroups && m_pGroups[n]) ++n;
    return n;
  }
};

// home_ must stay declared before hostX_: members are initialised in order of declaration, and
// hostX_ is made from home_. The same folder is known twice, as a host path for direct access and
// as a drive-letter path for the loader.
class ZRVLoaderTest : public ::testing::Test {
 protected:
  ZRVLoaderTest() : hostX_(home_.Sub("C/ZRV/X")) {}

  std::string HostList() const { return hostX_ + "/Box.lst"; }

  dvrtest::TempHome home_;
  std::string hostX_;
  const std::string folderX_ = "C:\\ZRV\\X";
  const std::string listX_ = "C:\\ZRV\\X\\Box.lst";
};

TEST_F(ZRVLoaderTest, SaveWritesTheFormatAndLoadGivesTheRecordsBack) {
  CZRVList list;
  // The ids are out of order, so a save or load that sorted them would be noticed.
  Fill(&list, folderX_, {7, 3, 5});
  // Bytes after a terminator are not significant and are not written.
  std::memset(list.Get(0)->szName + 9, 'Z', 10);

  ASSERT_EQ(CZRVLoader::SaveFile(listX_, &list), rc::kOk);
  std::vector<uint8_t> bytes = ReadBytes(HostList());
  // A 20-byte header and three records of 68 bytes: 20 + 3 * 68 = 224.
  ASSERT_EQ(bytes.size(), 224u);
  std::vector<uint8_t> expected;
  // Magic and version are written out as numbers here, so changing the constants in the format
  // header fails this test instead of passing unnoticed.
  Append(&expected, dvr::BoxListHeader{0x84372010, 0x1000, 3, 0, 0});
  for (int32_t id : {7, 3, 5}) {
    dvr::BoxListRecord record{};
    record.lBoxID = id;
    std::snprintf(record.szName, sizeof record.szName, "%08d", id);
    Append(&expected, record);
  }
  EXPECT_EQ(bytes, expected);

  CZRVList loaded;
  ASSERT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &loaded), rc::kOk);
  EXPECT_EQ(Ids(loaded), (std::vector<int32_t>{7, 3, 5}));
  for (int32_t i = 0; i < loaded.GetCount(); ++i) {
    // The file holds only ids and names; the path in each record comes from the folder argument of
    // LoadFile.
    EXPECT_STREQ(loaded.Get(i)->szPath, "C:\\ZRV\\X");
    EXPECT_EQ(std::string(loaded.Get(i)->szName), dvr::StrFormat("%08d", loaded.Get(i)->lBoxID));
  }
}

// An empty list still produces a file of just the 20-byte header, and reading it back is reported
// as kNoBox, not as kOk with no records.
TEST_F(ZRVLoaderTest, EmptyListIsWrittenButLoadsAsNoBox) {
  CZRVList list;
  ASSERT_EQ(CZRVLoader::SaveFile(listX_, &list), rc::kOk);
  EXPECT_EQ(ReadBytes(HostList()), ListBytes(0, 0));
  CZRVList loaded;
  EXPECT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &loaded), rc::kNoBox);
}

struct LoadCase {
  const char* label;
  std::vector<uint8_t> bytes;
  int32_t result;
  std::vector<int32_t> ids;  // the list afterwards; it starts holding one record with id 999
};

// What happens to the caller's list depends on how far the load gets. A rejected header or a count
// of 0 leaves the old record 999 in place; once the header is accepted the old contents go, and
// the whole records found before the end of the file are kept even though the result is
// kShortRecord.
TEST_F(ZRVLoaderTest, LoadTakesOnlyWellFormedFiles) {
  std::vector<uint8_t> halfRecord = ListBytes(2, 2);
  // Cuts the file 30 bytes into the second record: the header and record 1 are whole, so only id 1
  // is loaded.
  halfRecord.resize(20 + 68 + 30);
  std::vector<uint8_t> garbage(500);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<uint8_t> shortHeader = ListBytes(1, 1);
  // One byte less than a header.
  shortHeader.resize(19);

  const std::vector<LoadCase> cases = {
      {"well formed", ListBytes(3, 3), rc::kOk, {1, 2, 3}},
      {"longer than its count", ListBytes(2, 4), rc::kOk, {1, 2}},
      {"empty file", {}, rc::kShortRecord, {999}},
      {"short header", shortHeader, rc::kShortRecord, {999}},
      {"wrong magic", ListBytes(3, 3, 0x84372011), rc::kShortRecord, {999}},
      {"version 0x1001", ListBytes(3, 3, dvr::kBoxListMagic, 0x1001), rc::kShortRecord, {999}},
      {"garbage", garbage, rc::kShortRecord, {999}},
      {"count 0", ListBytes(0, 2), rc::kNoBox, {999}},
      {"count 5, four records", ListBytes(5, 4), rc::kShortRecord, {1, 2, 3, 4}},
      {"half a record", halfRecord, rc::kShortRecord, {1}},
      {"header only", ListBytes(3, 0), rc::kShortRecord, {}},
      {"huge count", ListBytes(0xFFFFFFFF, 2), rc::kShortRecord, {1, 2}},
      {"count beyond one read", ListBytes(1200, 1100), rc::kShortRecord,
       [] {
         std::vector<int32_t> ids;
         for (int32_t k = 1; k <= 1100; ++k) ids.push_back(k);
         return ids;
       }()},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    WriteBytes(HostList(), c.bytes);
    CZRVList list;
    tagBOX_INFORMATION sentinel = Info("C:\\OLD", 999);
    // Room for a single record, so the longer cases also need the list to grow while loading.
    ASSERT_TRUE(list.Create(1));
    ASSERT_TRUE(list.Add(&sentinel));
    EXPECT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &list), c.result);
    EXPECT_EQ(Ids(list), c.ids);
    // Stops at the sentinel, which keeps its own path when the load leaves the list alone.
    for (int32_t i = 0; i < list.GetCount() && list.Get(i)->lBoxID != 999; ++i)
      EXPECT_STREQ(list.Get(i)->szPath, "C:\\ZRV\\X");
  }
}

// Callers must handle both kinds of failure: a file that cannot be opened or a null list comes
// back as a result code, while a read error on an open file is thrown.
TEST_F(ZRVLoaderTest, OpenFailuresAreResultsAndReadErrorsThrow) {
  CZRVList list;
  EXPECT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &list), rc::kFileOpenFailed);
  EXPECT_EQ(CZRVLoader::LoadFile("Q:\\ZRV\\X\\Box.lst", folderX_, &list), rc::kFileOpenFailed);
  EXPECT_EQ(CZRVLoader::SaveFile("C:\\ZRV\\NOPE\\Box.lst", &list), rc::kFileOpenFailed);
  // A save does not create the missing folder.
  EXPECT_FALSE(fs::exists(home_.path() + "/C/ZRV/NOPE"));
  WriteBytes(HostList(), ListBytes(1, 1));
  EXPECT_EQ(CZRVLoader::LoadFile(listX_, folderX_, nullptr), rc::kBadArgument);
  EXPECT_EQ(CZRVLoader::SaveFile(listX_, nullptr), rc::kBadArgument);
  // The refused null list has not truncated the file already there.
  EXPECT_EQ(ReadBytes(HostList()), ListBytes(1, 1));
  dvr::FaultInjectionEnv faults;
  faults.FailReads(true);
  // The file is well formed, so the exception comes from the failing read and not from its
  // contents.
  EXPECT_THROW(CZRVLoader::LoadFile(listX_, folderX_, &list, &faults), CFileException);
}

// The name field fills all 64 bytes with no terminator. Loading keeps 63 characters and terminates
// them; the folder of 200 characters is likewise cut to 127 for its 128-byte field.
TEST_F(ZRVLoaderTest, OverlongNameAndFolderAreCutSoTheyStayTerminated) {
  std::vector<uint8_t> bytes;
  Append(&bytes, dvr::BoxListHeader{dvr::kBoxListMagic, dvr::kBoxListVersion, 1, 0, 0});
  dvr::BoxListRecord record{};
  record.lBoxID = 42;
  std::memset(record.szName, 'A', sizeof record.szName);
  Append(&bytes, record);
  WriteBytes(HostList(), bytes);

  const std::string longFolder(200, 'F');
  CZRVList list;
  ASSERT_EQ(CZRVLoader::LoadFile(listX_, longFolder, &list), rc::kOk);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(std::string(list.Get(0)->szName), std::string(63, 'A'));
  EXPECT_EQ(std::string(list.Get(0)->szPath), std::string(127, 'F'));

  // A name without a terminator in memory is written cut, and terminated.
  std::memset(list.Get(0)->szName, 'B', sizeof list.Get(0)->szName);
  ASSERT_EQ(CZRVLoader::SaveFile(listX_, &list), rc::kOk);
  bytes = ReadBytes(HostList());
  ASSERT_EQ(bytes.size(), 88u);
  // The first record's name starts at byte 24, after the 20-byte header and the 4-byte id.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[24]), 64),
            std::string(63, 'B') + '\0');
}

// Records 1, 2 and 4 name the same folder in different case and must end in one group, in the
// order given; record 3 opens the second group.
TEST_F(ZRVLoaderTest, FoldersDifferingInCaseShareOneGroupWrittenToTheLowerCasedPath) {
  home_.Sub("C/ZRV/Y");
  InspectedLoader loader;
  const std::vector<tagBOX_INFORMATION> records = {Info("C:\\ZRV\\X", 1), Info("c:\\zrv\\x", 2),
                                                   Info("C:\\ZRV\\Y", 3), Info("C:\\zrv\\X", 4)};
  for (const tagBOX_INFORMATION& record : records) EXPECT_EQ(loader.SaveFile(&record), 1);
  ASSERT_EQ(loader.groupCount(), 2);
  EXPECT_EQ(loader.group(0)->strPath, "c:\\zrv\\x");
  EXPECT_EQ(loader.group(1)->strPath, "c:\\zrv\\y");
  // Record 4 went back to the first group, so the current slot is 0 although slot 1 was opened
  // later.
  EXPECT_EQ(loader.current(), 0);
  // The group keeps the records as given.
  EXPECT_STREQ(loader.group(0)->boxList.Get(0)->szPath, "C:\\ZRV\\X");

  ASSERT_EQ(loader.SaveAll(), 1);
  // The lower-cased path lands in the folders that exist.
  EXPECT_EQ(Entries(home_.path() + "/C"), (std::set<std::string>{"ZRV"}));
  EXPECT_EQ(Entries(hostX_), (std::set<std::string>{"Box.lst"}));
  CZRVList list;
  ASSERT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &list), rc::kOk);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{1, 2, 4}));
  ASSERT_EQ(CZRVLoader::LoadFile("C:\\ZRV\\Y\\Box.lst", "C:\\ZRV\\Y", &list), rc::kOk);
  // The list still held 1, 2 and 4 from the load before; a load replaces the contents and does not
  // add to them.
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{3}));
}

// The name is matched without regard to case and the file keeps the spelling it had. Otherwise a
// case-sensitive disk would end up with two lists in one folder.
TEST_F(ZRVLoaderTest, ExistingListInAnotherCaseIsReplaced) {
  WriteBytes(hostX_ + "/box.lst", ListBytes(1, 1));
  CZRVList list;
  Fill(&list, folderX_, {8, 9});
  ASSERT_EQ(CZRVLoader::SaveFile(listX_, &list), rc::kOk);
  EXPECT_EQ(Entries(hostX_), (std::set<std::string>{"box.lst"}));
  ASSERT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &list), rc::kOk);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{8, 9}));
}

// A loader has 32 group slots. The record for a 33rd folder is refused with 0, while folders that
// already have a group go on taking records.
TEST_F(ZRVLoaderTest, ThirtyThirdFolderIsNotSaved) {
  InspectedLoader loader;
  for (int f = 0; f < 33; ++f) {
    home_.Sub(dvr::StrFormat("C/ZRV/F%02d", f));
    tagBOX_INFORMATION record = Info(dvr::StrFormat("C:\\ZRV\\F%02d", f), f);
    EXPECT_EQ(loader.SaveFile(&record), f < 32 ? 1 : 0) << f;
  }
  // Records of grouped folders are still taken.
  tagBOX_INFORMATION more = Info("C:\\ZRV\\F05", 105);
  EXPECT_EQ(loader.SaveFile(&more), 1);
  EXPECT_EQ(loader.current(), 5);
  EXPECT_EQ(loader.groupCount(), 32);
  // FindPath gives 0 for the folder that got no group.
  EXPECT_EQ(loader.FindPath("C:\\ZRV\\F32"), 0);

  // SaveAll still reports success, so the 0 from SaveFile is the only sign that the record for F32
  // was dropped.
  ASSERT_EQ(loader.SaveAll(), 1);
  for (int f = 0; f < 33; ++f)
    EXPECT_EQ(fs::exists(home_.path() + dvr::StrFormat("/C/ZRV/F%02d/Box.lst", f)), f < 32) << f;
  CZRVList list;
  ASSERT_EQ(CZRVLoader::LoadFile("C:\\ZRV\\F05\\Box.lst", "C:\\ZRV\\F05", &list), rc::kOk);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{5, 105}));
}

// The folder that does not exist comes first, so a SaveAll that stopped at its first failure would
// leave no list in Y. The overall result is still 0.
TEST_F(ZRVLoaderTest, SaveAllAttemptsEveryGroup) {
  home_.Sub("C/ZRV/Y");
  CZRVLoader loader;
  const std::vector<tagBOX_INFORMATION> records = {Info("C:\\ZRV\\MISSING", 1),
                                                   Info("C:\\ZRV\\Y", 2)};
  for (const tagBOX_INFORMATION& record : records) ASSERT_EQ(loader.SaveFile(&record), 1);
  EXPECT_EQ(loader.SaveAll(), 0);
  EXPECT_TRUE(fs::exists(home_.path() + "/C/ZRV/Y/Box.lst"));
  EXPECT_EQ(loader.SaveFile(nullptr), 0);
}

// Clear drops collected records without writing them: after the refill only X gets a list, holding
// just record 3, and Y gets none.
TEST_F(ZRVLoaderTest, ClearEmptiesTheLoaderWhichCanBeRefilled) {
  InspectedLoader fresh;
  fresh.Clear();
  EXPECT_EQ(fresh.groupCount(), 0);
  EXPECT_EQ(fresh.current(), 0);
  EXPECT_EQ(fresh.SaveAll(), 1);  // nothing to write
  EXPECT_TRUE(Entries(hostX_).empty());

  home_.Sub("C/ZRV/Y");
  InspectedLoader loader;
  tagBOX_INFORMATION x = Info(folderX_, 1), y = Info("C:\\ZRV\\Y", 2);
  ASSERT_EQ(loader.SaveFile(&x), 1);
  ASSERT_EQ(loader.SaveFile(&y), 1);
  EXPECT_EQ(loader.current(), 1);
  loader.Clear();
  EXPECT_EQ(loader.groupCount(), 0);
  EXPECT_EQ(loader.current(), 0);

  tagBOX_INFORMATION x2 = Info(folderX_, 3);
  ASSERT_EQ(loader.SaveFile(&x2), 1);
  EXPECT_EQ(loader.groupCount(), 1);
  ASSERT_EQ(loader.SaveAll(), 1);
  EXPECT_FALSE(fs::exists(home_.path() + "/C/ZRV/Y/Box.lst"));
  CZRVList list;
  ASSERT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &list), rc::kOk);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{3}));
}

// 1201 records need three steps of 500, hence a capacity of 1500. The file holds only the records
// in use, not the spare capacity.
TEST_F(ZRVLoaderTest, GroupsGrowInStepsOfFiveHundred) {
  InspectedLoader loader;
  for (int32_t id = 0; id < 1201; ++id) {
    tagBOX_INFORMATION record = Info(folderX_, id);
    ASSERT_EQ(loader.SaveFile(&record), 1);
  }
  EXPECT_EQ(loader.group(0)->boxList.GetCount(), 1201);
  EXPECT_EQ(loader.group(0)->boxList.GetSize(), 1500);
  ASSERT_EQ(loader.SaveAll(), 1);
  EXPECT_EQ(ReadBytes(HostList()).size(), 20u + 1201u * 68u);
  CZRVList list;
  ASSERT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &list), rc::kOk);
  ASSERT_EQ(list.GetCount(), 1201);
  EXPECT_EQ(list.Get(1200)->lBoxID, 1200);
}

// Records what the save does with names, and can refuse to rename or to sync a folder.
class RecordingEnv : public dvr::EnvWrapper {
 public:
  RecordingEnv() : EnvWrapper(dvr::Env::Default()) {}
  bool RenameFile(const std::string& from, const std::string& to) override {
    log.push_back("rename " + to);
    // Kept out of the log because the temporary name has a part that varies from save to save; the
    // test can only check how it begins.
    renamedFrom = from;
    // A refused rename never reaches the disk, so the temporary file is still there for the save
    // to remove.
    return !failRename && EnvWrapper::RenameFile(from, to);
  }
  bool SyncDirectory(const std::string& path) override {
    log.push_back("sync " + path);
    return !failSync && EnvWrapper::SyncDirectory(path);
  }
  std::vector<std::string> log;
  std::string renamedFrom;
  bool failRename = false;
  bool failSync = false;
};

TEST_F(ZRVLoaderTest, SaveWritesBesideTheListMakesItDurableAndRenamesIt) {
  dvr::FaultInjectionEnv faults;
  RecordingEnv recording;
  CZRVList list;
  Fill(&list, folderX_, {1, 2});
  ASSERT_EQ(CZRVLoader::SaveFile(listX_, &list, &faults), rc::kOk);
  // One save flushes its file once.
  EXPECT_EQ(faults.counters().flushes.load(), 1);

  ASSERT_EQ(CZRVLoader::SaveFile(listX_, &list, &recording), rc::kOk);
  // The folder is synced after the rename, since it is the renamed entry that the sync has to make
  // durable.
  EXPECT_EQ(recording.log,
            (std::vector<std::string>{"rename C:\\ZRV\\X\\Box.lst", "sync C:\\ZRV\\X"}));
  EXPECT_EQ(recording.renamedFrom.rfind("C:\\ZRV\\X\\Box.lst.", 0), 0u) << recording.renamedFrom;
  EXPECT_EQ(Entries(hostX_), (std::set<std::string>{"Box.lst"}));
}

// A leftover is recognised by the list's own name, a dot, exactly twelve hex digits and .tmp. The
// files that must stay each miss one part: no hex digits, a further suffix, thirteen digits, a Z
// among the digits, or another list's name.
TEST_F(ZRVLoaderTest, SaveRemovesTheTemporaryFilesOfEarlierSavesOfThatList) {
  // What saves killed before their rename leave behind, in any letter case.
  const std::vector<std::string> leftovers = {"Box.lst.0123456789AB.tmp",
                                              "box.LST.abcdef012345.TMP"};
  // Files of other forms, and another list's temporary file, are not the save's to remove.
  const std::set<std::string> others = {"Box.lst.notes.tmp", "Box.lst.0123456789AB.tmp.keep",
                                        "Box.lst.0123456789ABC.tmp", "Box.lst.0123456789AZ.tmp",
                                        "Other.lst.0123456789AB.tmp"};
  for (const std::string& name : leftovers) WriteBytes(hostX_ + "/" + name, ListBytes(5, 2));
  for (const std::string& name : others) WriteBytes(hostX_ + "/" + name, {1, 2, 3});
  fs::create_directory(hostX_ + "/Box.lst.FFFFFFFFFFFF.tmp");  // a folder stays too

  CZRVList list;
  Fill(&list, folderX_, {4, 5});
  ASSERT_EQ(CZRVLoader::SaveFile(listX_, &list), rc::kOk);

  std::set<std::string> expected = others;
  expected.insert({"Box.lst", "Box.lst.FFFFFFFFFFFF.tmp"});
  EXPECT_EQ(Entries(hostX_), expected);
  CZRVList loaded;
  ASSERT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &loaded), rc::kOk);
  EXPECT_EQ(Ids(loaded), (std::vector<int32_t>{4, 5}));
}

// Runs another save of the same list once, just after this save has created its temporary file.
class OverlappingSaveEnv : public dvr::EnvWrapper {
 public:
  // The list is borrowed, so it must outlive this Env.
  OverlappingSaveEnv(std::string listPath, const CZRVList* list)
      : EnvWrapper(dvr::Env::Default()), listPath_(std::move(listPath)), list_(list) {}
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override {
    std::unique_ptr<dvr::File> file = EnvWrapper::OpenFile(path, mode, error);
    // The file is created before the other save starts, so that save finds it and removes it as a
    // leftover. The other save runs on the wrapped Env and does not come back here; the flag keeps
    // a later create from starting it again.
    if (mode.create && !overlapped_) {
      overlapped_ = true;
      otherResult = CZRVLoader::SaveFile(listPath_, list_, target());
    }
    return file;
  }
  // Stays -1 until the other save has returned.
  int32_t otherResult = -1;

 private:
  std::string listPath_;
  const CZRVList* list_;
  bool overlapped_ = false;
};

// The first save goes on writing to its open file, but the name is gone by the time it wants to
// rename, so it fails with kFileOpenFailed. A caller may therefore get this result although a
// complete list is in place.
TEST_F(ZRVLoaderTest, ASaveWhoseTemporaryFileAnotherSaveRemovedFailsAndPublishesNothing) {
  CZRVList mine;
  Fill(&mine, folderX_, {1, 2, 3});
  CZRVList theirs;
  Fill(&theirs, folderX_, {7, 8});
  OverlappingSaveEnv env(listX_, &theirs);

  EXPECT_EQ(CZRVLoader::SaveFile(listX_, &mine, &env), rc::kFileOpenFailed);
  EXPECT_EQ(env.otherResult, rc::kOk);
  // The list in place is the other save's, whole; nothing is left beside it.
  CZRVList loaded;
  ASSERT_EQ(CZRVLoader::LoadFile(listX_, folderX_, &loaded), rc::kOk);
  EXPECT_EQ(Ids(loaded), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(Entries(hostX_), (std::set<std::string>{"Box.lst"}));
}

// Starts each test with a good list of three records on disk and a replacement of 1500 in memory,
// so that whatever a failed save leaves behind can be compared with the old bytes.
class ZRVLoaderCrashTest : public ZRVLoaderTest {
 protected:
  void SetUp() override {
    CZRVList old;
    Fill(&old, folderX_, {100, 101, 102});
    ASSERT_EQ(CZRVLoader::SaveFile(listX_, &old), rc::kOk);
    oldBytes_ = ReadBytes(HostList());
    // Enough records for the file to be written in several pieces.
    Fill(&replacement_, folderX_, std::vector<int32_t>(1500, 7));
  }

  // Checks the folder as well as the bytes, because a failed save must also take its temporary
  // file away.
  void ExpectOldListIntact() {
    EXPECT_EQ(ReadBytes(HostList()), oldBytes_);
    EXPECT_EQ(Entries(hostX_), (std::set<std::string>{"Box.lst"}));
  }

  std::vector<uint8_t> oldBytes_;
  CZRVList replacement_;
};

TEST_F(ZRVLoaderCrashTest, WriteFailureAnywhereLeavesTheOldListAndNoTemporaryFile) {
  const int64_t firstPiece = 20 + 512 * 68;
  const int64_t whole = 20 + 1500 * 68;
  // The budgets stop the writing before the first byte, inside the header, right after the header
  // and 512 records (34836 bytes), inside a record near the end of the next 512 (69604), and one
  // byte short of the full 102020.
  for (int64_t budget : {int64_t{0}, int64_t{10}, firstPiece, 2 * firstPiece - 68, whole - 1}) {
    SCOPED_TRACE(budget);
    dvr::FaultInjectionEnv faults;
    faults.FailWritesAfter(budget);
    EXPECT_THROW(CZRVLoader::SaveFile(listX_, &replacement_, &faults), CFileException);
    ExpectOldListIntact();
  }
}

// A folder that is missing makes SaveAll return 0, but a failed write passes through it as an
// exception, so its callers need to be ready for both.
TEST_F(ZRVLoaderCrashTest, WriteFailureReachesTheCallerOfSaveAll) {
  dvr::FaultInjectionEnv faults;
  CZRVLoader loader(&faults);
  for (int32_t i = 0; i < replacement_.GetCount(); ++i)
    ASSERT_EQ(loader.SaveFile(replacement_.Get(i)), 1);
  // Set only after the records are collected; collecting stays in memory and uses up none of the
  // budget.
  faults.FailWritesAfter(20 + 512 * 68);
  EXPECT_THROW(loader.SaveAll(), CFileException);
  ExpectOldListIntact();
}

TEST_F(ZRVLoaderCrashTest, FailureToCreateOrPlaceTheFileIsAResult) {
  dvr::FaultInjectionEnv noOpen;
  // Refuses only paths with .tmp in them, so the save fails at creating its temporary file while
  // the list itself could still be opened.
  noOpen.FailOpens([](const std::string& path) { return path.find(".tmp") != std::string::npos; });
  EXPECT_EQ(CZRVLoader::SaveFile(listX_, &replacement_, &noOpen), rc::kFileOpenFailed);
  ExpectOldListIntact();

  RecordingEnv noRename;
  noRename.failRename = true;
  EXPECT_EQ(CZRVLoader::SaveFile(listX_, &replacement_, &noRename), rc::kFileOpenFailed);
  ExpectOldListIntact();

  // Once renamed the new list is there, but a folder that cannot be made durable fails the
  // save so that the list is not trusted.
  RecordingEnv noSync;
  noSync.failSync = true;
  EXPECT_EQ(CZRVLoader::SaveFile(listX_, &replacement_, &noSync), rc::kFileOpenFailed);
  // The old bytes are not expected here, as the rename has already happened; only the absence of a
  // temporary file is checked.
  EXPECT_EQ(Entries(hostX_), (std::set<std::string>{"Box.lst"}));
}

}  // namespace
