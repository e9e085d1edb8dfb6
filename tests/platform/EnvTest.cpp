#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/DriveMap.h"
#include "platform/Env.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/File.h"
#include "support/TempDir.h"

namespace {

using dvr::DriveMap;
using dvr::DriveType;
using dvrtest::TempDir;

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DriveMapTest, ParsesLettersFoldersAndTypes) {
  auto map = DriveMap::Parse("C=/srv/disk1;d=/srv/disk2/;E=/media/usb,removable;;F=/net,remote");
  ASSERT_TRUE(map);
  ASSERT_EQ(map->drives().size(), 4u);
  EXPECT_EQ(map->Find('c')->hostFolder, "/srv/disk1");
  EXPECT_EQ(map->Find('D')->hostFolder, "/srv/disk2");
  EXPECT_EQ(map->Find('E')->type, DriveType::kRemovable);
  EXPECT_EQ(map->Find('F')->type, DriveType::kRemote);
  EXPECT_EQ(map->Find('C')->type, DriveType::kFixed);
  EXPECT_EQ(map->Find('G'), nullptr);
}

// The map as "<letter>=<folder>,<type>;..." with the type spelled out.
std::string Describe(const DriveMap& map) {
  static const char* const kTypes[] = {"fixed", "removable", "cdrom", "remote"};
  std::string text;
  for (const dvr::Drive& drive : map.drives()) {
    if (!text.empty()) text += ";";
    text += std::string(1, drive.letter) + "=" + drive.hostFolder + "," +
            kTypes[static_cast<int>(drive.type)];
  }
  return text;
}

TEST(DriveMapTest, AcceptsWellFormedMaps) {
  struct Case {
    const char* text;
    const char* drives;
  } cases[] = {
      {"", ""},
      {";;", ""},
      {"C=/a;", "C=/a,fixed"},
      {";C=/a;;D=/b;", "C=/a,fixed;D=/b,fixed"},
      {"d=/b;C=/a", "C=/a,fixed;D=/b,fixed"},
      {"C=/", "C=/,fixed"},
      {"C=/a//", "C=/a,fixed"},
      {"C=/my disk/a", "C=/my disk/a,fixed"},
      {"C=/a,Removable;D=/b,CDROM;E=/c,fixed", "C=/a,removable;D=/b,cdrom;E=/c,fixed"},
      {"C=/a,b,remote", "C=/a,b,remote"},  // the type follows the last comma
  };
  for (const Case& c : cases) {
    std::string error = "stale";
    std::optional<DriveMap> map = DriveMap::Parse(c.text, &error);
    ASSERT_TRUE(map) << c.text << ": " << error;
    EXPECT_EQ(Describe(*map), c.drives) << c.text;
    EXPECT_EQ(error, "") << c.text;
  }
}

