/*
 * Exercises dvr::ReplacementFile on a real temporary folder: Create names the destination, Write
 * and Seek build the new content, and Commit makes it appear there or reports an errno value. The
 * tests read the folder back with the plain standard library, looking at the content of the path
 * and at the whole list of names, so that a leftover or a half-written file would show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ReplacementFile.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dvr::ReplacementFile;

// A file that cannot be opened reads as "", the same as an empty one, so the tests compare with
// texts that are not empty.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // The order of a directory_iterator is unspecified; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

class ReplacementFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return dir_.path() + "/" + name; }
  void Put(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the test goes on.
    std::ofstream(PathOf(name), std::ios::binary) << text;
  }
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  static void Write(ReplacementFile* file, const std::string& text) {
    int error = 0;
    ASSERT_TRUE(file->Write(text.data(), text.size(), &error)) << error;
  }

  dvrtest::TempDir dir_;
};

TEST_F(ReplacementFileTest, ThePathKeepsWhatItHeldUntilTheCommit) {
  Put("clip.mp4", "previous");
  int error = 0;
  auto file = ReplacementFile::Create(PathOf("clip.mp4"), &error);
  ASSERT_TRUE(file) << error;
  Write(file.get(), "new, whole");
  // A writer that patches what it wrote before, as a muxer does its header.
  EXPECT_EQ(file->Seek(0, 0, &error), 0);
  // Three bytes over the ten already there: "new, whole" becomes "NEW, whole" and the length stays
  // 10.
  Write(file.get(), "NEW");
  EXPECT_EQ(file->Seek(0, 2, &error), 10);
  EXPECT_EQ(file->Length(&error), 10);
  EXPECT_EQ(Contents(PathOf("clip.mp4")), "previous");
  // Not even a temporary name shows in the folder while the new content is being written.
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"clip.mp4"});

  EXPECT_TRUE(file->Commit(/*replace=*/true, &error)) << error;
  EXPECT_EQ(Contents(PathOf("clip.mp4")), "NEW, whole");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"clip.mp4"});
}

TEST_F(ReplacementFileTest, AFileThatIsNotCommittedLeavesNothing) {
  Put("kept.png", "previous");
  for (const char* name : {"kept.png", "new.png"}) {
    SCOPED_TRACE(name);
    int error = 0;
    auto file = ReplacementFile::Create(PathOf(name), &error);
    ASSERT_TRUE(file) << error;
    Write(file.get(), "half a picture");
    // Destroying the object without a Commit must drop what was written.
    file.reset();
    EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"kept.png"});
    EXPECT_EQ(Contents(PathOf("kept.png")), "previous");
  }
}

TEST_F(ReplacementFileTest, WithoutReplacingAFileThatAppearedMeanwhileIsKept) {
  int error = 0;
  auto file = ReplacementFile::Create(PathOf("clip.mkv"), &error);
  ASSERT_TRUE(file) << error;
  Write(file.get(), "mine");
  // The other file arrives after Create has succeeded, so only a check made by Commit can notice
  // it.
  Put("clip.mkv", "theirs");
  EXPECT_FALSE(file->Commit(/*replace=*/false, &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(Contents(PathOf("clip.mkv")), "theirs");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"clip.mkv"});

  // The same flag succeeds on a free path, so the refusal above came from the existing file.
  auto second = ReplacementFile::Create(PathOf("other.mkv"), &error);
  ASSERT_TRUE(second) << error;
  Write(second.get(), "mine");
  EXPECT_TRUE(second->Commit(/*replace=*/false, &error)) << error;
  EXPECT_EQ(Contents(PathOf("other.mkv")), "mine");
}

TEST_F(ReplacementFileTest, AFolderThatCannotTakeTheFileIsNamedByItsError) {
  Put("plain", "a file where a folder should be");
  struct Case {
    std::string path;
    int error;
  };
  // A missing parent, a parent that is a plain file, and a path that ends in a slash; the last is
  // refused as a folder although the test never made one.
  for (const Case& c : {Case{PathOf("missing/clip.mp4"), ENOENT},
                        Case{PathOf("plain/clip.mp4"), ENOTDIR}, Case{PathOf("folder/"), EISDIR}}) {
    SCOPED_TRACE(c.path);
    // Cleared for each case, so that an earlier case's error cannot pass for this one's.
    int error = 0;
    EXPECT_FALSE(ReplacementFile::Create(c.path, &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(dvr::HostPathExists(PathOf("plain")));
  EXPECT_FALSE(dvr::HostPathExists(PathOf("missing")));
}

}  // namespace
