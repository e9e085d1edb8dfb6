// An engine's failure about a value its caller gave names the input without a flag, and the tool
// puts its flag before it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ToolError.h"
#include "app/AppError.h"
#include "app/Mp4Writer.h"
#include "app/OutputFile.h"
#include "app/Picture.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "support/TempDir.h"
#include "tool/ProgramRun.h"

namespace tooltest {
namespace {

using tool::AppError;

// What a test expects of an AppError, field by field. The members stand in the order the braced
// cases fill them, and the defaulted comparison takes in all five, so a case that leaves out the
// remedy also asserts that there is none.
struct Refusal {
  AppError::Cause cause = AppError::Cause::kWork;
  AppError::Input input = AppError::Input::kNone;
  bool leadsWithValue = false;
  std::string message;
  AppError::Remedy remedy = AppError::Remedy::kNone;
  bool operator==(const Refusal&) const = default;
};

// Runs the work and copies what the AppError carries, the text included, since the exception ends
// with the handler. An exception of another type is not caught here and fails the test through
// GoogleTest.
template <typename Work>
Refusal RefusalOf(Work work) {
  try {
    work();
  } catch (const AppError& e) {
    return {e.cause(), e.input(), e.leadsWithValue(), e.what(), e.remedy()};
  }
  // This failure doesn't end the test: the default Refusal goes back to the caller, whose own
  // comparison then fails too, and a loop over cases goes on.
  ADD_FAILURE() << "the engine took the value";
  return {};
}

TEST(EngineInputTest, AnEngineNamesTheInputItRefusesAndLeavesTheFlagToItsCaller) {
  dvrtest::TempDir home;
  const std::string missing = home.path() + "/missing";
  // Both recorder cases share this store. The cases capture the locals by reference, so these must
  // be declared before the table and outlive the loop that runs it.
  tool::Store store({home.path(), ""}, tool::StoreUse::kRecording);
  tool::RecorderOptions oneBox;
  oneBox.boxes = 1;
  tool::RecorderOptions tinyBoxes;
  // 10 << 10 is 10240, the byte count the expected message gives; the smallest size allowed, 64K,
  // is 65536.
  tinyBoxes.boxDataSize = 10 << 10;
  const struct {
    const char* what;
    std::function<void()> work;
    Refusal refusal;
  } cases[] = {
      {"one box",
       [&] { tool::Recorder(&store, oneBox); },
       {AppError::Cause::kBadValue, AppError::Input::kBoxes, false,
        "at least 2 boxes are needed to reuse the oldest"}},
      {"a box too small",
       [&] { tool::Recorder(&store, tinyBoxes); },
       {AppError::Cause::kBadValue, AppError::Input::kBoxSize, false,
        "10240 bytes is not between 64K and 4G"}},
      {"a clip in no container",
       [] { tool::ClipContainerFor("clip.xyz"); },
       {AppError::Cause::kBadValue, AppError::Input::kOutput, true,
        "clip.xyz: .xyz is no clip container (mp4, mkv, mov, ts, ... or - for standard output)"}},
      {"a picture in no picture format",
       [] { tool::PictureCodecFor("at.bmp"); },
       {AppError::Cause::kBadValue, AppError::Input::kOutput, true,
        "at.bmp: .bmp is no picture format written here (png, jpg, or - for PNG on standard "
        "output)"}},
      {"a missing home",
       [&] {
         // The folder was never made, so opening for reading is refused. The cause is kWork
         // although an input is named: the value is well formed, and the tool ends with 1 for it,
         // not 2.
         tool::Store({missing, ""}, tool::StoreUse::kReading);
       },
       {AppError::Cause::kWork, AppError::Input::kHome, true,
        missing + ": no store there (the folder " + missing + " does not exist)"}},
      {"a drive map without a folder",
       [&] {
         tool::Store({"", "C"}, tool::StoreUse::kReading);
       },
       {AppError::Cause::kBadValue, AppError::Input::kDrives, false,
        "entry \"C\" has no \"=\" between the drive letter and the folder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Refusal refusal = RefusalOf(c.work);
    // Compared on its own first because GoogleTest prints both texts when they differ, while the
    // check of the whole only says false.
    EXPECT_EQ(refusal.message, c.refusal.message);
    EXPECT_TRUE(refusal == c.refusal);
  }
}

// The same refusals seen from the command line. Where the engine's message leads with the value,
// the flag and a space go before it ("--home /x: no store there"); otherwise the flag and a colon
// do ("--boxes: at least 2 boxes...").
TEST(EngineInputTest, TheToolTellsTheFlagOfTheInputAnEngineRefused) {
  dvrtest::TempDir home;
  const std::string missing = home.path() + "/missing";
  const std::string file = home.path() + "/file";
  // A regular file cannot hold a folder, so a home below it cannot be made.
  ASSERT_EQ(RunProgram("touch " + Quote(file)).exitCode, 0);
  // A value that is bad in itself ends with 2, a failure of the work with 1.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string line;
  } cases[] = {
      {{"ls", "--home", missing},
       1,
       "--home " + missing + ": no store there (the folder " + missing + " does not exist)"},
      {{"record", "--home", file + "/x", "--duration", "1s"},
       1,
       "--home " + file + "/x cannot be made"},
      {{"record", "--home", home.path(), "--boxes", "1", "--duration", "1s"},
       2,
       "--boxes: at least 2 boxes are needed to reuse the oldest"},
      {{"record", "--home", home.path() + "/small", "--box-size", "10K", "--duration", "1s"},
       2,
       "--box-size: 10240 bytes is not between 64K and 4G"},
      {{"export", "--home", home.path(), "--from", "2020-01-01", "--to", "2020-01-02", "--camera",
        "1", "-o", "clip.xyz"},
       2,
       "-o clip.xyz: .xyz is no clip container (mp4, mkv, mov, ts, ... or - for standard output)"},
      {{"ls", "--drives", "C"},
       2,
       "--drives: entry \"C\" has no \"=\" between the drive letter and the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProgramResult run = RunToolProgram(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // The whole output is compared, so an extra line or a missing prefix fails as well.
    EXPECT_EQ(run.output, "dvrstore: " + c.line + "\n");
  }
}

// What the caller may change to mend a failure is the engine's remedy, not words of its message;
// the tool names the flag.
TEST(EngineInputTest, AnEngineTellsTheRemedyAndTheToolNamesItsFlag) {
  dvrtest::TempDir home;
  const std::string existing = home.path() + "/clip.mp4";
  ASSERT_EQ(RunProgram("touch " + Quote(existing)).exitCode, 0);
  // The message starts with the path, yet leadsWithValue is false and no input is named; the way
  // out is told by the remedy alone, without a word of --force.
  EXPECT_TRUE(RefusalOf([&] { tool::OutputFile(existing, /*replace=*/false); }) ==
              (Refusal{AppError::Cause::kWork, AppError::Input::kNone, false,
                       existing + " exists already", AppError::Remedy::kReplaceOutput}));

  // The errors are built by hand, so no full drive is needed. With no input named, no flag goes
  // before the message, and the remedy alone decides what is added after it.
  const struct {
    AppError::Remedy remedy;
    std::string message;
    std::string line;
  } cases[] = {
      {AppError::Remedy::kNone, "the box ids are used up", "the box ids are used up"},
      {AppError::Remedy::kReplaceOutput, "clip.mp4 exists already",
       "clip.mp4 exists already; --force replaces it"},
      {AppError::Remedy::kSmallerBoxSize,
       "the drives hold room for 1 of the 16 boxes of 64.0 KiB planned, and a recording needs at "
       "least 2 (drive C: (/srv/c): 1 box)",
       "the drives hold room for 1 of the 16 boxes of 64.0 KiB planned, and a recording needs at "
       "least 2 (drive C: (/srv/c): 1 box): choose a smaller --box-size, or free some space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(tool::ToolMessage(AppError(AppError::Cause::kWork, c.message, AppError::Input::kNone,
                                         false, c.remedy)),
              c.line);
  }
}

}  // namespace
}  // namespace tooltest