TEST(DriveMapTest, RefusesAMalformedMapNamingTheBadEntry) {
  struct Case {
    const char* text;
    const char* entry;   // the entry the message names
    const char* reason;  // a part of the message that says what is wrong
  } cases[] = {
      {"C", "C", "no \"=\""},
      {"C:/srv/a", "C:/srv/a", "no \"=\""},
      {"D=/d;C:/x;E=/e", "C:/x", "no \"=\""},
      {"C=/a;C=/b", "C=/b", "maps drive C: a second time"},
      {"C=/a;c=/b", "c=/b", "maps drive C: a second time"},
      {"C=/x,floppy", "C=/x,floppy", "unknown drive type \"floppy\""},
      {"C=/x, removable", "C=/x, removable", "unknown drive type \" removable\""},
      {"C= /srv/a", "C= /srv/a", "blank around the folder"},
      {"C=/srv/a ", "C=/srv/a ", "blank around the folder"},
      {"C=/srv/a\t,removable", "C=/srv/a\t,removable", "blank around the folder"},
      {" C=/a", " C=/a", "blank around the drive letter"},
      {"C =/a", "C =/a", "blank around the drive letter"},
      {"C=srv/a", "C=srv/a", "relative folder"},
      {"C=relative", "C=relative", "relative folder"},
      {"1=/x", "1=/x", "one drive letter"},
      {"CD=/x", "CD=/x", "one drive letter"},
      {"=/x", "=/x", "one drive letter"},
      {"C=", "C=", "no folder"},
      {"C=,removable", "C=,removable", "no folder"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(DriveMap::Parse(c.text, &error)) << c.text;
    EXPECT_EQ(error.rfind("entry \"" + std::string(c.entry) + "\" ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(DriveMap::Parse(c.text)) << c.text;
  }
}

TEST(DriveMapTest, DefaultsToDriveCUnderHome) {
  TempDir dir;
  dvrtest::ScopedEnv home("DVRSTORE_HOME", dir.path());
  dvrtest::ScopedEnv drives("DVRSTORE_DRIVES", std::nullopt);
  DriveMap map = DriveMap::FromEnvironment();
  ASSERT_EQ(map.drives().size(), 1u);
  EXPECT_EQ(map.Find('C')->hostFolder, dir.path() + "/C");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/C"));
}

// The Env of the process reads its drive map from the environment; each step sets
// DVRSTORE_DRIVES, looks up a few paths and the drives, and checks what was written to the
// user. A refused map gives no drives and one message per distinct text, however often it is
// used.
TEST(EnvFromEnvironmentTest, ARefusedDriveMapIsShownOnceAndTheMapIsReadOnce) {
  TempDir dir;
  const std::string good = "C=" + dir.Sub("c");
  const std::string noEquals = "D:" + dir.path() + "/d";
  struct Case {
    std::string drives;
    bool mapped;
    std::string entry;  // the entry the one message names; empty when no message is due
  } cases[] = {
      {good + ";" + noEquals, false, noEquals},
      {good + ";C=" + dir.path() + "/e", false, "C=" + dir.path() + "/e"},
      {good, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drives);
    std::unique_ptr<dvr::Env> env;
    testing::internal::CaptureStderr();
    {
      dvrtest::ScopedEnv drives("DVRSTORE_DRIVES", c.drives);
      env = dvr::NewPosixEnvFromEnvironment();
    }
    // Made once: the lookups neither show the message again nor read the changed variable.
    dvrtest::ScopedEnv other("DVRSTORE_DRIVES", c.mapped ? noEquals : good);
    std::string host;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(env->ResolveHostPath("C:\\x", &host), c.mapped);
    EXPECT_EQ(env->GetDrives().size(), c.mapped ? 1u : 0u);
    const std::string shown = testing::internal::GetCapturedStderr();
    if (c.entry.empty()) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_EQ(shown.rfind("dvrstore: DVRSTORE_DRIVES is refused", 0), 0u) << shown;
      EXPECT_NE(shown.find("entry \"" + c.entry + "\""), std::string::npos) << shown;
      EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    }
  }
}

TEST(EnvFromEnvironmentTest, TakesTheDriveMapOrHomeAsTheyAreWhenMade) {
  TempDir dir;
  dvrtest::ScopedEnv drives("DVRSTORE_DRIVES", std::nullopt);
  dvrtest::ScopedEnv home("DVRSTORE_HOME", std::nullopt);
  struct Step {
    const char* variable;
    std::string value;
    std::string host;  // where C:\x lies
  } steps[] = {
      {"DVRSTORE_DRIVES", "C=" + dir.Sub("a"), dir.path() + "/a/x"},
      {"DVRSTORE_DRIVES", "C=" + dir.Sub("b"), dir.path() + "/b/x"},
      {"DVRSTORE_DRIVES", "", dir.path() + "/h1/C/x"},  // an empty variable is no map
      {"DVRSTORE_HOME", dir.path() + "/h2", dir.path() + "/h2/C/x"},
      {"DVRSTORE_DRIVES", "C=" + dir.path() + "/a", dir.path() + "/a/x"},
  };
  ::setenv("DVRSTORE_HOME", (dir.path() + "/h1").c_str(), 1);
  for (const Step& step : steps) {
    ::setenv(step.variable, step.value.c_str(), 1);
    std::unique_ptr<dvr::Env> env = dvr::NewPosixEnvFromEnvironment();
    std::string host;
    ASSERT_TRUE(env->ResolveHostPath("C:\\x", &host)) << step.value;
    EXPECT_EQ(host, step.host);
    // The default drive's folder is made for each new home.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(step.host).parent_path()));
  }
}

class PosixEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriveMap map;
    map.Set('C', dir_.Sub("c"));
    map.Set('D', dir_.Sub("d"), DriveType::kRemovable);
    env_ = dvr::NewPosixEnv(map);
  }
  std::string Host(const std::string& path) {
    std::string host;
    EXPECT_TRUE(env_->ResolveHostPath(path, &host)) << path;
    return host;
  }

  TempDir dir_;
  std::unique_ptr<dvr::Env> env_;
};

TEST_F(PosixEnvTest, ResolvesMappedUnmappedHostAndRelativePaths) {
  EXPECT_EQ(Host("C:\\ZRV\\a.bix"), dir_.path() + "/c/ZRV/a.bix");
  EXPECT_EQ(Host("d:/x/y"), dir_.path() + "/d/x/y");
  EXPECT_EQ(Host("C:\\"), dir_.path() + "/c");
  std::string host;
  EXPECT_FALSE(env_->ResolveHostPath("Q:\\ZRV", &host));
  EXPECT_EQ(Host("/etc/hostname"), "/etc/hostname");

  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(Host("c\\file"), dir_.path() + "/c/file");
  // Only "/" begins a host path; a path without a drive is relative to the current folder.
  EXPECT_EQ(Host("\\c\\file"), dir_.path() + "/c/file");
  std::filesystem::current_path(cwd);
}

TEST_F(PosixEnvTest, DotDotNeverClimbsAboveTheDrive) {
  EXPECT_EQ(Host("C:\\a\\..\\..\\..\\etc"), dir_.path() + "/c/etc");
}

