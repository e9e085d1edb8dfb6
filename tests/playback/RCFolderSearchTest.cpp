// Playback of one folder: a site's data folder copied to a removable drive, played through the
// backup drive search (by the folder's own Time index) and through the box unit search (by the
// boxes' spans), whole and when the copy was cut short.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "format/ResultCodes.h"
#include "platform/Text.h"
#include "playback/PlaybackSite.h"
#include "playback/RCBackupDriveSearch.h"
#include "playback/RCBoxUnitSearch.h"
#include "playback/RCSiteLocalSearch.h"
#include "support/TempDir.h"

namespace {

using namespace playbacktest;
namespace fs = std::filesystem;

// Must be a letter the recorded site does not use, as its mapping is added to the site's own.
constexpr char kBackupDrive = 'E';

// The host folder the test home maps a drive letter to.
std::string HostRootOf(char drive) {
  const char* text = std::getenv("DVRSTORE_DRIVES");
  if (text == nullptr) return "";
  const std::string drives = text;
  const std::string key = std::string(1, drive) + "=";
  const size_t at = drives.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  const size_t end = drives.find_first_of(";,", from);
  // The last entry may end with the text, in which case everything after the key is taken.
  return drives.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string HostDataFolder(char drive) {
  return HostRootOf(drive) + "/ZRV/" + CZUtil::SUIDToString(&kSite);
}

// The site recorded on C: alone, its data folder then copied to E:, mapped as a removable drive.
class BackupCopy {
 public:
  // Records the site, then maps E: and copies the site's data folder there. What is added to the
  // site later does not reach the copy.
  void Build(const std::vector<SiteBox>& boxes) {
    ASSERT_NO_FATAL_FAILURE(site.Build(boxes));
    const std::string source = HostDataFolder('C');
    // Copied into a string because the new home changes the environment, after which the pointer
    // from getenv may no longer be valid.
    const std::string drives = std::getenv("DVRSTORE_DRIVES");
    // Keeps the drives already mapped and adds E:. This has to come before HostDataFolder is asked
    // for the backup drive, which reads the mapping.
    home_ = std::make_unique<dvrtest::TempHome>(drives + ";E=" + copy_.path() + ",removable");
    fs::create_directories(HostDataFolder(kBackupDrive));
    fs::copy(source, HostDataFolder(kBackupDrive), fs::copy_options::recursive);
  }
  // The path has no extension; callers add .bix or .box.
  std::string HostBase(int box) const {
    tagIDENTIFY identify{box};
    return HostDataFolder(kBackupDrive) + "/" + CZUtil::BoxIDToString(&identify);
  }

  PlaybackSite site;

 private:
  // Members are destroyed from the last to the first, so the mapping in home_ ends before the
  // folder it points at is removed.
  dvrtest::TempDir copy_;
  std::unique_ptr<dvrtest::TempHome> home_;
};

std::vector<SiteBox> AllOnC() { return {{'C', 1, 1}, {'C', 2, 2}, {'C', 3, 3}}; }

template <typename Search>
void CreateOnBackup(Search& search) {
  // A local copy, as Create takes a pointer to a GUID that is not const.
  GUID site = kSite;
  ASSERT_EQ(search.Create(DataFolder(kBackupDrive), &site), rc::kOk);
  search.SetCameraSelect(0xF);
}

// The first frame for `time` and every frame after it in the direction.
template <typename Controller>
std::vector<FrameRef> PlayFrom(Controller& controller, int32_t searchFlags, int32_t direction,
                               int32_t time, int32_t* last) {
  // kTestStart lets the first move return the frame at the start itself; Walk then goes on from
  // there without searching again.
  Moved first = Move(controller, searchFlags | direction | kTestStart, time);
  // With no first frame the caller gets an empty list, and last holds the reason. Otherwise Walk
  // fills last with the result that ended it.
  if (first.result != rc::kOk) {
    *last = first.result;
    return {};
  }
  std::vector<FrameRef> frames = {first.frame};
  for (const FrameRef& f : Walk(controller, direction, last)) frames.push_back(f);
  return frames;
}

// The box unit search takes this flag for a first-frame search, while the other two searches take
// kFirst. The backup drive search refuses this one.
constexpr int32_t kBoxUnitFirst = CReadController::kMoveSearchFirst;

struct Span {
  const char* name;
  int32_t direction;
  int32_t time;
};
// Frames lie five seconds apart, so 60 seconds into a box is frame 12. Each start is a frame with
// a Time event, which is why searching by events and searching by spans must find the same one.
const Span kSpans[] = {
    {"forward from the first box", kFwd, kT0},
    {"forward from the second box's later event", kFwd, kT0 + 300 + 60},
    {"backward from the last box's later event", kBwd, kT0 + 600 + 60},
    {"backward from the second box's first frame", kBwd, kT0 + 300},
};

TEST(FolderSearchTest, ACopiedDataFolderPlaysAsTheSiteItself) {
  BackupCopy copy;
  ASSERT_NO_FATAL_FAILURE(copy.Build(AllOnC()));
  for (const Span& span : kSpans) {
    SCOPED_TRACE(span.name);
    // The expected frames come from the site's own catalogue and indexes, with a new search for
    // each span so that no position carries over.
    CRCSiteLocalSearch local;
    ASSERT_EQ(local.Create(&copy.site.catalogue, &copy.site.indexes), rc::kOk);
    local.SetCameraSelect(0xF);
    int32_t localEnd = 0;
    const std::vector<FrameRef> expected =
        PlayFrom(local, kFirst, span.direction, span.time, &localEnd);
    // Without this, searches that all found nothing would compare as equal.
    ASSERT_FALSE(expected.empty());

    CRCBackupDriveSearch backup;
    ASSERT_NO_FATAL_FAILURE(CreateOnBackup(backup));
    int32_t end = 0;
    EXPECT_EQ(PlayFrom(backup, kFirst, span.direction, span.time, &end), expected);
    // The result that ends the walk has to agree too, not just the frames.
    EXPECT_EQ(end, localEnd);

    CRCBoxUnitSearch unit;
    ASSERT_NO_FATAL_FAILURE(CreateOnBackup(unit));
    EXPECT_EQ(PlayFrom(unit, kBoxUnitFirst, span.direction, span.time, &end), expected);
    EXPECT_EQ(end, localEnd);
  }
}

TEST(FolderSearchTest, TheBackupDriveSearchUsesTheFoldersOwnTimeIndex) {
  BackupCopy copy;
  ASSERT_NO_FATAL_FAILURE(copy.Build(AllOnC()));
  CRCBackupDriveSearch backup;
  ASSERT_NO_FATAL_FAILURE(CreateOnBackup(backup));
  EXPECT_EQ(Move(backup, CReadController::kMoveSearchFirst | kFwd, kT0).result, rc::kBadArgument);
  // An event the recorder adds afterwards is not in the copy's index.
  ASSERT_NO_FATAL_FAILURE(copy.site.AddEvent(2, 6, kIndexKindTime));
  CRCSiteLocalSearch local;
  ASSERT_EQ(local.Create(&copy.site.catalogue, &copy.site.indexes), rc::kOk);
  local.SetCameraSelect(0xF);
  EXPECT_EQ(Move(local, kFirst | kFwd | kTestStart, BoxStart(2) + 30).frame, (FrameRef{2, 6}));
  // 30 seconds into box 2 is frame 6. The copy's index has no event there, so the backup search
  // falls back to the earlier one at frame 0, while the local search finds the new one.
  EXPECT_EQ(Move(backup, kFirst | kFwd | kTestStart, BoxStart(2) + 30).frame, (FrameRef{2, 0}));
  int32_t first = 0, last = 0;
  EXPECT_EQ(backup.GetTimeZone(kT0 + 30, kT0 + 600 + 30, &first, &last), rc::kOk);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 3);
  // No Time event after the first time; the first box after the last.
  EXPECT_EQ(backup.GetTimeZone(kT0 + 720, kT0 + 800, &first, &last), rc::kNotFound);
  EXPECT_EQ(backup.GetTimeZone(kT0 + 600, kT0 + 100, &first, &last), rc::kNotFound);
}

// Boxes 1 and 3 only: a gap between two boxes, as two recordings an hour apart.
class BoxUnitGapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(copy_.Build({{'C', 1, 1}, {'C', 3, 3}}));
    ASSERT_NO_FATAL_FAILURE(CreateOnBackup(unit_));
  }
  // Declared before unit_, so the search is destroyed before the copied folder it reads.
  BackupCopy copy_;
  CRCBoxUnitSearch unit_;
};

