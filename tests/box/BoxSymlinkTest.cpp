// Box files that are symbolic links to files outside the drive are refused by every open, and
// what they point to stays byte for byte as it was; drives and data folders that are links
// themselves keep working.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "box/BoxManagerLocalWriteReader.h"
#include "box/BoxManagerWriter.h"
#include "box/BoxTestSupport.h"
#include "format/ResultCodes.h"
#include "support/HostBytes.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using boxtest::Plan;
using boxtest::PlannedCount;
using dvrtest::ReadHost;

// The opens below ask for the same file sizes that the default Plan records with, so a refusal
// cannot come from a size that differs from the box. Plan keeps them as uint32_t while LoadBox and
// CreateBox are given int32_t here; 4 << 20 = 4194304 fits.
constexpr int32_t kIndexSize = static_cast<int32_t>(Plan{}.indexFileSize);
constexpr int32_t kDataSize = static_cast<int32_t>(Plan{}.dataFileSize);

class BoxSymlinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.Sub("C/box");
    outside_ = home_.Sub("outside");
    // A recorded box outside the drive, reached through its host path.
    boxtest::RecordBox(outside_ + "/00000007", Plan{});
  }
  std::string inFolder(const std::string& ext) const { return folder_ + "/00000007." + ext; }
  std::string outsideFile(const std::string& ext) const { return outside_ + "/00000007." + ext; }

  dvrtest::TempHome home_;
  std::string folder_;
  std::string outside_;
  // The library's name for the files that inFolder() reaches by host path. The 7 has to agree with
  // Plan's default boxId, because CreateBox from a header is given only the folder and the header.
  const std::string base_ = "C:\\box\\00000007";
};

TEST_F(BoxSymlinkTest, EveryOpenRefusesALinkToAFileOutsideTheDrive) {
  // Both snapshots are taken before the first operation runs, so each later comparison is against
  // the recorded state. They must not be empty: the headers below are read from their first bytes.
  const dvrtest::Bytes index = ReadHost(outsideFile("bix"));
  const dvrtest::Bytes data = ReadHost(outsideFile("box"));
  ASSERT_FALSE(index.empty());
  ASSERT_FALSE(data.empty());

  struct Operation {
    const char* name;
    std::function<int32_t()> run;
    int32_t result;
  };
  const tagBOX_FILE_INDEXHDR header = *reinterpret_cast<const tagBOX_FILE_INDEXHDR*>(index.data());
  const tagBOX_FILE_FRAMEHDR frameHeader =
      *reinterpret_cast<const tagBOX_FILE_FRAMEHDR*>(data.data());
  // Gives back a closure that loads a fresh writer on each run. The mode is captured by value
  // because the parameter is gone once writerLoad returns; the headers are captured by reference
  // and live as long as the test.
  auto writerLoad = [&](int32_t mode) {
    return [&, mode] {
      CBoxManagerWriter writer;
      int32_t result = writer.LoadBox(base_, kIndexSize, kDataSize, mode, &header, &frameHeader);
      EXPECT_EQ(writer.IsOpen(), rc::kNothingOpen);
      return result;
    };
  };
  // Seven operations times three link choices make 21 rounds. A refused LoadBox answers
  // kBoxOpenFailed, a refused CreateBox kCreateFailed.
  const std::vector<Operation> operations = {
      {"writer, new", writerLoad(CBoxManagerWriter::kModeNew), rc::kBoxOpenFailed},
      {"writer, new 0x3", writerLoad(0x3), rc::kBoxOpenFailed},
      {"writer, resume", writerLoad(CBoxManagerWriter::kModeResume), rc::kBoxOpenFailed},
      {"writer, resume 0x5", writerLoad(0x5), rc::kBoxOpenFailed},
      {"reader",
       [&] {
         CBoxManagerLocalWriteReader reader;
         return reader.LoadBox(base_, CBoxManagerReader::kOpenRead);
       },
       rc::kBoxOpenFailed},
      {"create with planned sizes",
       [&] {
         return CBoxManagerBase::CreateBox(base_, boxtest::kSite, 7, kIndexSize, kDataSize, nullptr,
                                           nullptr);
       },
       rc::kCreateFailed},
      {"create from a header", [&] { return CBoxManagerBase::CreateBox("C:\\box", &header); },
       rc::kCreateFailed},
  };

  // Which of the two files is a link; the other one is a copy of the box's own file.
  const std::vector<std::vector<std::string>> linked = {{"bix"}, {"box"}, {"bix", "box"}};
  for (const std::vector<std::string>& links : linked) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(testing::Message() << op.name << ", links " << links.size() << " " << links[0]);
      for (const char* ext : {"bix", "box"}) {
        // Both files are rebuilt for each operation, so nothing an earlier one did to a plain copy
        // carries over. The removal comes first because copy_file fails on an existing target;
        // removing a link removes the link, not the file it points to.
        fs::remove(inFolder(ext));
        fs::copy_file(outsideFile(ext), inFolder(ext));
      }
      for (const std::string& ext : links) {
        fs::remove(inFolder(ext));
        fs::create_symlink(outsideFile(ext), inFolder(ext));
      }
      EXPECT_EQ(op.run(), op.result);
      EXPECT_TRUE(ReadHost(outsideFile("bix")) == index) << "the index file outside changed";
      EXPECT_TRUE(ReadHost(outsideFile("box")) == data) << "the data file outside changed";
      // Replacing the link by a new file would leave the outside files intact and pass the two
      // comparisons above, so the link itself is checked as well.
      for (const std::string& ext : links) EXPECT_TRUE(fs::is_symlink(inFolder(ext))) << ext;
    }
  }
}