TEST_F(PosixEnvTest, LookupIgnoresCasePerComponent) {
  std::filesystem::create_directories(dir_.path() + "/c/ZRV/{ABCDEF}");
  WriteHostFile(dir_.path() + "/c/ZRV/{ABCDEF}/Box.lst", "x");
  EXPECT_EQ(Host("c:\\zrv\\{abcdef}\\box.lst"), dir_.path() + "/c/ZRV/{ABCDEF}/Box.lst");
  // A new name below an existing folder keeps the case it was given.
  EXPECT_EQ(Host("C:\\zrv\\{abcdef}\\New.Bix"), dir_.path() + "/c/ZRV/{ABCDEF}/New.Bix");
  // The exact name wins over one that only matches ignoring case.
  WriteHostFile(dir_.path() + "/c/ZRV/{ABCDEF}/box.lst", "y");
  EXPECT_EQ(Host("C:\\ZRV\\{ABCDEF}\\box.lst"), dir_.path() + "/c/ZRV/{ABCDEF}/box.lst");
}

// The watched folders that were opened (as reading a folder's entries does) since the last call.
class FolderOpenWatch {
 public:
  explicit FolderOpenWatch(const std::vector<std::string>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const std::string& folder : folders)
      names_[::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR)] = folder;
  }
  ~FolderOpenWatch() { ::close(fd_); }
  bool ok() const { return fd_ >= 0 && names_.count(-1) == 0; }

  std::set<std::string> Opened() {
    std::set<std::string> opened;
    alignas(struct inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(at);
        if (event->len == 0 && names_.count(event->wd)) opened.insert(names_[event->wd]);
        at += sizeof(struct inotify_event) + event->len;
      }
    }
    return opened;
  }

 private:
  int fd_;
  std::map<int, std::string> names_;
};

// Each component is taken exactly when it exists, without reading its folder; only from the
// first component that is missing is a folder read for a name that matches ignoring case.
TEST_F(PosixEnvTest, ReadsFoldersOnlyFromTheFirstMissingComponent) {
  std::string c = dir_.path() + "/c", zrv = c + "/ZRV", site = zrv + "/{ABCDEF}";
  std::filesystem::create_directories(site);
  WriteHostFile(site + "/Box.lst", "x");
  WriteHostFile(site + "/BOX.LST", "y");
  struct Case {
    const char* path;
    std::string host;
    std::set<std::string> read;  // the folders read on the way
  } cases[] = {
      {"C:\\ZRV\\{ABCDEF}\\Box.lst", site + "/Box.lst", {}},
      {"C:\\ZRV\\..\\ZRV\\.\\{ABCDEF}\\BOX.LST", site + "/BOX.LST", {}},
      {"C:/ZRV//{ABCDEF}/", site, {}},
      // Of two names that differ only by case, the first in byte order.
      {"C:\\ZRV\\{ABCDEF}\\box.lst", site + "/BOX.LST", {site}},
      {"C:\\ZRV\\{ABCDEF}\\New.Bix", site + "/New.Bix", {site}},
      {"c:\\zrv\\{ABCDEF}\\Box.lst", site + "/Box.lst", {c}},
      {"c:\\zrv\\sub\\..\\{abcdef}\\box.lst", site + "/BOX.LST", {c, zrv, site}},
      // Below a missing folder nothing is looked up.
      {"C:\\ZRV\\none\\zrv\\x", zrv + "/none/zrv/x", {zrv}},
      {"C:\\none\\..\\zrv\\{ABCDEF}", site, {c}},
  };
  FolderOpenWatch watch({c, zrv, site});
  ASSERT_TRUE(watch.ok());
  for (const Case& test : cases) {
    EXPECT_EQ(Host(test.path), test.host) << test.path;
    EXPECT_EQ(watch.Opened(), test.read) << test.path;
  }
}

// A file named exactly is opened and looked at without reading any folder on the way, however
// its path is spelled ("." and ".." components, doubled separators, a ".." at the drive's top).
TEST_F(PosixEnvTest, AnExactlyNamedFileIsReachedWithoutReadingAFolder) {
  std::string c = dir_.path() + "/c", zrv = c + "/ZRV", site = zrv + "/{ABCDEF}";
  std::filesystem::create_directories(site);
  WriteHostFile(site + "/Box.lst", "x");
  // Where a ".." taken wrongly would lead: above the drive, or nowhere.
  for (const std::string& decoy : {dir_.path() + "/ZRV/{ABCDEF}", zrv + "/ZRV/{ABCDEF}",
                                   zrv + "/x/{ABCDEF}", c + "/ZRV/ZRV/x/{ABCDEF}"}) {
    std::filesystem::create_directories(decoy);
    WriteHostFile(decoy + "/Box.lst", "decoy");
  }
  FolderOpenWatch watch({c, zrv, site});
  ASSERT_TRUE(watch.ok());
  for (const char* path : {"C:\\ZRV\\{ABCDEF}\\Box.lst", "C:\\ZRV\\..\\ZRV\\.\\{ABCDEF}\\Box.lst",
                           "C:/ZRV//{ABCDEF}/Box.lst", "C:\\..\\ZRV\\x\\..\\{ABCDEF}\\Box.lst"}) {
    SCOPED_TRACE(path);
    CFile file(env_.get());
    EXPECT_TRUE(file.Open(path, CFile::modeRead));
    EXPECT_EQ(file.GetLength(), 1);
    EXPECT_TRUE(file.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite));
    EXPECT_EQ(file.GetLength(), 1);
    dvr::FileStamp stamp;
    EXPECT_TRUE(env_->GetFileStamp(path, &stamp));
    EXPECT_EQ(stamp.size, 1u);
    EXPECT_EQ(watch.Opened(), std::set<std::string>{});
  }
}