TEST_F(BoxUnitGapTest, FirstFrameSearchesLandByTheBoxesSpans) {
  // Frame numbers follow from five seconds a frame: 50 seconds is frame 10 and 20 seconds is frame
  // 4. The last frame, 15, lies at 75 seconds, so box 1 still answers at 75 + 59 = 134. A time
  // before the first box gives its first frame.
  const struct {
    const char* name;
    int32_t direction;
    int32_t time;
    FrameRef frame;
  } cases[] = {
      // In the gap the search lands on the box probed last, whatever the direction.
      {"gap, forward", kFwd, kT0 + 300, {3, 0}},
      {"gap, backward", kBwd, kT0 + 300, {3, 0}},
      {"within the second box", kFwd, BoxStart(3) + 50, {3, 10}},
      {"within the first box", kBwd, kT0 + 20, {1, 4}},
      // The last frame's minute still belongs to the box.
      {"59 seconds after the last frame", kBwd, kT0 + 75 + 59, {1, 15}},
      {"before every box", kFwd, kT0 - 100, {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Move(unit_, kBoxUnitFirst | c.direction | kTestStart, c.time).frame, c.frame);
  }
}

TEST_F(BoxUnitGapTest, TimeZones) {
  // Rows four and five mark the edge of box 1: 134 seconds is within its span and 135 is not. A
  // range that touches no box gives kNotFound, even when there are boxes on both sides of it.
  const struct {
    int32_t time1, time2;
    int32_t result, first, last;
  } cases[] = {
      {kT0 + 300, BoxStart(3) + 30, rc::kOk, 3, 3},
      {kT0 + 200, kT0 + 300, rc::kNotFound, 0, 0},
      {kT0, BoxStart(3) + 75, rc::kOk, 1, 3},
      {kT0 + 75 + 59, kT0 + 75 + 59, rc::kOk, 1, 1},
      {kT0 + 75 + 60, kT0 + 75 + 60, rc::kNotFound, 0, 0},
      {BoxStart(3) + 200, BoxStart(3) + 300, rc::kNotFound, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time1 - kT0 << " to " << c.time2 - kT0);
    int32_t first = 0, last = 0;
    EXPECT_EQ(unit_.GetTimeZone(c.time1, c.time2, &first, &last), c.result);
    // The zeros in the rows that fail are fillers and are not compared.
    if (c.result != rc::kOk) continue;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
}

TEST_F(BoxUnitGapTest, MonthDaysOfTheBoxesFirstAndLastFrames) {
  int32_t days = -1;
  // kT0 lies on day 3 of a month starting three days and a bit earlier.
  EXPECT_EQ(unit_.GetMonthInDay(kT0 - 3 * 86400 - 100, &days), rc::kOk);
  EXPECT_EQ(days, 1 << 3);
  EXPECT_EQ(unit_.GetMonthInDay(kT0 + 86400 * 2, &days), rc::kOk);
  // A month without frames is no failure: the call returns kOk with no day marked.
  EXPECT_EQ(days, 0);
  // The 32nd day is the last one marked.
  EXPECT_EQ(unit_.GetMonthInDay(kT0 - 31 * 86400, &days), rc::kOk);
  // Bit 31 makes the signed value negative, hence the comparison as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(days), 1u << 31);
  EXPECT_EQ(unit_.GetMonthInDay(kT0 - 32 * 86400, &days), rc::kOk);
  EXPECT_EQ(days, 0);
}

TEST(FolderSearchTest, CreateOnWhatIsNoFolderOfBoxes) {
  dvrtest::TempHome home;
  ASSERT_EQ(CZUtil::MakeDirectory("C:\\empty"), 1);
  const struct {
    const char* folder;
    int32_t result;
    int32_t timeZone;  // of the catalogue left behind: none when the folder is no directory
  } cases[] = {{"C:\\missing", rc::kNotDirectory, rc::kNotReady},
               {"C:\\empty", rc::kNoBox, rc::kNoBox}};
  // The two folders fail differently. A missing one leaves no catalogue, so GetTimeZone says
  // kNotReady; an empty one leaves a catalogue without boxes, so it says kNoBox. Moves are refused
  // with kNotReady in both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    GUID site = kSite;
    CRCBoxUnitSearch unit;
    EXPECT_EQ(unit.Create(c.folder, &site), c.result);
    EXPECT_EQ(Move(unit, kBoxUnitFirst | kFwd, kT0).result, rc::kNotReady);
    int32_t first = 0, last = 0;
    EXPECT_EQ(unit.GetTimeZone(kT0, kT0, &first, &last), c.timeZone);
    CRCBackupDriveSearch backup;
    EXPECT_EQ(backup.Create(c.folder, &site), c.result);
    EXPECT_EQ(Move(backup, kFirst | kFwd, kT0).result, rc::kNotReady);
  }
}

TEST(FolderSearchTest, BoxesOfAnotherSiteInTheFolderAreNotPlayed) {
  BackupCopy copy;
  ASSERT_NO_FATAL_FAILURE(copy.Build(AllOnC()));
  // Box 4 of another site, holding a copy of box 2's frames, between box 3 and the folder's end.
  const GUID other = {0x0DD51DE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  tagIDENTIFY identify{4};
  const std::string base = DataFolder(kBackupDrive) + "\\" + CZUtil::BoxIDToString(&identify);
  tagBOX_FILE_INDEXHDR indexHeader;
  tagBOX_FILE_FRAMEHDR frameHeader;
  // Made straight in the backup folder under the next free number, so a walk that went by file
  // names alone would run from box 3 into it.
  ASSERT_EQ(CBoxManagerBase::CreateBox(base, other, 4, kIndexFileSize, kDataFileSize, &indexHeader,
                                       &frameHeader),
            rc::kOk);
  {
    // The block ends the writer's life, and with it its hold on the files, before the searches
    // open the folder.
    CBoxManagerWriter writer;
    ASSERT_EQ(writer.LoadBox(base, kIndexFileSize, kDataFileSize, CBoxManagerWriter::kModeNew,
                             &indexHeader, &frameHeader),
              rc::kOk);
    // These are the frames of box 2, so if the box were accepted its times would fall among those
    // of the site itself.
    WriteFrames(writer, 2, 0, kFramesPerBox);
    ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
  }
  const std::vector<FrameRef> site = PassingIn({1, 2, 3}, {});
  int32_t end = 0;
  CRCBackupDriveSearch backup;
  ASSERT_NO_FATAL_FAILURE(CreateOnBackup(backup));
  EXPECT_EQ(PlayFrom(backup, kFirst, kFwd, kT0, &end), site);
  EXPECT_EQ(end, rc::kNoNext);
  CRCBoxUnitSearch unit;
  ASSERT_NO_FATAL_FAILURE(CreateOnBackup(unit));
  EXPECT_EQ(PlayFrom(unit, kBoxUnitFirst, kFwd, kT0, &end), site);
  EXPECT_EQ(end, rc::kNoNext);
  // The other site's box holds no time of this one.
  int32_t first = 0, last = 0;
  EXPECT_EQ(unit.GetTimeZone(kT0, BoxStart(3) + 600, &first, &last), rc::kOk);
  // The range runs well past box 3, so 3 rather than 4 shows that the other site's box was left
  // out.
  EXPECT_EQ(last, 3);
}

enum class Cut { kFrameFileMissing, kIndexRecordsCut, kIndexHeaderCut };

// The copy of box 2 cut short in the way named.
void CutShort(const BackupCopy& copy, Cut cut) {
  const std::string base = copy.HostBase(2);
  switch (cut) {
    case Cut::kFrameFileMissing:
      // The index stays whole, but the frames it points at are gone.
      ASSERT_TRUE(fs::remove(base + ".box"));
      break;
    case Cut::kIndexRecordsCut:
      // Leaves the header, five whole records and 7 bytes of the sixth, so the header promises
      // more records than the file has.
      fs::resize_file(base + ".bix", kBoxIndexHeaderSize + 5 * kBoxIndexRecordSize + 7);
      break;
    case Cut::kIndexHeaderCut:
      // Not even the header can be read in full.
      fs::resize_file(base + ".bix", kBoxIndexHeaderSize / 2);
      break;
  }
}

class CutCopyTest : public ::testing::TestWithParam<Cut> {};

TEST_P(CutCopyTest, PlaybackHandsOutEveryFrameOfTheSoundBoxes) {
  BackupCopy copy;
  ASSERT_NO_FATAL_FAILURE(copy.Build(AllOnC()));
  // An ASSERT inside a helper ends only that helper, so this wrapper is what stops the test when
  // the cut fails.
  ASSERT_NO_FATAL_FAILURE(CutShort(copy, GetParam()));
  const std::vector<FrameRef> sound = PassingIn({1, 3}, {});
  // Frame 12 lies at 60 seconds, where the backward plays below start, so the frames of box 3
  // after it are not expected.
  const FrameRef lastEvent{3, 12};
  const std::vector<FrameRef> soundBack = PassingBackIn({1, 3}, {}, lastEvent);
  int32_t end = 0;

  CRCBackupDriveSearch backup;
  ASSERT_NO_FATAL_FAILURE(CreateOnBackup(backup));
  // The damaged box must be passed over in the middle of the walk: playback goes from box 1 to box
  // 3 and ends with the plain kNoNext, not with an error from box 2.
  EXPECT_EQ(PlayFrom(backup, kFirst, kFwd, kT0, &end), sound);
  EXPECT_EQ(end, rc::kNoNext);
  EXPECT_EQ(PlayFrom(backup, kFirst, kBwd, BoxStart(3) + 60, &end), soundBack);
  EXPECT_EQ(end, rc::kNoPrevious);

  CRCBoxUnitSearch unit;
  ASSERT_NO_FATAL_FAILURE(CreateOnBackup(unit));
  EXPECT_EQ(PlayFrom(unit, kBoxUnitFirst, kFwd, kT0, &end), sound);
  EXPECT_EQ(end, rc::kNoNext);
  EXPECT_EQ(PlayFrom(unit, kBoxUnitFirst, kBwd, BoxStart(3) + 60, &end), soundBack);
  EXPECT_EQ(end, rc::kNoPrevious);
  // A time within the damaged box plays on from a sound one.
  Moved moved = Move(unit, kBoxUnitFirst | kFwd | kTestStart, BoxStart(2) + 10);
  EXPECT_EQ(moved.result, rc::kOk);
  // Either neighbour will do; the test asks only that the frame is not from box 2.
  EXPECT_TRUE(moved.frame.box == 1 || moved.frame.box == 3) << moved.frame;
}

// Runs the test once for each cut. The names must be unique and contain only letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(HalfCopiedFolders, CutCopyTest,
                         ::testing::Values(Cut::kFrameFileMissing, Cut::kIndexRecordsCut,
                                           Cut::kIndexHeaderCut),
                         [](const ::testing::TestParamInfo<Cut>& testCase) {
                           switch (testCase.param) {
                             case Cut::kFrameFileMissing:
                               return std::string("FrameFileMissing");
                             case Cut::kIndexRecordsCut:
                               return std::string("IndexRecordsCut");
                             // Stands for kIndexHeaderCut and gives each path a return value. A
                             // new kind of cut needs its own case, or its name would clash with
                             // this one.
                             default:
                               return std::string("IndexHeaderCut");
                           }
                         });

}  // namespace