TEST_F(BoxSymlinkTest, DrivesAndDataFoldersThatAreLinksStillWork) {
  // Drive D: is a link to a disk mounted elsewhere, and its data folder a link within it.
  const std::string disk = home_.Sub("disk");
  fs::create_directories(disk + "/store");
  fs::create_symlink(disk, home_.path() + "/D");
  // D:\ZRV\00000009 now passes through two links, D to disk and then ZRV to store, and ends at
  // disk/store/00000009, where the .bix is looked for below.
  fs::create_symlink(disk + "/store", disk + "/ZRV");
  // Set before defaultEnv is built and, being destroyed in reverse order, still set while
  // defaultEnv goes away. RecordBox passes no environment, so its Recorder uses the default one.
  dvrtest::ScopedEnv drives("DVRSTORE_DRIVES", "C=" + home_.path() + "/C;D=" + home_.path() + "/D");
  dvrtest::ScopedDefaultEnv defaultEnv;

  const std::string base = "D:\\ZRV\\00000009";
  Plan plan;
  plan.boxId = 9;
  const std::vector<tagBOX_INDEX> records = boxtest::RecordBox(base, plan);
  EXPECT_TRUE(fs::is_regular_file(disk + "/store/00000009.bix"));

  CBoxManagerWriter writer;
  ASSERT_EQ(
      writer.LoadBox(base, kIndexSize, kDataSize, CBoxManagerWriter::kModeResume, nullptr, nullptr),
      rc::kOk);
  writer.CloseBox();
  CBoxManagerLocalWriteReader reader;
  ASSERT_EQ(reader.LoadBox(base, CBoxManagerReader::kOpenRead), rc::kOk);
  CZFrame* frame = nullptr;
  // Offsets count from 0: 5 seconds * 2 frames * 4 cameras = 40 records, so the last is 39. The
  // plan gives it the text "camera 3 time 661 count 1". The frame belongs to the caller, hence the
  // delete.
  ASSERT_EQ(reader.GetFrameOffset(PlannedCount(plan) - 1, &frame), rc::kOk);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(boxtest::VideoOf(*frame), boxtest::Video(records.back().frameID));
  delete frame;
}

}  // namespace