TEST_F(PosixEnvTest, FindFilesMatchesWildcardsIgnoringCase) {
  std::string folder = dir_.Sub("c/Data");
  for (const char* name : {"00000001.bix", "00000001.box", "00000002.BIX", "Time.inx", "notes"})
    WriteHostFile(folder + "/" + name, "12345");
  std::filesystem::create_directories(folder + "/sub.bix");

  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"C:\\data\\*.bix", {"00000001.bix", "00000002.BIX", "sub.bix"}},
      {"C:\\DATA\\0000000?.box", {"00000001.box"}},
      {"C:\\Data\\*.*",
       {"00000001.bix", "00000001.box", "00000002.BIX", "Time.inx", "notes", "sub.bix"}},
      {"C:\\Data\\time.INX", {"Time.inx"}},
      {"C:\\Data\\*.lst", {}},
  };
  for (const Case& c : cases) {
    std::vector<dvr::FindData> found;
    ASSERT_TRUE(env_->FindFiles(c.pattern, &found)) << c.pattern;
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.name);
    EXPECT_EQ(names, c.names) << c.pattern;
  }

  std::vector<dvr::FindData> found;
  ASSERT_TRUE(env_->FindFiles("C:\\Data\\*.bix", &found));
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_EQ(found[0].attributes & dvr::kAttributeDirectory, 0u);
  EXPECT_EQ(found[2].attributes & dvr::kAttributeDirectory, dvr::kAttributeDirectory);
  EXPECT_FALSE(env_->FindFiles("C:\\Missing\\*", &found));
  EXPECT_FALSE(env_->FindFiles("Q:\\*", &found));
}

// Both listings give their entries in byte order of the names, however long the part two names
// share.
TEST_F(PosixEnvTest, ListingsAreInByteOrderOfTheNames) {
  const std::string folder = dir_.Sub("c/Order");
  const std::set<std::string> names = {
      "a",        "abc",         "ab\xe9",       "abcdefgh",     "abcdefgh10",   "abcdefgh2",
      "abcdefgi", "B",           "00000002.box", "00000002.bix", "00000010.bix", "0000000A.bix",
      "\xff",     "abcdefgh\xe9"};
  for (const std::string& name : names) WriteHostFile(folder + "/" + name, "x");
  const std::vector<std::string> expected(names.begin(), names.end());
  for (bool sizes : {true, false}) {
    SCOPED_TRACE(sizes ? "FindFiles" : "FindFileNames");
    std::vector<dvr::FindData> found;
    ASSERT_TRUE(sizes ? env_->FindFiles("C:\\Order\\*.*", &found)
                      : env_->FindFileNames("C:\\Order\\*.*", &found));
    std::vector<std::string> listed;
    for (const dvr::FindData& entry : found) listed.push_back(entry.name);
    EXPECT_EQ(listed, expected);
  }
}

// A listing of names and kinds gives every entry FindFiles gives, each of the same kind: a link
// lists as what it points to, a dangling link not at all.
TEST_F(PosixEnvTest, FindFileNamesListsTheEntriesAndKindsOfFindFiles) {
  const std::string folder = dir_.Sub("c/Data");
  WriteHostFile(folder + "/00000001.bix", "12345");
  std::filesystem::create_directories(folder + "/sub");
  ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder + "/00000001.bix", folder + "/toFile.bix");
  std::filesystem::create_symlink(folder + "/sub", folder + "/toFolder");
  std::filesystem::create_symlink(folder + "/never-made", folder + "/dangling");
  for (const char* pattern : {"C:\\data\\*.*", "C:\\Data\\*.BIX", "c:\\DATA\\to*"}) {
    SCOPED_TRACE(pattern);
    std::vector<dvr::FindData> full, names;
    ASSERT_TRUE(env_->FindFiles(pattern, &full));
    ASSERT_TRUE(env_->FindFileNames(pattern, &names));
    ASSERT_EQ(names.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(names[i].name, full[i].name);
      EXPECT_EQ(names[i].attributes, full[i].attributes) << full[i].name;
      EXPECT_EQ(names[i].size, 0u) << full[i].name;
    }
  }
  std::vector<dvr::FindData> names;
  ASSERT_TRUE(env_->FindFileNames("C:\\Data\\*.*", &names));
  std::vector<std::pair<std::string, uint32_t>> kinds;
  for (const dvr::FindData& entry : names) kinds.emplace_back(entry.name, entry.attributes);
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, uint32_t>>{
                       {"00000001.bix", dvr::kAttributeNormal},
                       {"pipe", dvr::kAttributeNormal},
                       {"sub", dvr::kAttributeDirectory},
                       {"toFile.bix", dvr::kAttributeNormal},
                       {"toFolder", dvr::kAttributeDirectory},
                   }));
  std::vector<dvr::FindData> none;
  EXPECT_FALSE(env_->FindFileNames("C:\\Missing\\*", &none));
  EXPECT_FALSE(env_->FindFileNames("Q:\\*", &none));

  // Through a wrapper, and from an Env that has only FindFiles, the same listing.
  dvr::FaultInjectionEnv counting(env_.get());
  std::vector<dvr::FindData> wrapped;
  ASSERT_TRUE(counting.FindFileNames("C:\\Data\\*.*", &wrapped));
  EXPECT_EQ(counting.counters().listings, 1);
  EXPECT_EQ(wrapped.size(), names.size());
  struct FindFilesOnly : dvr::EnvWrapper {
    using EnvWrapper::EnvWrapper;
    bool FindFileNames(const std::string& pattern, std::vector<dvr::FindData>* out) override {
      return Env::FindFileNames(pattern, out);  // the base's own listing
    }
  } findFilesOnly(env_.get());
  std::vector<dvr::FindData> fallback;
  ASSERT_TRUE(findFilesOnly.FindFileNames("C:\\Data\\*.*", &fallback));
  ASSERT_EQ(fallback.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(fallback[i].name, names[i].name);
    EXPECT_EQ(fallback[i].attributes, names[i].attributes);
    EXPECT_EQ(fallback[i].size, 0u);
  }
}

