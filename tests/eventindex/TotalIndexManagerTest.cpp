/*
 * Runs CTotalIndexManager against index files in temporary folders that are mapped to the drives
 * C: and D:. The class under test holds a table of CIndexManager objects, sorted by kind (0 to 3)
 * and then by registration order, and the tests check how calls are routed to one drive or merged
 * over both. Entries go in through the total manager or through a separate manager in Fill, and
 * written files are read back as raw bytes, so a wrong write is not hidden by an equally wrong
 * read. Tables of cases that write entries recreate the rings at the top of each pass, because the
 * fixture is built once per test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/FileException.h"
#include "platform/Time.h"
#include "support/TempDir.h"
#include "support/ZoneScope.h"
#include "util/ZUtil.h"

namespace {

namespace fs = std::filesystem;

constexpr GUID kSite = {
    0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr int kRingLength = 44 + 48 * 32;  // 31 entries, more than any test adds

// A GMT time on a minute boundary, standing for 10:00:00.
constexpr int32_t kTen = 1267999980;

using dvrtest::ZoneScope;

// Reaches the registration table.
class ProbeTotal : public CTotalIndexManager {
 public:
  using CTotalIndexManager::_AddIndex;
  using CTotalIndexManager::CTotalIndexManager;
  // Neither accessor checks its arguments: kind must be 0 to 3 and i must be below
  // kMaxIndexManagers. Slot lends the pointer, and the table keeps ownership.
  int Count(int kind) const { return m_nIndexCount[kind]; }
  CIndexManager* Slot(int kind, int i) const { return m_pIndexManager[kind][i].get(); }
};

// A manager that counts its destructions.
class CountedManager : public CIndexManager {
 public:
  // The counter is written from the destructor, so it has to outlive the manager. The tests
  // therefore declare their int before the ProbeTotal that will own the managers.
  explicit CountedManager(int* deleted) : deleted_(deleted) {}
  ~CountedManager() override { ++*deleted_; }

 private:
  int* deleted_;
};

// Builds an entry whose camera bytes are zero except for the one given. The camera is used as an
// index into abyCamera without a check; the tests go up to 31. The item number is fixed at 11,
// which the search test looks for in its answers.
tagTimeIndex Entry(int32_t time, int32_t boxId = 7, uint8_t camera = 0, uint8_t value = 0) {
  tagTimeIndex e{};
  e.lBoxID = boxId;
  e.frameID.lTime = time;
  e.frameID.byCamera = camera;
  e.dwItemNo = 11;
  e.abyCamera[camera] = value;
  return e;
}

// The GMT time of a local calendar reading.
int32_t Gmt(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // The reading is taken in the zone in force at the time of the call, so a test that changes the
  // zone must do so first. The last argument, -1, leaves it to the runtime to decide whether
  // daylight saving applies on that date.
  CTime local(year, month, day, hour, minute, second, -1);
  return CZUtil::GetLocalTimeToGMTTime(&local);
}

// Two fixed drives C: and D:, each with the four index files of one site's data folder.
class TotalIndexManagerTest : public ::testing::Test {
 protected:
  // The drive mapping is built from drives_, so drives_ must stay declared before home_; members
  // are initialised in declaration order, whatever the order of this list. The zone string has the
  // POSIX sign, where -2 means two hours ahead of UTC. Failures here use EXPECT because the ASSERT
  // macros return a value-less result and cannot be used in a constructor.
  TotalIndexManagerTest()
      : home_("C=" + drives_.Sub("C") + ";D=" + drives_.Sub("D")), zone_("<+02>-2") {
    for (char drive : {'C', 'D'}) {
      fs::create_directories(HostFolder(drive));
      EXPECT_EQ(rc::kOk, CIndexManager::Create(Folder(drive), kSite, 1, kRingLength, kRingLength));
    }
  }

  static std::string Suid() { return CZUtil::SUIDToString(&kSite); }
  // "C:\ZRV\{SUID}\"
  static std::string Folder(char drive) {
    return std::string(1, drive) + ":\\ZRV\\" + Suid() + "\\";
  }
  static std::string Path(char drive, int kind) { return Folder(drive) + kIndexFileNames[kind]; }
  std::string HostFolder(char drive) const {
    return drives_.path() + "/" + std::string(1, drive) + "/ZRV/" + Suid();
  }
  std::string HostPath(char drive, int kind) const {
    return HostFolder(drive) + "/" + kIndexFileNames[kind];
  }

  // Registers the four files of a drive, kinds in the gathering's order.
  static void Register(CTotalIndexManager& total, char drive) {
    // AddIndexFile answers kOk even when it registers nothing, so this check does not prove that
    // four managers were added. Tests that depend on the number look at Count afterwards.
    for (int kind = 0; kind < kIndexKindCount; ++kind)
      EXPECT_EQ(rc::kOk, total.AddIndexFile(Path(drive, kind), kind));
  }

  // The entries of a file, oldest first, read from its bytes (the tests never wrap a ring).
  std::vector<tagTimeIndex> Entries(char drive, int kind) const {
    std::ifstream in(HostPath(drive, kind), std::ios::binary);
    // The header starts zeroed, so a missing file gives start 0 and end 0 and the result is an
    // empty list. A test that must tell a missing file from an empty ring has to check for the
    // file itself.
    tagTIMEEVENTINDEXHEADER header{};
    in.read(reinterpret_cast<char*>(&header), sizeof(header));
    EXPECT_LE(header.dwStartPos, header.dwEndPos);
    std::vector<tagTimeIndex> entries;
    in.seekg(header.dwStartPos);
    // The end position is exclusive: with three entries it lies three entry sizes after the start.
    // Equal positions mean an empty ring. One seek is enough because the entries lie one after
    // another as long as the ring has not wrapped.
    for (uint32_t pos = header.dwStartPos; pos < header.dwEndPos; pos += kIndexEntrySize) {
      tagTimeIndex e{};
      in.read(reinterpret_cast<char*>(&e), sizeof(e));
      entries.push_back(e);
    }
    return entries;
  }
  std::vector<int32_t> Times(char drive, int kind) const {
    std::vector<int32_t> times;
    for (const tagTimeIndex& e : Entries(drive, kind)) times.push_back(e.frameID.lTime);
    return times;
  }

  // Adds entries at the given times to one file of a drive, through a manager of its own.
  static void Fill(char drive, int kind, const std::vector<int32_t>& times) {
    CIndexManager manager;
    // A failed ASSERT leaves this helper, not the test that called it, so the test runs on with
    // whatever entries were added so far.
    ASSERT_EQ(rc::kOk, manager.SetIndexFileName(Path(drive, kind)));
    for (int32_t t : times) ASSERT_EQ(rc::kOk, manager.AddIndex(Entry(t)));
  }

  dvrtest::TempDir drives_;
  dvrtest::TempHome home_;
  ZoneScope zone_;
};

// --- Registration -------------------------------------------------------------------------------

TEST_F(TotalIndexManagerTest, AddIndexFileRegistersOnlyOpenableFilesOfKnownKinds) {
  struct Case {
    const char* name;
    std::string path;
    int32_t kind;
    int expectedTimeCount;   // Time managers afterwards
    int expectedOtherCount;  // managers of kind 1 afterwards
  };
  const std::vector<Case> cases = {
      {"time file", Path('C', 0), 0, 1, 0},
      {"prealarm file", Path('C', 1), 1, 0, 1},
      {"missing file", Folder('C') + "Nothing.inx", 0, 0, 0},
      {"unmapped drive", "E:\\ZRV\\" + Suid() + "\\Time.inx", 0, 0, 0},
      {"kind 4", Path('C', 0), 4, 0, 0},
      {"kind -1", Path('C', 0), -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeTotal total;
    // All six cases expect kOk, so the return value says nothing about whether the file was taken.
    // The counts are what separates the first two cases from the other four.
    EXPECT_EQ(rc::kOk, total.AddIndexFile(c.path, c.kind));
    EXPECT_EQ(c.expectedTimeCount, total.Count(0));
    EXPECT_EQ(c.expectedOtherCount, total.Count(1));
    EXPECT_EQ(0, total.Count(2));
    EXPECT_EQ(0, total.Count(3));
  }
}

TEST_F(TotalIndexManagerTest, RegistrationsKeepTheirOrderPerKind) {
  ProbeTotal total;
  Register(total, 'C');
  Register(total, 'D');
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    ASSERT_EQ(2, total.Count(kind));
    std::string first, second;
    total.Slot(kind, 0)->GetIndexFileName(&first);
    total.Slot(kind, 1)->GetIndexFileName(&second);
    EXPECT_EQ(Path('C', kind), first);
    EXPECT_EQ(Path('D', kind), second);
    // The slot after the last registration stays null, so nothing was registered twice.
    EXPECT_EQ(nullptr, total.Slot(kind, 2));
  }
}

TEST_F(TotalIndexManagerTest, TwentyFifthFileOfAKindIsRefused) {
  ProbeTotal total;
  // The same file may be registered again and again; every accepted call takes a slot. The 25th
  // call finds the 24 slots full and still answers kOk.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(rc::kOk, total.AddIndexFile(Path('C', 0), 0));
  EXPECT_EQ(24, total.Count(0));
  EXPECT_NE(nullptr, total.Slot(0, 23));
  // The other kinds still take their files.
  EXPECT_EQ(rc::kOk, total.AddIndexFile(Path('C', 1), 1));
  EXPECT_EQ(1, total.Count(1));
  // The table still answers.
  Fill('C', 0, {kTen + 5});
  tagTimeIndex out{};
  // The entry was added through another manager after the registrations, so the registered
  // managers have to read the file when they are asked and cannot rely on what it held when they
  // were added. All 24 slots give the same answer here.
  EXPECT_EQ(rc::kOk, total.Search(kTen, &out, 1, 0));
  EXPECT_EQ(kTen + 5, out.frameID.lTime);
}

TEST_F(TotalIndexManagerTest, RefusedManagersAreDeletedAtOnceAndTheRestByDestroy) {
  int deleted = 0;
  ProbeTotal total;
  // _AddIndex takes ownership of the pointer whether or not it keeps the manager. The first 24
  // calls fill the slots of kind 2, and from then on each refused manager must be deleted inside
  // the call, or it would leak.
  for (int i = 0; i < 24; ++i) total._AddIndex(2, new CountedManager(&deleted));
  EXPECT_EQ(0, deleted);
  total._AddIndex(2, new CountedManager(&deleted));  // no slot left
  EXPECT_EQ(1, deleted);
  total._AddIndex(4, new CountedManager(&deleted));  // no such kind
  EXPECT_EQ(2, deleted);
  total._AddIndex(-1, new CountedManager(&deleted));
  EXPECT_EQ(3, deleted);
  // A null pointer takes no slot; counting it would leave a hole that later loops over the table
  // would run into.
  total._AddIndex(1, nullptr);
  EXPECT_EQ(0, total.Count(1));
  EXPECT_EQ(24, total.Count(2));

  EXPECT_EQ(rc::kOk, total.Destroy());
  // The 3 refused managers were already counted, and Destroy adds the 24 that were held: 3 + 24 =
  // 27. A higher number would mean that a refused manager was deleted twice.
  EXPECT_EQ(27, deleted);
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    EXPECT_EQ(0, total.Count(kind));
    for (int i = 0; i < CTotalIndexManager::kMaxIndexManagers; ++i)
      EXPECT_EQ(nullptr, total.Slot(kind, i));
  }
  // Filled again after Destroy, as a new gathering does.
  total._AddIndex(2, new CountedManager(&deleted));
  EXPECT_EQ(1, total.Count(2));
}

TEST_F(TotalIndexManagerTest, DestructorDeletesTheManagers) {
  int deleted = 0;
  {
    // The inner block ends the life of the total manager before the check, while the counter is
    // still alive. One manager per kind makes 4 deletions, so a destructor that skipped a kind
    // would show up.
    ProbeTotal total;
    for (int kind = 0; kind < kIndexKindCount; ++kind)
      total._AddIndex(kind, new CountedManager(&deleted));
  }
  EXPECT_EQ(4, deleted);
}

TEST_F(TotalIndexManagerTest, ManagersOpenTheirFilesThroughTheGivenEnv) {
  // The total manager receives a pointer to this object, so the object is declared first and
  // destroyed last.
  dvr::FaultInjectionEnv env;
  env.FailOpens([](const std::string& path) { return path.find("PreAlarm") != std::string::npos; });
  ProbeTotal total(&env);
  Register(total, 'C');
  EXPECT_EQ(1, total.Count(0));
  EXPECT_EQ(0, total.Count(1));  // its open failed in the Env
  // Taken after registration, where the three accepted kinds each needed at least one open.
  // AddIndex must then raise the number further, which shows that adding also goes through the
  // given Env and not around it.
  const int64_t opens = env.counters().opens;
  EXPECT_GE(opens, 3);
  EXPECT_EQ(rc::kOk, total.AddIndex("C:\\", 1, tagBOX_FRAMEID{kTen, 0, 0, 0}, 1, 0));
  EXPECT_GT(env.counters().opens, opens);
}

TEST_F(TotalIndexManagerTest, ReadOnlyOpensServeAReaderWhoMayNotWriteTheFiles) {
  Fill('C', 0, {kTen + 5});
  dvr::FaultInjectionEnv env;
  // The entry was written before this point and without this Env. From here on an open that asks
  // for write access fails, which stands for a user with read rights only.
  env.FailWriteOpens(true);
  ProbeTotal readWrite(&env);
  Register(readWrite, 'C');
  // The default open mode asks for write access, so no Time file could be registered.
  EXPECT_EQ(0, readWrite.Count(0));

  constexpr int32_t kReadOnly = CFile::modeRead | CFile::shareDenyNone;
  ProbeTotal reader(&env);
  // The mode has to be set before Register, since registering opens each file and would otherwise
  // fail as it did for the manager above.
  EXPECT_EQ(rc::kOk, reader.SetIndexFileOpenMode(kReadOnly));
  Register(reader, 'C');
  for (int kind = 0; kind < kIndexKindCount; ++kind) EXPECT_EQ(1, reader.Count(kind)) << kind;
  tagTimeIndex found{};
  EXPECT_EQ(rc::kOk, reader.Search(kTen, &found, 1, 0));
  EXPECT_EQ(kTen + 5, found.frameID.lTime);
  int days = 0;
  EXPECT_EQ(rc::kOk, reader.SearchMonthInDate(kTen, 0, &days));
  EXPECT_NE(0, days);
  // Adding needs to write: the write error reaches the caller and the file is unchanged.
  EXPECT_THROW(reader.AddIndex("C:\\", 1, tagBOX_FRAMEID{kTen + 9, 0, 0, 0}, 1, 0), CFileException);
  EXPECT_EQ(std::vector<int32_t>{kTen + 5}, Times('C', 0));

  // Managers registered before take the flags too.
  ProbeTotal before;
  Register(before, 'C');
  EXPECT_EQ(rc::kOk, before.SetIndexFileOpenMode(kReadOnly));
  int32_t flags = 0;
  EXPECT_EQ(rc::kOk, before.Slot(2, 0)->GetIndexFileOpenMode(&flags));
  EXPECT_EQ(kReadOnly, flags);
}

TEST_F(TotalIndexManagerTest, DestroyLeavesAnEmptyIndex) {
  CTotalIndexManager total;
  Register(total, 'C');
  Fill('C', 0, {kTen});
  EXPECT_EQ(rc::kOk, total.Destroy());
  tagTimeIndex out{};
  // The file still holds its entry. The search finds nothing because Destroy emptied the table,
  // not because data was removed.
  EXPECT_EQ(rc::kNotFound, total.Search(kTen, &out, 1, 0));
  EXPECT_EQ(rc::kOk, total.Destroy());  // twice is fine
}

// --- Adding per drive ---------------------------------------------------------------------------

TEST_F(TotalIndexManagerTest, AddIndexGoesToTheFirstManagerOnTheDriveRoot) {
  struct Case {
    const char* name;
    bool registerD;
    std::string root;
    int32_t kind;
    int32_t result;
    char writtenTo;  // 0: nowhere
  };
  // The root must be exactly a drive letter, a colon and a backslash, in either case. Shorter or
  // longer text matches no manager, and a root without a manager is silently accepted with kOk and
  // no write. Only a kind outside 0 to 3 is reported as an error.
  const std::vector<Case> cases = {
      {"C upper", true, "C:\\", 0, rc::kOk, 'C'},
      {"C lower", true, "c:\\", 0, rc::kOk, 'C'},
      {"D upper", true, "D:\\", 2, rc::kOk, 'D'},
      {"D lower", true, "d:\\", 3, rc::kOk, 'D'},
      {"D not registered", false, "D:\\", 0, rc::kOk, 0},
      {"unknown drive", true, "E:\\", 0, rc::kOk, 0},
      {"drive text without separator", true, "C:", 0, rc::kOk, 0},
      {"longer root", true, "C:\\ZRV\\", 0, rc::kOk, 0},
      {"kind 4", true, "C:\\", 4, rc::kBadArgument, 0},
      {"kind -1", true, "C:\\", -1, rc::kBadArgument, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Creating the files again empties the rings, so an entry written by the previous case cannot
    // be counted in this one.
    ASSERT_EQ(rc::kOk, CIndexManager::Create(Folder('C'), kSite, 1, kRingLength, kRingLength));
    ASSERT_EQ(rc::kOk, CIndexManager::Create(Folder('D'), kSite, 1, kRingLength, kRingLength));
    CTotalIndexManager total;
    Register(total, 'C');
    if (c.registerD) Register(total, 'D');
    const tagBOX_FRAMEID frame{kTen + 7, 3, 9, 0};
    EXPECT_EQ(c.result, total.AddIndex(c.root, 42, frame, 1234, c.kind));
    for (char drive : {'C', 'D'}) {
      for (int kind = 0; kind < kIndexKindCount; ++kind) {
        const std::vector<tagTimeIndex> entries = Entries(drive, kind);
        // All eight files are read in every case, so an entry that lands on the wrong drive or in
        // the wrong kind is noticed, and so is one written twice.
        if (drive != c.writtenTo || kind != c.kind) {
          EXPECT_TRUE(entries.empty()) << drive << " kind " << kind;
          continue;
        }
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(42, entries[0].lBoxID);
        EXPECT_EQ(kTen + 7, entries[0].frameID.lTime);
        EXPECT_EQ(3, entries[0].frameID.byCamera);
        EXPECT_EQ(9, entries[0].frameID.byFrameCount);
        EXPECT_EQ(1234u, entries[0].dwItemNo);
        // This overload receives no camera values, so the whole array must be zero, including the
        // byte of camera 3 named in the frame.
        for (uint8_t v : entries[0].abyCamera) EXPECT_EQ(0, v);
      }
    }
  }
}

TEST_F(TotalIndexManagerTest, AddIndexMatchesAPathStoredInLowerCase) {
  CTotalIndexManager total;
  // Folder and file name are in lower case too, while the host folder is ZRV. The path must still
  // lead to the same host file, because the entry is read back through HostPath below.
  const std::string lowerPath = "c:\\zrv\\" + Suid() + "\\time.inx";
  ASSERT_EQ(rc::kOk, total.AddIndexFile(lowerPath, 0));
  EXPECT_EQ(rc::kOk, total.AddIndex("C:\\", 1, tagBOX_FRAMEID{kTen, 0, 0, 0}, 1, 0));
  EXPECT_EQ(std::vector<int32_t>{kTen}, Times('C', 0));
}

TEST_F(TotalIndexManagerTest, AddIndexOfACompleteEntryWritesItUnchanged) {
  CTotalIndexManager total;
  Register(total, 'C');
  Register(total, 'D');
  tagTimeIndex entry = Entry(kTen + 30, 99, 5, 17);
  // Sets the last camera byte as well, so a copy that stops short of the end of the array fails
  // the byte comparison.
  entry.abyCamera[31] = 200;
  EXPECT_EQ(rc::kOk, total.AddIndex("d:\\", &entry, 1));
  const std::vector<tagTimeIndex> written = Entries('D', 1);
  ASSERT_EQ(1u, written.size());
  EXPECT_EQ(0, std::memcmp(&entry, &written[0], sizeof(entry)));
  EXPECT_TRUE(Entries('C', 1).empty());

  EXPECT_EQ(rc::kBadArgument, total.AddIndex("D:\\", &entry, 4));
  EXPECT_EQ(rc::kBadArgument, total.AddIndex("D:\\", nullptr, 1));
  EXPECT_EQ(rc::kOk, total.AddIndex("E:\\", &entry, 1));
  EXPECT_EQ(1u, Entries('D', 1).size());
}

TEST_F(TotalIndexManagerTest, AddIndexReportsSuccessWhenTheFileIsGone) {
  CTotalIndexManager total;
  Register(total, 'C');
  fs::remove(HostPath('C', 0));
  // A file that disappears after registration is not reported to the caller, unlike the write
  // error on a read-only open, which is thrown. The file must not be created again either.
  EXPECT_EQ(rc::kOk, total.AddIndex("C:\\", 1, tagBOX_FRAMEID{kTen, 0, 0, 0}, 1, 0));
  EXPECT_FALSE(fs::exists(HostPath('C', 0)));
}

// --- Dropping per drive -------------------------------------------------------------------------

TEST_F(TotalIndexManagerTest, RemoveIndexDropsOldEventsOnOneDriveOnly) {
  struct Case {
    const char* name;
    int32_t drive;
    bool dropsC;
    bool dropsD;
  };
  // The drive is a number counted from A: as 0, so 2 is C: and 3 is D:. Numbers without a
  // registered drive, negative ones included, leave all files alone.
  const std::vector<Case> cases = {
      {"drive 2 is C:", 2, true, false},    {"drive 3 is D:", 3, false, true},
      {"drive 4 is E:", 4, false, false},   {"drive 0 is A:", 0, false, false},
      {"negative drive", -1, false, false},
  };
  const std::vector<int32_t> all = {kTen, kTen + 60, kTen + 120, kTen + 180};
  const std::vector<int32_t> kept = {kTen + 180};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char drive : {'C', 'D'}) {
      ASSERT_EQ(rc::kOk, CIndexManager::Create(Folder(drive), kSite, 1, kRingLength, kRingLength));
      for (int kind = 0; kind < kIndexKindCount; ++kind) Fill(drive, kind, all);
    }
    CTotalIndexManager total;
    Register(total, 'C');
    Register(total, 'D');
    // The limit is kTen + 150. The entries at 0, 60 and 120 seconds are older and go; the one at
    // 180 stays. All four kinds of the drive are cut by the one call.
    EXPECT_EQ(rc::kOk, total.RemoveIndex(c.drive, kTen + 120 + 30));
    for (int kind = 0; kind < kIndexKindCount; ++kind) {
      EXPECT_EQ(c.dropsC ? kept : all, Times('C', kind)) << "kind " << kind;
      EXPECT_EQ(c.dropsD ? kept : all, Times('D', kind)) << "kind " << kind;
    }
  }
}

TEST_F(TotalIndexManagerTest, RemoveIndexMatchesTheDriveLetterInEitherCase) {
  CTotalIndexManager total;
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    Fill('D', kind, {kTen, kTen + 60});
    ASSERT_EQ(rc::kOk,
              total.AddIndexFile("d:\\zrv\\" + Suid() + "\\" + kIndexFileNames[kind], kind));
  }
  // The limit equals the time of the first entry, and that entry is dropped: the limit itself
  // counts as old. The entry 60 seconds later remains.
  EXPECT_EQ(rc::kOk, total.RemoveIndex(3, kTen));
  for (int kind = 0; kind < kIndexKindCount; ++kind)
    EXPECT_EQ(std::vector<int32_t>{kTen + 60}, Times('D', kind));
}

// A file of C: that could not be registered leaves that kind's list one shorter, so its first
// slot holds D:'s file. Dropping on C: must not reach D:'s events.
TEST_F(TotalIndexManagerTest, RemoveIndexStaysOnItsDriveWhenAFileWasNotRegistered) {
  const std::vector<int32_t> all = {kTen, kTen + 60, kTen + 120};
  for (char drive : {'C', 'D'})
    for (int kind = 0; kind < kIndexKindCount; ++kind) Fill(drive, kind, all);
  ASSERT_TRUE(fs::remove(HostPath('C', 1)));  // C:'s PreAlarm file is gone
  ProbeTotal total;
  Register(total, 'C');
  Register(total, 'D');
  // Confirms the setup: the one PreAlarm manager belongs to D:, at the position where C:'s would
  // have been. Code that took the same slot number in every kind would cut the wrong drive here.
  ASSERT_EQ(1, total.Count(1));

  EXPECT_EQ(rc::kOk, total.RemoveIndex(2, kTen + 60));
  // Kind 1 is left out because its file on C: was deleted. With the limit at kTen + 60, the
  // entries at 0 and 60 go and the one at 120 stays.
  for (int kind : {0, 2, 3}) EXPECT_EQ(std::vector<int32_t>{kTen + 120}, Times('C', kind));
  for (int kind = 0; kind < kIndexKindCount; ++kind) EXPECT_EQ(all, Times('D', kind));

  EXPECT_EQ(rc::kOk, total.RemoveIndex(3, kTen));
  for (int kind = 0; kind < kIndexKindCount; ++kind)
    EXPECT_EQ((std::vector<int32_t>{kTen + 60, kTen + 120}), Times('D', kind));
}

TEST_F(TotalIndexManagerTest, RemoveIndexReportsSuccessWhenNothingIsOldEnough) {
  CTotalIndexManager total;
  Register(total, 'C');
  Fill('C', 0, {kTen + 600});
  // The single entry is 600 seconds newer than the limit. Having nothing to drop is a success, and
  // so is having no managers at all.
  EXPECT_EQ(rc::kOk, total.RemoveIndex(2, kTen));
  EXPECT_EQ(std::vector<int32_t>{kTen + 600}, Times('C', 0));
  CTotalIndexManager empty;
  EXPECT_EQ(rc::kOk, empty.RemoveIndex(2, kTen));
}

// --- Searching across drives --------------------------------------------------------------------

TEST_F(TotalIndexManagerTest, SearchWithoutManagersSetsOnlyTheOutputTime) {
  CTotalIndexManager total;
  ASSERT_EQ(rc::kOk, total.AddIndexFile(Path('C', 1), 1));  // a PreAlarm file only
  tagTimeIndex out;
  // Fills the output with a recognisable pattern, so the comparison below shows that the time
  // became 0 and no other byte was written.
  std::memset(&out, 0xAB, sizeof(out));
  EXPECT_EQ(rc::kNotFound, total.Search(kTen, &out, 1, 0));
  EXPECT_EQ(0, out.frameID.lTime);
  tagTimeIndex expected;
  std::memset(&expected, 0xAB, sizeof(expected));
  expected.frameID.lTime = 0;
  EXPECT_EQ(0, std::memcmp(&expected, &out, sizeof(out)));
}

TEST_F(TotalIndexManagerTest, SearchRejectsBadArgumentsWithoutTouchingTheOutput) {
  CTotalIndexManager total;
  Register(total, 'C');
  Fill('C', 0, {kTen});
  for (int32_t kind : {-1, 4}) {
    // The time 55 must survive. Bad arguments are refused before the output time is cleared,
    // whereas a search that finds nothing does clear it.
    tagTimeIndex out = Entry(55);
    EXPECT_EQ(rc::kBadArgument, total.Search(kTen, &out, 1, kind));
    EXPECT_EQ(55, out.frameID.lTime);
  }
  EXPECT_EQ(rc::kBadArgument, total.Search(kTen, nullptr, 1, 0));
}

TEST_F(TotalIndexManagerTest, SearchAnswersWithTheNearestEntryOverAllDrives) {
  struct Case {
    const char* name;
    std::vector<int32_t> c;  // entries of C:'s Time file
    std::vector<int32_t> d;  // entries of D:'s Time file
    bool dFirst;             // D: registered before C:
    int32_t request;
    int direction;  // nonzero forward
    int32_t result;
    int32_t expected;  // time of the answer
    int32_t expectedBox;
  };
  // Within the minute of the request the direction does not matter: a backward search at +40
  // answers +50 (10 away) and not +20 (20 away). Outside that minute each drive offers its next or
  // previous entry and the nearer wins: forward from +40, +130 is 90 away and +300 is 260 away. At
  // equal distance, as with +10 and +50 around +30, the drive registered first keeps the answer.
  const std::vector<Case> cases = {
      {"same minute forward", {kTen + 20}, {kTen + 50}, false, kTen + 40, 1, rc::kOk, kTen + 50, 2},
      {"same minute backward",
       {kTen + 20},
       {kTen + 50},
       false,
       kTen + 40,
       0,
       rc::kOk,
       kTen + 50,
       2},
      {"equal distance, C first",
       {kTen + 10},
       {kTen + 50},
       false,
       kTen + 30,
       1,
       rc::kOk,
       kTen + 10,
       1},
      {"equal distance, D first",
       {kTen + 10},
       {kTen + 50},
       true,
       kTen + 30,
       1,
       rc::kOk,
       kTen + 50,
       2},
      {"forward takes the drives' next entries",
       {kTen + 300},
       {kTen + 130},
       false,
       kTen + 40,
       1,
       rc::kOk,
       kTen + 130,
       2},
      {"backward takes the drives' previous entries",
       {kTen - 60},
       {kTen - 200},
       false,
       kTen + 40,
       0,
       rc::kOk,
       kTen - 60,
       1},
      {"forward: only D has a later entry",
       {kTen - 600},
       {kTen + 600},
       false,
       kTen,
       1,
       rc::kOk,
       kTen + 600,
       2},
      {"backward: only C has an earlier entry",
       {kTen - 600},
       {kTen + 600},
       false,
       kTen,
       0,
       rc::kOk,
       kTen - 600,
       1},
      {"forward beyond every entry",
       {kTen},
       {kTen + 60},
       false,
       kTen + 600,
       1,
       rc::kNotFound,
       0,
       0},
      {"backward before every entry",
       {kTen},
       {kTen + 60},
       false,
       kTen - 600,
       0,
       rc::kNotFound,
       0,
       0},
      {"empty rings", {}, {}, false, kTen, 1, rc::kNotFound, 0, 0},
      {"negative time", {kTen}, {kTen}, false, -5, 0, rc::kNotFound, 0, 0},
      // The first entry found is taken even when it lies farther from the request than the
      // time 0 the output starts with.
      {"request at time 0", {30}, {}, false, 0, 1, rc::kOk, 30, 1},
      {"small request far from its entry", {}, {500}, false, 100, 1, rc::kOk, 500, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char drive : {'C', 'D'})
      ASSERT_EQ(rc::kOk, CIndexManager::Create(Folder(drive), kSite, 1, kRingLength, kRingLength));
    {
      // The block closes these two managers before the total manager opens the files. Box number 1
      // marks entries of C: and 2 those of D:, so the answer tells which drive it came from.
      CIndexManager cm, dm;
      ASSERT_EQ(rc::kOk, cm.SetIndexFileName(Path('C', 0)));
      ASSERT_EQ(rc::kOk, dm.SetIndexFileName(Path('D', 0)));
      for (int32_t t : c.c) ASSERT_EQ(rc::kOk, cm.AddIndex(Entry(t, 1)));
      for (int32_t t : c.d) ASSERT_EQ(rc::kOk, dm.AddIndex(Entry(t, 2)));
    }
    CTotalIndexManager total;
    Register(total, c.dFirst ? 'D' : 'C');
    Register(total, c.dFirst ? 'C' : 'D');
    tagTimeIndex out;
    // The pattern makes sure that a time of 0 after a failed search was set by the call and was
    // not there before.
    std::memset(&out, 0xAB, sizeof(out));
    EXPECT_EQ(c.result, total.Search(c.request, &out, c.direction, 0));
    EXPECT_EQ(c.expected, out.frameID.lTime);
    if (c.result == rc::kOk) {
      EXPECT_EQ(c.expectedBox, out.lBoxID);
      EXPECT_EQ(11u, out.dwItemNo);
    }
  }
}

TEST_F(TotalIndexManagerTest, SearchLooksOnlyAtTheKindAsked) {
  CTotalIndexManager total;
  // Registration comes before the entries are added, so the searches depend on the managers seeing
  // later writes. Kind 3 has data on C: alone and kind 0 on D: alone; neither may leak into the
  // other's answer.
  Register(total, 'C');
  Register(total, 'D');
  Fill('C', 3, {kTen + 5});
  Fill('D', 0, {kTen + 50});
  tagTimeIndex out{};
  EXPECT_EQ(rc::kOk, total.Search(kTen, &out, 1, 3));
  EXPECT_EQ(kTen + 5, out.frameID.lTime);
  EXPECT_EQ(rc::kOk, total.Search(kTen, &out, 1, 0));
  EXPECT_EQ(kTen + 50, out.frameID.lTime);
  EXPECT_EQ(rc::kNotFound, total.Search(kTen, &out, 1, 1));
}

// --- Summaries across drives --------------------------------------------------------------------

TEST_F(TotalIndexManagerTest, DayCountsOfAllDrivesAndKindsAddUp) {
  CTotalIndexManager total;
  Register(total, 'C');
  Register(total, 'D');
  const int32_t day = Gmt(2010, 3, 5);
  struct Add {
    char drive;
    int kind;
    int32_t time;
    uint8_t camera;
    uint8_t value;
  };
  // The times are local readings in a zone two hours ahead of UTC. The entry at 00:00:00 on 5
  // March is 22:00 UTC on the 4th, yet it must be counted in hour 0 of the 5th.
  const std::vector<Add> adds = {
      {'C', 0, Gmt(2010, 3, 5, 13, 5, 10), 2, 1},  {'D', 0, Gmt(2010, 3, 5, 13, 5, 40), 2, 1},
      {'C', 3, Gmt(2010, 3, 5, 13, 5, 20), 2, 3},  {'D', 1, Gmt(2010, 3, 5, 0, 0, 0), 31, 4},
      {'D', 2, Gmt(2010, 3, 5, 23, 59, 59), 0, 5}, {'C', 2, Gmt(2010, 3, 6, 0, 0, 0), 0, 9},
  };
  for (const Add& a : adds) {
    tagTimeIndex e = Entry(a.time, 1, a.camera, a.value);
    ASSERT_EQ(rc::kOk, total.AddIndex(std::string(1, a.drive) + ":\\", &e, a.kind));
  }
  auto data = std::make_unique<tagONEDAY_INFODATA>();
  std::memset(data.get(), 0, sizeof(*data));
  EXPECT_EQ(rc::kOk, total.GetNiceSavedDayData(day, *data));

  // The last index is a base per kind plus the camera: 0 for Time, 32 for Motion, 64 for PreAlarm
  // and 96 for Sensor. Here both drives add 1 for camera 2 in the same minute, which gives 2.
  EXPECT_EQ(2, data->nCount[13][5][0 + 2]);    // Time, C: and D:
  EXPECT_EQ(3, data->nCount[13][5][32 + 2]);   // Motion
  EXPECT_EQ(4, data->nCount[0][0][64 + 31]);   // PreAlarm
  EXPECT_EQ(5, data->nCount[23][59][96 + 0]);  // Sensor, the day's last second
  int64_t sum = 0;
  for (auto& hour : data->nCount)
    for (auto& minute : hour)
      for (int32_t n : minute) sum += n;
  // 2 + 3 + 4 + 5 = 14. Summing the whole table also catches a value put in a wrong cell in
  // addition to the right one; counting the entry of 6 March would give 23.
  EXPECT_EQ(14, sum);  // the next day's entry is not counted
}

TEST_F(TotalIndexManagerTest, GetMonthDataSpansTheLocalMonthsOfAllDrives) {
  struct Case {
    const char* name;
    std::vector<int32_t> c;
    std::vector<int32_t> d;
    int32_t result;
    int first[2];  // year, month
    int last[2];
  };
  // The first month is the earliest over both drives and the last month the latest, and both may
  // come from the same drive. An empty ring must not pull the range towards zero while the other
  // drive has entries.
  const std::vector<Case> cases = {
      {"C older, D newer",
       {Gmt(2009, 11, 3), Gmt(2009, 12, 30)},
       {Gmt(2010, 1, 2), Gmt(2010, 2, 28, 23, 59, 59)},
       rc::kOk,
       {2009, 11},
       {2010, 2}},
      {"D older and newer",
       {Gmt(2010, 1, 10), Gmt(2010, 1, 20)},
       {Gmt(2009, 10, 1), Gmt(2010, 3, 1)},
       rc::kOk,
       {2009, 10},
       {2010, 3}},
      {"only D holds entries",
       {},
       {Gmt(2010, 5, 1), Gmt(2010, 5, 31)},
       rc::kOk,
       {2010, 5},
       {2010, 5}},
      // The local month counts: 00:30 on 1 March local lies in February in UTC.
      {"local month", {Gmt(2010, 3, 1, 0, 30)}, {}, rc::kOk, {2010, 3}, {2010, 3}},
      {"every ring empty", {}, {}, rc::kNoMonthRange, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char drive : {'C', 'D'})
      ASSERT_EQ(rc::kOk, CIndexManager::Create(Folder(drive), kSite, 1, kRingLength, kRingLength));
    Fill('C', 0, c.c);
    Fill('D', 0, c.d);
    CTotalIndexManager total;
    Register(total, 'C');
    Register(total, 'D');
    // Starts with values that no case expects, so every field must be written by the call, the
    // reserved byte included, even when there is no range to report.
    tagSAVE_YEARMONTH first{2000, 7, 7}, last{2000, 7, 7};
    EXPECT_EQ(c.result, total.GetMonthData(0, &first, &last));
    EXPECT_EQ(c.first[0], first.wYear);
    EXPECT_EQ(c.first[1], first.byMonth);
    EXPECT_EQ(c.last[0], last.wYear);
    EXPECT_EQ(c.last[1], last.byMonth);
    EXPECT_EQ(0, first.byReserved);
    EXPECT_EQ(0, last.byReserved);
  }
}

TEST_F(TotalIndexManagerTest, GetMonthDataRejectsBadArguments) {
  CTotalIndexManager none;
  tagSAVE_YEARMONTH first{2000, 7, 7}, last{2000, 7, 7};
  EXPECT_EQ(rc::kNoMonthRange, none.GetMonthData(0, &first, &last));
  EXPECT_EQ(0, first.wYear);
  EXPECT_EQ(0, last.byMonth);

  CTotalIndexManager total;
  Register(total, 'C');
  Fill('C', 1, {Gmt(2010, 3, 1)});
  EXPECT_EQ(rc::kNoMonthRange, total.GetMonthData(0, &first, &last));  // Time is empty
  EXPECT_EQ(rc::kOk, total.GetMonthData(1, &first, &last));
  // Restores the marker values: a bad kind must leave them alone, while the missing range above
  // sets the results to zero.
  first = last = tagSAVE_YEARMONTH{2000, 7, 7};
  EXPECT_EQ(rc::kBadArgument, total.GetMonthData(4, &first, &last));
  EXPECT_EQ(2000, first.wYear);
  EXPECT_EQ(rc::kBadArgument, total.GetMonthData(-1, &first, &last));
  EXPECT_EQ(rc::kBadArgument, total.GetMonthData(1, nullptr, &last));
  EXPECT_EQ(rc::kBadArgument, total.GetMonthData(1, &first, nullptr));
}

TEST_F(TotalIndexManagerTest, SearchMonthInDateMergesTheDaysOfAllDrives) {
  CTotalIndexManager total;
  Register(total, 'C');
  Register(total, 'D');
  Fill('C', 0, {Gmt(2010, 4, 30, 12), Gmt(2010, 5, 2, 10), Gmt(2010, 5, 3, 23, 59, 59)});
  Fill('D', 0, {Gmt(2010, 5, 20, 8), Gmt(2010, 6, 1, 0, 0, 0)});
  Fill('D', 3, {Gmt(2010, 5, 10, 8)});  // another kind
  int flags = -1;
  EXPECT_EQ(rc::kOk, total.SearchMonthInDate(Gmt(2010, 5, 15, 12), 0, &flags));
  // Day n sets bit n - 1, so 2, 3 and 20 May set bits 1, 2 and 19. The 2nd and 3rd come from C:
  // and the 20th from D:. The entries of 30 April and 1 June lie just outside the month and set
  // nothing.
  EXPECT_EQ((1 << 1) | (1 << 2) | (1 << 19), flags);
  flags = -1;
  EXPECT_EQ(rc::kOk, total.SearchMonthInDate(Gmt(2010, 5, 15, 12), 3, &flags));
  EXPECT_EQ(1 << 9, flags);
  flags = -1;
  // A month without entries is a success with no bits set, not a kNotFound as in Search. The -1
  // beforehand proves that the zero was written.
  EXPECT_EQ(rc::kOk, total.SearchMonthInDate(Gmt(2010, 7, 1), 0, &flags));
  EXPECT_EQ(0, flags);

  flags = 77;
  EXPECT_EQ(rc::kBadArgument, total.SearchMonthInDate(Gmt(2010, 5, 15), 4, &flags));
  EXPECT_EQ(rc::kBadArgument, total.SearchMonthInDate(Gmt(2010, 5, 15), -1, &flags));
  EXPECT_EQ(77, flags);
  EXPECT_EQ(rc::kBadArgument, total.SearchMonthInDate(Gmt(2010, 5, 15), 0, nullptr));

  CTotalIndexManager none;
  EXPECT_EQ(rc::kOk, none.SearchMonthInDate(Gmt(2010, 5, 15), 0, &flags));
  EXPECT_EQ(0, flags);
}

// December runs from 1 December 00:00:00 to 31 December 23:59:59 local time, in any zone.
TEST_F(TotalIndexManagerTest, SearchMonthInDateCoversDecemberToItsLastSecond) {
  for (const char* tz : {"<+02>-2", "<-05>5", "<+0530>-5:30", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    SCOPED_TRACE(tz);
    // Replaces the fixture's zone for this pass. It has to come before the Gmt calls, which turn
    // the same calendar readings into different times in each zone.
    ZoneScope zone(tz);
    for (char drive : {'C', 'D'})
      ASSERT_EQ(rc::kOk, CIndexManager::Create(Folder(drive), kSite, 1, kRingLength, kRingLength));
    // The entries are placed in pairs one second apart, on both sides of each end of December. A
    // limit that is off by a single second, or taken in UTC, would gain or lose a day bit.
    Fill('C', 0, {Gmt(2009, 11, 30, 23, 59, 59), Gmt(2009, 12, 1, 0, 0, 0)});
    Fill('D', 0, {Gmt(2009, 12, 31, 23, 59, 59), Gmt(2010, 1, 1, 0, 0, 0)});
    CTotalIndexManager total;
    Register(total, 'C');
    Register(total, 'D');
    int flags = 0;
    EXPECT_EQ(rc::kOk, total.SearchMonthInDate(Gmt(2009, 12, 15, 12), 0, &flags));
    // Bit 0 is 1 December from C: and bit 30 is 31 December from D:.
    EXPECT_EQ((1 << 0) | (1 << 30), flags);
  }
}

}  // namespace
