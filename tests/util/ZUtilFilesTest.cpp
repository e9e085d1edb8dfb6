/*
 * Checks the CZUtil functions for paths, folders, files and drives, with temporary host folders
 * standing in for Windows drives. TempHome takes a map of drive letters to folders; a test then
 * prepares entries through host paths and queries them through paths such as C:\ZRV. Most drive
 * tests share the map of ZUtilDrivesTest, while those that need other letters or types build their
 * own. A map has to exist before the first call that names a drive, and its folders have to
 * outlive it. The path splitters work on text alone and need no map.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "format/ResultCodes.h"
#include "platform/FindData.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

namespace fs = std::filesystem;
using dvrtest::TempDir;
using dvrtest::TempHome;

// Replaces the content of an existing file. The folder must already be there: a failed open isn't
// reported and shows only in later checks. The stream closes at the end of the statement, so the
// bytes are written before the next call looks.
void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Changes the current folder for the lifetime of the object.
class ScopedCurrentFolder {
 public:
  // The old folder is saved before the change, in the initializer, so the destructor has a place
  // to return to. A folder that doesn't exist makes the constructor throw.
  explicit ScopedCurrentFolder(const std::string& folder) : old_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedCurrentFolder() {
    // The overload with an error code is used since an exception leaving a destructor would end
    // the program.
    std::error_code ignored;
    fs::current_path(old_, ignored);
  }
  // A copy would change the folder back a second time, at a moment nobody expects.
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  fs::path old_;
};

// Drive folders c, d, e of a temporary folder, mapped as C: and D: fixed and E: removable.
class ZUtilDrivesTest : public ::testing::Test {
 protected:
  ZUtilDrivesTest()
      : home_("C=" + disks_.Sub("c") + ";D=" + disks_.Sub("d") + ";E=" + disks_.Sub("e") +
              ",removable") {}

  // Gives the host side of a drive path: Host("c/ZRV") is the folder that the functions under test
  // see as C:\ZRV.
  std::string Host(const std::string& name) const { return disks_.path() + "/" + name; }

  // Must be declared before home_, whose initializer takes the drive folders from it. The map is
  // also destroyed first, while the folders still exist.
  TempDir disks_;
  TempHome home_;
};

// --- Path splitters ----------------------------------------------------------------------------

struct SplitCase {
  const char* path;
  // What follows the last backslash, or the whole text if there is none.
  const char* fileName;
  // What precedes the last backslash, without that backslash, so C:\a gives C: and not C:\.
  const char* folder;
  // Filled only where a backslash follows the colon; a bare C: counts as a file name and has no
  // drive.
  const char* drive;
  // Equals GetPath applied twice in each row: C:\a\b\c gives C:\a\b and then C:\a, while C:\a
  // gives C: and then an empty text.
  const char* up;
};

TEST(ZUtilPathTest, SplitsOnBackslashOnly) {
  const SplitCase cases[] = {
      {"C:\\ZRV\\{SUID}\\00000001.bix", "00000001.bix", "C:\\ZRV\\{SUID}", "C:", "C:\\ZRV"},
      {"C:\\ZRV\\", "", "C:\\ZRV", "C:", "C:"},
      {"C:\\a\\b\\c", "c", "C:\\a\\b", "C:", "C:\\a"},
      {"C:\\a", "a", "C:", "C:", ""},
      {"C:\\", "", "C:", "C:", ""},
      {"C:", "C:", "", "", ""},
      {"name.bix", "name.bix", "", "", ""},
      {"\\ZRV\\x", "x", "\\ZRV", "", ""},
      {"\\x", "x", "", "", ""},
      {"C:/ZRV/x", "C:/ZRV/x", "", "", ""},
      {"", "", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(CZUtil::GetFileName(c.path), c.fileName) << c.path;
    EXPECT_EQ(CZUtil::GetPath(c.path), c.folder) << c.path;
    EXPECT_EQ(CZUtil::GetPathDrive(c.path), c.drive) << c.path;
    EXPECT_EQ(CZUtil::UpDir(c.path), c.up) << c.path;
  }
}

// --- Folder and file tests ----------------------------------------------------------------------

TEST_F(ZUtilDrivesTest, IsDirectoryAndIsFileTellEntriesApart) {
  fs::create_directories(Host("c/ZRV"));
  // Five bytes, the size that nFileSizeLow must show further down.
  WriteHostFile(Host("c/ZRV/00000001.bix"), "12345");

  EXPECT_EQ(CZUtil::IsDirectory("C:\\ZRV"), 1);
  EXPECT_EQ(CZUtil::IsDirectory("c:\\zrv"), 1);  // lookup ignores case
  EXPECT_EQ(CZUtil::IsDirectory("C:\\"), 0);     // a root has no entry of its own
  EXPECT_EQ(CZUtil::IsDirectory("C:"), 0);
  EXPECT_EQ(CZUtil::IsDirectory("C:\\ZRV\\00000001.bix"), 0);
  EXPECT_EQ(CZUtil::IsDirectory("C:\\missing"), 0);
  EXPECT_EQ(CZUtil::IsDirectory("Q:\\ZRV"), 0);  // a drive that is not there

  EXPECT_EQ(CZUtil::IsFile("C:\\ZRV\\00000001.bix"), 1);
  EXPECT_EQ(CZUtil::IsFile("C:\\ZRV\\00000001.BIX"), 1);
  EXPECT_EQ(CZUtil::IsFile("C:\\ZRV"), 0);
  EXPECT_EQ(CZUtil::IsFile("C:\\ZRV\\00000002.bix"), 0);
  EXPECT_EQ(CZUtil::IsFile("C:\\ZRV\\*.box"), 0);

  WIN32_FIND_DATAA info;
  // Filled with a non-zero pattern so that fields expected to be zero or empty, such as
  // nFileSizeHigh, pass only if the call has written them.
  std::memset(&info, 0x5A, sizeof(info));
  ASSERT_EQ(CZUtil::IsFile("C:\\ZRV\\*.bix", &info), 1);
  EXPECT_STREQ(info.cFileName, "00000001.bix");
  // 0x10 is the directory attribute of Windows, clear for a file and set for a folder.
  EXPECT_EQ(info.dwFileAttributes & 0x10u, 0u);
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(info.nFileSizeHigh, 0u);
  EXPECT_STREQ(info.cAlternateFileName, "");

  // The record of the file is reused, so the name and the attribute must both be overwritten.
  ASSERT_EQ(CZUtil::IsDirectory("C:\\Z*", &info), 1);
  EXPECT_STREQ(info.cFileName, "ZRV");
  EXPECT_EQ(info.dwFileAttributes & 0x10u, 0x10u);
}

TEST_F(ZUtilDrivesTest, PatternTakesTheFirstEntryOfTheWantedKind) {
  fs::create_directories(Host("c/box1"));
  WriteHostFile(Host("c/box2"), "xy");
  fs::create_directories(Host("c/box3"));

  WIN32_FIND_DATAA info{};
  // The pattern fits two folders and a file. IsFile has to pass over box1 and go on to box2
  // instead of judging the first match.
  ASSERT_EQ(CZUtil::IsFile("C:\\box?", &info), 1);
  EXPECT_STREQ(info.cFileName, "box2");
  EXPECT_EQ(info.nFileSizeLow, 2u);
  ASSERT_EQ(CZUtil::IsDirectory("C:\\box*", &info), 1);
  EXPECT_STREQ(info.cFileName, "box1");

  // A failed test leaves the record alone.
  std::memset(&info, 0x5A, sizeof(info));
  // box1 exists but is a folder, so the entry is found and still not copied to the record.
  EXPECT_EQ(CZUtil::IsFile("C:\\box1", &info), 0);
  EXPECT_EQ(static_cast<unsigned char>(info.cFileName[0]), 0x5Au);
}

// The two functions differ on a missing file: GetFileSize gives -1, while GetFileLength gives 0,
// which a caller can't tell from an empty file.
TEST_F(ZUtilDrivesTest, SizesOfFiles) {
  fs::create_directories(Host("c/ZRV"));
  WriteHostFile(Host("c/ZRV/a.box"), std::string(1000, 'x'));

  EXPECT_EQ(CZUtil::GetFileSize("C:\\ZRV\\a.box"), 1000);
  EXPECT_EQ(CZUtil::GetFileSize("C:\\ZRV\\*.box"), 1000);
  EXPECT_EQ(CZUtil::GetFileSize("C:\\ZRV\\b.box"), -1);
  EXPECT_EQ(CZUtil::GetFileSize("Q:\\a.box"), -1);
  EXPECT_EQ(CZUtil::GetFileLength("C:\\ZRV\\a.box"), 1000u);
  EXPECT_EQ(CZUtil::GetFileLength("C:\\ZRV\\b.box"), 0u);
  EXPECT_EQ(CZUtil::GetFileLength("C:\\ZRV"), 0u);  // a folder is no file
}

TEST_F(ZUtilDrivesTest, SizesOfFilesBeyondFourGigabytesKeepTheLowHalf) {
  const std::string host = Host("c/big.box");
  WriteHostFile(host, "");
  std::error_code ec;
  // The size is 4294967303 bytes, which splits into a high half of 1 and a low half of 7. A file
  // system that refuses it sets the error code, and the test is skipped.
  fs::resize_file(host, (uint64_t{1} << 32) + 7, ec);  // sparse: takes no room
  if (ec) GTEST_SKIP() << "no sparse files here";

  WIN32_FIND_DATAA info{};
  ASSERT_EQ(CZUtil::IsFile("C:\\big.box", &info), 1);
  EXPECT_EQ(info.nFileSizeHigh, 1u);
  EXPECT_EQ(info.nFileSizeLow, 7u);
  // Both size functions report 7 here. The full size needs both halves of the find record.
  EXPECT_EQ(CZUtil::GetFileSize("C:\\big.box"), 7);
  EXPECT_EQ(CZUtil::GetFileLength("C:\\big.box"), 7u);
}

// --- MakeDirectory -------------------------------------------------------------------------------

TEST_F(ZUtilDrivesTest, MakeDirectoryCreatesTheWholeChain) {
  EXPECT_EQ(CZUtil::MakeDirectory("C:\\a\\b\\c"), 1);
  EXPECT_TRUE(fs::is_directory(Host("c/a/b/c")));
  EXPECT_EQ(CZUtil::MakeDirectory("C:\\a\\b\\c"), 1);  // existing folders are fine
  EXPECT_EQ(CZUtil::MakeDirectory("C:\\a\\b\\d"), 1);
  EXPECT_TRUE(fs::is_directory(Host("c/a/b/d")));
}

TEST_F(ZUtilDrivesTest, MakeDirectoryStopsAtAFileInTheWay) {
  WriteHostFile(Host("c/a"), "plain");
  // The first component is a file, so the chain can't go on. The call fails and must leave the
  // file as it was.
  EXPECT_EQ(CZUtil::MakeDirectory("C:\\a\\b\\c"), 0);
  EXPECT_TRUE(fs::is_regular_file(Host("c/a")));
  EXPECT_EQ(CZUtil::MakeDirectory("C:\\x\\a"), 1);  // the same name elsewhere is no obstacle
  // Works because the call before has just created the folder x/a; WriteHostFile creates none.
  WriteHostFile(Host("c/x/a/leaf"), "plain");
  // A file as the last component fails too, although an entry of that name exists.
  EXPECT_EQ(CZUtil::MakeDirectory("C:\\x\\a\\leaf"), 0);
}

TEST_F(ZUtilDrivesTest, MakeDirectoryFailsOnADriveThatIsNotThere) {
  EXPECT_EQ(CZUtil::MakeDirectory("Q:\\a\\b"), 0);
}

TEST_F(ZUtilDrivesTest, MakeDirectoryNeverCreatesTheFirstRelativeComponent) {
  const std::string work = disks_.Sub("work");
  ScopedCurrentFolder cwd(work);
  // For a relative path the first component must already exist. Nothing is created when it is
  // missing, and once it is there the rest of the chain is made.
  EXPECT_EQ(CZUtil::MakeDirectory("top\\sub"), 0);
  EXPECT_FALSE(fs::exists(work + "/top"));

  fs::create_directories(work + "/top");
  EXPECT_EQ(CZUtil::MakeDirectory("top\\sub\\leaf"), 1);
  EXPECT_TRUE(fs::is_directory(work + "/top/sub/leaf"));
}

// --- Drives
// ---------------------------------------------------------------------------------------

TEST_F(ZUtilDrivesTest, LocalDrivesByType) {
  struct Case {
    // In the order of the arguments of GetLocalDrives. Each flag admits one type, and the result
    // is the union in letter order.
    int fixed, removable, cdrom, remote, floppy;
    const char* expected;
  };
  const Case cases[] = {
      {1, 0, 0, 0, 0, "CD"},  {0, 1, 0, 0, 0, "E"},
      {1, 1, 0, 0, 0, "CDE"}, {7, -1, 0, 0, 0, "CDE"},  // any non-zero flag means yes
      {0, 0, 1, 1, 0, ""},    {0, 0, 0, 0, 1, ""},
  };
  for (const Case& c : cases) {
    // Zeroed for each case, so the letters read as a C string even if the call adds no closing
    // zero.
    char drives[32] = {};
    // The result is 0 even when no drive fits; only the buffer tells how many were found.
    EXPECT_EQ(CZUtil::GetLocalDrives(c.fixed, c.removable, c.cdrom, c.remote, c.floppy, drives,
                                     sizeof(drives)),
              0);
    EXPECT_STREQ(drives, c.expected) << c.fixed << c.removable << c.cdrom << c.remote;
  }
}

TEST(ZUtilDrivesOtherTest, LocalDrivesStopAtSizeAndLeaveTheRestAlone) {
  TempDir disks;
  TempHome home("C=" + disks.Sub("c") + ";D=" + disks.Sub("d") + ";E=" + disks.Sub("e"));
  char drives[8];
  std::memset(drives, '#', sizeof(drives));
  // Three fixed drives meet a room of two. The third letter is dropped without an error, and the
  // '#' after CD shows that no closing zero is written past the size.
  EXPECT_EQ(CZUtil::GetLocalDrives(1, 0, 0, 0, 0, drives, 2), 0);
  EXPECT_EQ(std::string(drives, sizeof(drives)), "CD######");
  std::memset(drives, '#', sizeof(drives));
  // A size of zero, a negative size and a null buffer are accepted as requests that write nothing.
  EXPECT_EQ(CZUtil::GetLocalDrives(1, 0, 0, 0, 0, drives, 0), 0);
  EXPECT_EQ(CZUtil::GetLocalDrives(1, 0, 0, 0, 0, drives, -1), 0);
  EXPECT_EQ(CZUtil::GetLocalDrives(1, 0, 0, 0, 0, nullptr, 8), 0);
  EXPECT_EQ(std::string(drives, sizeof(drives)), "########");
}

TEST(ZUtilDrivesOtherTest, DrivesBelowCNeedTheFloppyFlag) {
  TempDir disks;
  // A drive without a type after its folder is fixed. R: is mapped, but to a folder that was not
  // created.
  TempHome home("A=" + disks.Sub("a") + ";C=" + disks.Sub("c") + ";R=" + disks.path() + "/missing");
  char drives[32] = {};
  CZUtil::GetLocalDrives(1, 0, 0, 0, 0, drives, sizeof(drives));
  EXPECT_STREQ(drives, "C");  // A: is never listed without the flag; R:'s folder is missing
  std::memset(drives, 0, sizeof(drives));
  CZUtil::GetLocalDrives(1, 0, 0, 0, 1, drives, sizeof(drives));
  EXPECT_STREQ(drives, "AC");
}

TEST_F(ZUtilDrivesTest, ProgramDriveFollowsTheCurrentFolder) {
  std::string drive;
  {
    // The current folder lies two levels below the folder of D:, and the answer is the root of the
    // drive, with its backslash.
    ScopedCurrentFolder cwd(disks_.Sub("d/sub/deeper"));
    EXPECT_EQ(CZUtil::GetProgExcuteDrive(&drive), 0);
    EXPECT_EQ(drive, "D:\\");
  }
  {
    ScopedCurrentFolder cwd(Host("e"));
    EXPECT_EQ(CZUtil::GetProgExcuteDrive(&drive), 0);
    EXPECT_EQ(drive, "E:\\");
  }
  {
    ScopedCurrentFolder cwd(disks_.Sub("outside"));
    drive = "x";
    EXPECT_EQ(CZUtil::GetProgExcuteDrive(&drive), 0);
    EXPECT_EQ(drive, "C:\\");
  }
}

TEST(ZUtilDrivesOtherTest, ProgramDriveIsTheInnermostOfNestedDriveFolders) {
  TempDir disks;
  // d's folder name begins like c's: only whole components count.
  TempHome home("C=" + disks.Sub("disk") + ";D=" + disks.Sub("disk/inner") +
                ";F=" + disks.Sub("disk2"));
  std::string drive;
  {
    // This folder lies in those of both C: and D:, and the deeper one wins.
    ScopedCurrentFolder cwd(disks.Sub("disk/inner/x"));
    CZUtil::GetProgExcuteDrive(&drive);
    EXPECT_EQ(drive, "D:\\");
  }
  {
    // The path begins with the same letters as the folder of C:, so a plain prefix comparison
    // would answer C: here.
    ScopedCurrentFolder cwd(disks.Sub("disk2"));
    CZUtil::GetProgExcuteDrive(&drive);
    EXPECT_EQ(drive, "F:\\");
  }
  {
    ScopedCurrentFolder cwd(disks.Sub("disk/other"));
    CZUtil::GetProgExcuteDrive(&drive);
    EXPECT_EQ(drive, "C:\\");
  }
}

TEST_F(ZUtilDrivesTest, DiskFreeSpaceCodes) {
  int total = -1;
  int freeSpace = -1;
  // With both outputs null the argument error comes first, even though the root is empty as well.
  EXPECT_EQ(CZUtil::GetDiskFreeSpaceA("", nullptr, nullptr), rc::kBadArgument);
  EXPECT_EQ(CZUtil::GetDiskFreeSpaceA("C:\\", nullptr, nullptr), rc::kBadArgument);
  EXPECT_EQ(CZUtil::GetDiskFreeSpaceA("", &total, &freeSpace), rc::kDiskRootEmpty);
  // A null root counts as an empty one, and a single output is enough to get past the argument
  // check.
  EXPECT_EQ(CZUtil::GetDiskFreeSpaceA(nullptr, &total, nullptr), rc::kDiskRootEmpty);
  EXPECT_EQ(CZUtil::GetDiskFreeSpaceA("Q:\\", &total, &freeSpace), rc::kDiskQueryFailed);
  EXPECT_EQ(CZUtil::GetDiskFreeSpaceA("C:\\missing\\folder", &total, &freeSpace),
            rc::kDiskQueryFailed);
  // None of the failed calls may touch the outputs, which still hold their start value.
  EXPECT_EQ(total, -1);
  EXPECT_EQ(freeSpace, -1);
}

TEST_F(ZUtilDrivesTest, DiskFreeSpaceInMebibytes) {
  fs::space_info space = fs::space(Host("c"));
  // Shifting by 20 turns bytes into mebibytes and rounds down: 10 GiB becomes 10240.
  const int expectedTotal = static_cast<int>(space.capacity >> 20);
  // Taken from `free` and not from `available`, which leaves out blocks reserved for privileged
  // users.
  const int expectedFree = static_cast<int>(space.free >> 20);

  int total = -1;
  int freeSpace = -1;
  ASSERT_EQ(CZUtil::GetDiskFreeSpaceA("C:\\", &total, &freeSpace), 0);
  EXPECT_EQ(total, expectedTotal);
  EXPECT_GE(total, freeSpace);
  // Other programs may write to the same file system meanwhile.
  EXPECT_NEAR(freeSpace, expectedFree, 256);

  // Either output may be null if the other is given. The root is accepted with or without its
  // backslash.
  int onlyTotal = -1;
  ASSERT_EQ(CZUtil::GetDiskFreeSpaceA("C:", &onlyTotal, nullptr), 0);
  EXPECT_EQ(onlyTotal, expectedTotal);
  int onlyFree = -1;
  ASSERT_EQ(CZUtil::GetDiskFreeSpaceA("C:\\", nullptr, &onlyFree), 0);
  EXPECT_NEAR(onlyFree, expectedFree, 256);
}

// Works out the serial number that the test expects: the low 32 bits of the file system id in
// upper-case hex without leading zeros, so 0x00AB12CD gives AB12CD.
std::string SerialText(const std::string& hostFolder) {
  struct statvfs vfs;
  // A question mark isn't a hex digit, so a failed query can't match by accident.
  if (::statvfs(hostFolder.c_str(), &vfs) != 0) return "?";
  char text[16];
  std::snprintf(text, sizeof(text), "%X", static_cast<unsigned>(vfs.f_fsid & 0xFFFFFFFFu));
  return text;
}

TEST_F(ZUtilDrivesTest, DiskInformationNamesEachFixedDrive) {
  // E: is removable and takes no part.
  EXPECT_EQ(CZUtil::GatheringDiskInformation(),
            "C::" + SerialText(Host("c")) + ";D::" + SerialText(Host("d")) + ";");
}

// Removable and remote drives don't count, and without a fixed one not even a separator is
// written.
TEST(ZUtilDrivesOtherTest, DiskInformationOfNoFixedDriveIsEmpty) {
  TempDir disks;
  TempHome home("E=" + disks.Sub("e") + ",removable;F=" + disks.Sub("f") + ",remote");
  EXPECT_EQ(CZUtil::GatheringDiskInformation(), "");
}

// --- FormatDrive ---------------------------------------------------------------------------------

TEST_F(ZUtilDrivesTest, FormatDriveEmptiesTheDriveFolder) {
  fs::create_directories(Host("d/ZRV/{SUID}"));
  WriteHostFile(Host("d/ZRV/{SUID}/00000001.box"), "frames");
  WriteHostFile(Host("d/Box.lst"), "list");
  WriteHostFile(Host("c/keep"), "other drive");

  // The content goes, nested folders included, but the drive folder itself stays. The file on C:
  // proves that no other drive is touched.
  EXPECT_EQ(CZUtil::FormatDrive("D:", 0), 1);
  EXPECT_TRUE(fs::is_directory(Host("d")));
  EXPECT_TRUE(fs::is_empty(Host("d")));
  EXPECT_TRUE(fs::exists(Host("c/keep")));

  WriteHostFile(Host("d/again"), "x");
  EXPECT_EQ(CZUtil::FormatDrive("d:", 1), 1);  // either case
  EXPECT_TRUE(fs::is_empty(Host("d")));
}

TEST_F(ZUtilDrivesTest, FormatDriveRefusesAnythingButALetterAndAColon) {
  WriteHostFile(Host("c/keep"), "x");
  // Near misses of the accepted form: too short, too long, a digit for the letter, swapped
  // characters, another mark for the colon. Since a match would erase a drive, each has to give 0.
  for (const char* drive : {"", "C", "CC:", "C:\\", "C:x", "1:", ":C", "C;", "\\\\C:"})
    EXPECT_EQ(CZUtil::FormatDrive(drive, 0), 0) << drive;
  // The explicit length keeps the zero byte, so the text has the right two characters' length and
  // fails on the missing colon.
  EXPECT_EQ(CZUtil::FormatDrive(std::string("C\0", 2), 0), 0);
  EXPECT_TRUE(fs::exists(Host("c/keep")));
  EXPECT_EQ(CZUtil::FormatDrive("Q:", 0), 0);  // a drive that is not there
}

}  // namespace