TEST_F(PosixEnvTest, FolderAndFileOperations) {
  EXPECT_TRUE(env_->CreateDirectory("C:\\ZRV"));
  EXPECT_FALSE(env_->CreateDirectory("C:\\ZRV"));           // exists already
  EXPECT_FALSE(env_->CreateDirectory("C:\\none\\deeper"));  // parent missing
  WriteHostFile(dir_.path() + "/c/ZRV/a", "1");
  EXPECT_TRUE(env_->RenameFile("C:\\ZRV\\a", "C:\\ZRV\\b"));
  EXPECT_TRUE(env_->DeleteFile("C:\\zrv\\B"));
  EXPECT_FALSE(env_->DeleteFile("C:\\ZRV\\b"));
  EXPECT_TRUE(env_->SyncDirectory("C:\\ZRV"));

  std::vector<dvr::Drive> drives = env_->GetDrives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[1].type, DriveType::kRemovable);
  dvr::DiskSpace space;
  EXPECT_TRUE(env_->GetDiskSpace("C:\\", &space));
  EXPECT_GT(space.total, 0u);
  uint32_t serial = 0;
  EXPECT_TRUE(env_->GetVolumeSerial("C:\\", &serial));

  WriteHostFile(dir_.path() + "/d/x", "1");
  std::filesystem::create_directories(dir_.path() + "/d/y/z");
  EXPECT_TRUE(env_->EmptyFolder("D:\\"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/d"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() + "/d"));
}

class FileTest : public PosixEnvTest {};

// A file made long by SetLength takes only the space of what was written into it.
TEST_F(FileTest, SpaceUsedLeavesOutTheHolesOfASparseFile) {
  constexpr int64_t kLength = 64 << 20;
  const std::vector<char> written(8192, 'x');
  {
    auto file = env_->OpenFile("C:\\sparse.box", {.write = true, .create = true}, nullptr);
    ASSERT_NE(file, nullptr);
    file->SetLength(kLength);
    file->Write(written.data(), written.size());
    file->Flush();
  }
  dvr::FindData info;
  ASSERT_TRUE(env_->GetFileInfo("C:\\sparse.box", &info));
  EXPECT_EQ(info.size, static_cast<uint64_t>(kLength));
  uint64_t used = 0;
  ASSERT_TRUE(env_->GetSpaceUsed("c:\\SPARSE.box", &used));
  EXPECT_GE(used, written.size());
  EXPECT_LT(used, uint64_t{1} << 20);
  EXPECT_FALSE(env_->GetSpaceUsed("C:\\none.box", &used));
}

TEST_F(FileTest, OpenFlagsReadWriteSeekAndLength) {
  CFile file(env_.get());
  EXPECT_FALSE(file.Open("C:\\f.bin", CFile::modeRead));  // missing
  CFileException error;
  EXPECT_FALSE(file.Open("Q:\\f.bin", CFile::modeRead, &error));
  ASSERT_TRUE(file.Open("C:\\f.bin", CFile::modeCreate | CFile::modeReadWrite));
  file.Write("abcdef", 6);
  EXPECT_EQ(file.GetLength(), 6);
  file.SetLength(10);
  EXPECT_EQ(file.Seek(-4, CFile::end), 6);
  char buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(file.Read(buffer, 8), 4u);  // the extension reads as zero bytes
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
  EXPECT_EQ(file.GetFilePath(), "C:\\f.bin");
  EXPECT_THROW(file.Seek(-1, CFile::begin), CFileException);
  file.Close();
  EXPECT_EQ(file.GetFilePath(), "");
  EXPECT_THROW(file.Read(buffer, 1), CFileException);

  // Create with no-truncate keeps the contents; create alone empties the file.
  ASSERT_TRUE(file.Open("C:\\f.bin", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
  EXPECT_EQ(file.GetLength(), 10);
  ASSERT_TRUE(file.Open("C:\\f.bin", CFile::modeCreate | CFile::modeWrite));
  EXPECT_EQ(file.GetLength(), 0);
}

TEST_F(FileTest, ThePositionMovesWithReadsWritesAndSeeksOnly) {
  CFile file(env_.get());
  ASSERT_TRUE(file.Open("C:\\p.bin", CFile::modeCreate | CFile::modeReadWrite));
  file.Write("abc", 3);
  EXPECT_EQ(file.GetPosition(), 3);
  // A write beyond the end leaves zero bytes before it.
  EXPECT_EQ(file.Seek(2, CFile::current), 5);
  file.Write("z", 1);
  EXPECT_EQ(file.GetLength(), 6);
  // A refused seek leaves the position where it was.
  EXPECT_THROW(file.Seek(-7, CFile::current), CFileException);
  EXPECT_EQ(file.GetPosition(), 6);
  file.SeekToBegin();
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 8), 6u);
  EXPECT_EQ(std::string(buffer, 6), std::string("abc\0\0z", 6));
  EXPECT_EQ(file.GetPosition(), 6);
  // SetLength keeps the position, also beyond the new end.
  file.SetLength(2);
  EXPECT_EQ(file.GetPosition(), 6);
  EXPECT_EQ(file.Read(buffer, 1), 0u);

  // Another handle's writes are seen, and the end is the file's end as it is now.
  CFile other(env_.get());
  ASSERT_TRUE(other.Open("C:\\p.bin", CFile::modeReadWrite));
  other.SeekToEnd();
  other.Write("QRST", 4);
  EXPECT_EQ(file.SeekToEnd(), 6);
  EXPECT_EQ(file.Seek(-4, CFile::current), 2);
  EXPECT_EQ(file.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "QRST");
}

// A gathered write puts its two pieces one after the other at the position, either may be
// empty, and the position ends after both.
TEST_F(FileTest, AGatheredWriteWritesBothPiecesInOrder) {
  dvr::OpenMode mode;
  mode.write = mode.create = true;
  int error = 0;
  auto file = env_->OpenFile("C:\\g.bin", mode, &error);
  ASSERT_NE(file, nullptr) << error;
  file->WriteGathered("head", 4, "-tail", 5);
  file->WriteGathered("", 0, "+two", 4);
  file->WriteGathered("+one", 4, nullptr, 0);
  EXPECT_EQ(file->Tell(), 17);
  file->Seek(2, 0);
  file->WriteGathered("AD", 2, "-T", 2);
  file->Seek(0, 0);
  char buffer[32] = {};
  ASSERT_EQ(file->Read(buffer, sizeof buffer), 17u);
  EXPECT_EQ(std::string(buffer, 17), "heAD-Tail+two+one");
}

TEST_F(FileTest, WritingToAReadOnlyFileThrows) {
  WriteHostFile(dir_.path() + "/c/r", "x");
  CFile file(env_.get());
  ASSERT_TRUE(file.Open("C:\\r", CFile::modeRead));
  EXPECT_THROW(file.Write("y", 1), CFileException);
}

TEST_F(FileTest, FaultInjectionCountsAndFails) {
  dvr::FaultInjectionEnv faults(env_.get());
  CFile file(&faults);
  ASSERT_TRUE(file.Open("C:\\g", CFile::modeCreate | CFile::modeReadWrite));
  file.Write("0123456789", 10);
  file.SeekToBegin();
  char buffer[4];
  file.Read(buffer, 4);
  EXPECT_EQ(faults.counters().opens, 1);
  EXPECT_EQ(faults.counters().bytesWritten, 10);
  EXPECT_EQ(faults.counters().reads, 1);
  EXPECT_EQ(faults.counters().bytesRead, 4);

  faults.FailWritesAfter(3);
  file.Write("abc", 3);
  try {
    file.Write("d", 1);
    FAIL() << "a full disk must throw";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_lOsError, ENOSPC);
    EXPECT_EQ(e.m_strFileName, "C:\\g");
  }
  faults.FailReads(true);
  EXPECT_THROW(file.Read(buffer, 1), CFileException);
  faults.FailOpens([](const std::string& path) { return path.find(".bix") != std::string::npos; });
  EXPECT_FALSE(file.Open("C:\\g.bix", CFile::modeCreate | CFile::modeWrite));
}

// Opens through the CFile modes, reading, writing, creating and emptying.
constexpr uint32_t kEveryOpenMode[] = {
    CFile::modeRead,
    CFile::modeReadWrite,
    CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite,
    CFile::modeCreate | CFile::modeReadWrite,
};

TEST_F(FileTest, ASymbolicLinkInTheFilesPlaceDoesNotOpen) {
  const std::string outside = dir_.Sub("outside");
  WriteHostFile(outside + "/target", "recorded elsewhere");
  std::filesystem::create_symlink(outside + "/target", dir_.path() + "/c/link");
  std::filesystem::create_symlink(outside + "/never-made", dir_.path() + "/c/dangling");
  for (uint32_t flags : kEveryOpenMode) {
    for (const char* name : {"C:\\link", "C:\\dangling"}) {
      SCOPED_TRACE(testing::Message() << name << " flags " << flags);
      CFile file(env_.get());
      CFileException error;
      EXPECT_FALSE(file.Open(name, flags, &error));
      EXPECT_EQ(error.m_lOsError, ELOOP);
    }
  }
  std::ifstream target(outside + "/target", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "recorded elsewhere");
  EXPECT_FALSE(std::filesystem::exists(outside + "/never-made"));

  // Deleting the link removes the link, never what it points to.
  EXPECT_TRUE(env_->DeleteFile("C:\\link"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_.path() + "/c/link"));
  EXPECT_TRUE(std::filesystem::exists(outside + "/target"));
}

TEST_F(FileTest, FoldersOnTheWayMayBeSymbolicLinks) {
  // A drive mapped to a link (a mount elsewhere) and a data folder that is a link.
  const std::string disk = dir_.Sub("disk");
  std::filesystem::create_symlink(disk, dir_.path() + "/e");
  std::filesystem::create_directories(disk + "/real");
  std::filesystem::create_symlink(disk + "/real", disk + "/ZRV");
  DriveMap map;
  map.Set('E', dir_.path() + "/e");
  std::unique_ptr<dvr::Env> env = dvr::NewPosixEnv(map);
  for (uint32_t flags : kEveryOpenMode) {
    SCOPED_TRACE(flags);
    CFile file(env.get());
    if (flags == CFile::modeRead || flags == CFile::modeReadWrite) {
      EXPECT_FALSE(file.Open("E:\\ZRV\\f", flags));  // not made yet
      continue;
    }
    ASSERT_TRUE(file.Open("E:\\ZRV\\f", flags));
    file.Write("x", 1);
  }
  EXPECT_TRUE(std::filesystem::exists(disk + "/real/f"));
  CFile file(env.get());
  EXPECT_TRUE(file.Open("E:\\ZRV\\f", CFile::modeRead));
}

TEST_F(FileTest, OnlyARegularFileOpens) {
  std::filesystem::create_directories(dir_.path() + "/c/folder");
  ASSERT_EQ(::mkfifo((dir_.path() + "/c/pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    int osError;
  } cases[] = {{"C:\\folder", EISDIR}, {"C:\\pipe", EINVAL}};
  for (const Case& c : cases) {
    for (uint32_t flags : kEveryOpenMode) {
      SCOPED_TRACE(testing::Message() << c.name << " flags " << flags);
      // A named pipe with no writer would hold a blocking open up for good.
      CFile file(env_.get());
      CFileException error;
      EXPECT_FALSE(file.Open(c.name, flags, &error));
      EXPECT_EQ(error.m_lOsError, c.osError);
    }
  }
  // A regular file opened so reads as usual, waiting on nothing.
  WriteHostFile(dir_.path() + "/c/plain", "abc");
  CFile file(env_.get());
  ASSERT_TRUE(file.Open("C:\\plain", CFile::modeRead));
  char buffer[4] = {};
  EXPECT_EQ(file.Read(buffer, 4), 3u);
}

// The names in a folder, in byte order.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return {names.begin(), names.end()};
}

// A file is opened under any letter case of its name: a create or truncate open of a name that
// differs from a stored one only in case opens the stored file, never a second one beside it.
TEST_F(FileTest, EveryOpenFindsAnExistingFileWhoseNameDiffersInCase) {
  const std::string folder = dir_.Sub("c/ZRV");
  struct Case {
    uint32_t flags;
    uint64_t lengthAfter;  // of the stored file once opened
  } cases[] = {
      {CFile::modeRead, 3},
      {CFile::modeReadWrite, 3},
      {CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite, 3},
      {CFile::modeCreate | CFile::modeReadWrite, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    WriteHostFile(folder + "/Box.lst", "old");
    CFile file(env_.get());
    ASSERT_TRUE(file.Open("C:\\ZRV\\BOX.LST", c.flags));
    EXPECT_EQ(static_cast<uint64_t>(file.GetLength()), c.lengthAfter);
    file.Close();
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"Box.lst"});
  }
  // A lock's file too.
  int error = 0;
  EXPECT_NE(env_->LockFile("C:\\ZRV\\box.LST", &error), nullptr);
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"Box.lst"});

  // A symbolic link found under another case is refused as it is under its own name.
  std::filesystem::create_symlink(folder + "/Box.lst", folder + "/link");
  for (uint32_t flags : kEveryOpenMode) {
    SCOPED_TRACE(flags);
    CFile file(env_.get());
    CFileException refused;
    EXPECT_FALSE(file.Open("C:\\ZRV\\LINK", flags, &refused));
    EXPECT_EQ(refused.m_lOsError, ELOOP);
  }
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"Box.lst", "link"}));
}

// The calls that look at one path answer for the file the resolution names: the exact name when
// it exists, else the stored name that matches it ignoring case.
TEST_F(PosixEnvTest, SinglePathCallsAnswerForTheFileTheResolutionNames) {
  const std::string folder = dir_.Sub("c/ZRV");
  WriteHostFile(folder + "/Box.lst", "12345");
  WriteHostFile(folder + "/box.lst", "1");
  struct Case {
    const char* path;
    std::string name;  // the stored file it names
    uint64_t size;
  } cases[] = {
      {"C:\\ZRV\\Box.lst", "Box.lst", 5},
      {"C:\\ZRV\\box.lst", "box.lst", 1},
      {"c:\\zrv\\BOX.lst", "Box.lst", 5},  // the first in byte order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat st;
    ASSERT_EQ(::lstat((folder + "/" + c.name).c_str(), &st), 0);
    dvr::FindData info;
    ASSERT_TRUE(env_->GetFileInfo(c.path, &info));
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.size, c.size);
    dvr::FileId id;
    ASSERT_TRUE(env_->GetFileId(c.path, &id));
    EXPECT_EQ(id,
              (dvr::FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
    dvr::FileStamp stamp;
    ASSERT_TRUE(env_->GetFileStamp(c.path, &stamp));
    EXPECT_EQ(stamp.id, id);
    EXPECT_EQ(stamp.size, c.size);
  }
  dvr::FindData info;
  dvr::FileId id;
  dvr::FileStamp stamp;
  EXPECT_FALSE(env_->GetFileInfo("C:\\ZRV\\none", &info));
  EXPECT_FALSE(env_->GetFileId("C:\\ZRV\\none\\x", &id));
  EXPECT_FALSE(env_->GetFileStamp("C:\\ZRV\\Box.lst\\x", &stamp));  // below a file
  EXPECT_TRUE(env_->SyncDirectory("c:\\zrv"));
  EXPECT_FALSE(env_->SyncDirectory("c:\\none"));
  dvr::DiskSpace space;
  EXPECT_TRUE(env_->GetDiskSpace("c:\\zrv", &space));

  EXPECT_TRUE(env_->DeleteFile("C:\\ZRV\\BOX.LST"));
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"box.lst"});
  EXPECT_FALSE(env_->DeleteFile("C:\\ZRV\\Box.lst\\x"));
}

}  // namespace

namespace {

// A lock is refused to every other holder, in this process and in another, until it is dropped.
TEST(FileLockTest, IsExclusiveAcrossHoldersAndProcessesUntilDropped) {
  dvrtest::TempHome home;
  dvr::Env* env = home.env();
  int error = 0;
  auto lock = env->LockFile("C:\\recorder.lock", &error);
  ASSERT_TRUE(lock) << error;
  EXPECT_FALSE(env->LockFile("C:\\recorder.lock", &error));
  EXPECT_EQ(error, EWOULDBLOCK);

  pid_t child = ::fork();
  if (child == 0) _exit(env->LockFile("C:\\recorder.lock", nullptr) ? 0 : 3);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3) << "another process took a held lock";

  lock.reset();
  EXPECT_TRUE(env->LockFile("C:\\recorder.lock", &error));
  EXPECT_FALSE(env->LockFile("Q:\\recorder.lock", &error)) << "a drive that is not there";
  EXPECT_EQ(error, ENOENT);
}

// A listing and a file's entry tell the bytes a file takes besides its length: a file with a
// hole takes less than its length, a written one at least its length.
TEST_F(PosixEnvTest, AnEntryTellsTheBytesItsFileTakes) {
  constexpr uint64_t kLength = 8 << 20;
  dvr::OpenMode mode;
  mode.write = mode.create = true;
  std::unique_ptr<dvr::File> sparse = env_->OpenFile("C:\\sparse.bin", mode, nullptr);
  ASSERT_TRUE(sparse);
  sparse->SetLength(kLength);
  sparse->Write("x", 1);
  sparse->Flush();
  std::unique_ptr<dvr::File> whole = env_->OpenFile("C:\\whole.bin", mode, nullptr);
  ASSERT_TRUE(whole);
  const std::string bytes(64 << 10, 'w');
  whole->Write(bytes.data(), bytes.size());
  whole->Flush();
  struct stat st;
  ASSERT_EQ(::stat(Host("C:\\sparse.bin").c_str(), &st), 0);
  const uint64_t sparseTakes = static_cast<uint64_t>(st.st_blocks) * 512;
  ASSERT_LT(sparseTakes, kLength) << "this file system keeps no holes";

  dvr::FindData info;
  ASSERT_TRUE(env_->GetFileInfo("C:\\sparse.bin", &info));
  EXPECT_EQ(info.size, kLength);
  EXPECT_EQ(info.allocated, sparseTakes);
  ASSERT_TRUE(env_->GetFileInfo("C:\\whole.bin", &info));
  EXPECT_GE(info.allocated, bytes.size());
  std::vector<dvr::FindData> listed;
  ASSERT_TRUE(env_->FindFiles("C:\\*.bin", &listed));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].allocated, sparseTakes);
  EXPECT_GE(listed[1].allocated, bytes.size());
  ASSERT_TRUE(env_->FindFileNames("C:\\*.bin", &listed));
  for (const dvr::FindData& entry : listed) EXPECT_EQ(entry.allocated, 0u) << entry.name;
}

}  // namespace
