// How the tool opens its store, run as an operator would: a user who may only read the store
// reads it with every reading command, reading commands make nothing where there is no store, a
// relative home names the folder it leads to, and settings that cannot be opened stop a command
// with one line naming them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/TimeText.h"
#include "support/TempDir.h"
#include "support/ZoneScope.h"
#include "tool/ProgramRun.h"
#include "tool/ToolRecording.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// The tool's command line with these arguments, for the shell.
std::string ToolLine(const std::vector<std::string>& args) {
  std::string line = Quote(DVRSTORE_TOOL_PATH);
  for (const std::string& arg : args) line += " " + Quote(arg);
  return line;
}

// Every entry below a folder with its size and change time: what a command changed there.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> TreeOf(const std::string& folder) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
    tree[entry.path().string()] = {size, entry.last_write_time()};
  }
  return tree;
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A short recording of the tool's own recorder in a new home.
void RecordInto(const std::string& home) {
  const ProgramResult run =
      RunToolProgram({"record", "--home", home, "--cameras", "1", "--duration", "1s", "--size",
                      "160x120", "--boxes", "2", "--box-size", "1M"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
}

// The reading commands over the recording of a ToolRecording, with outputs in `out`.
struct ReadingCase {
  const char* name;
  std::vector<std::string> args;
  std::string shows;  // a piece of what it prints on standard output
};

std::vector<ReadingCase> ReadingCommands(const ToolRecording& recording, const std::string& out) {
  const std::string from = tool::FormatTime(nullptr, recording.SecondOf(0));
  const std::string to = tool::FormatTime(nullptr, recording.SecondOf(20));
  const std::string at = tool::FormatTime(nullptr, recording.SecondOf(15));
  return {
      {"ls", {"ls"}, "00000001"},
      {"calendar", {"calendar"}, "2023-11"},
      {"day", {"day", "2023-11-14"}, "frames: 30"},
      {"export",
       {"export", "--from", from, "--to", to, "--camera", "1", "-o", out + "/clip.mp4"},
       "frames of camera 1"},
      {"snapshot",
       {"snapshot", "--at", at, "--camera", "1", "-o", out + "/shot.png"},
       "camera 1 at " + at},
      {"verify", {"verify"}, ""},
  };
}

TEST(StoreAccessTest, EveryReadingCommandServesAUserWhoMayOnlyReadTheStore) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
  // Root reads and writes whatever the permissions say: the commands then run as nobody.
  std::string asReader;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to become nobody";
    asReader = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  }
  dvrtest::ZoneScope zone("UTC0");
  dvrtest::TempHome home;
  RecordingPlan plan;
  plan.seconds = 3;
  ToolRecording recording(plan);
  const std::string out = home.path() + "/out";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::all);
  ASSERT_TRUE(fs::exists(home.path() + "/settings.db"));
  // Readable by everyone, writable by no one but root.
  ASSERT_EQ(RunProgram("chmod -R a+rX,a-w " + Quote(home.path()) + " && chmod a+w " + Quote(out))
                .exitCode,
            0);
  const auto before = TreeOf(home.path() + "/C");

  for (const ReadingCase& c : ReadingCommands(recording, out)) {
    SCOPED_TRACE(c.name);
    const ProgramResult run = RunProgram("TZ=UTC0 " + asReader +
                                         ToolLine(With(c.args, {"--home", home.path()})) + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.shows), std::string::npos) << run.output;
  }
  EXPECT_EQ(DecodedHashes(out + "/clip.mp4").size(), 20u);
  EXPECT_TRUE(fs::exists(out + "/shot.png"));
  EXPECT_EQ(TreeOf(home.path() + "/C"), before);
  RunProgram("chmod -R u+w " + Quote(home.path()));
}

TEST(StoreAccessTest, ReadingCommandsRefuseAMissingHomeAndMakeNothing) {
  dvrtest::TempDir dir;
  const std::string typo = dir.path() + "/typo";
  const std::string clip = dir.path() + "/clip.mp4";
  const std::vector<std::vector<std::string>> commands = {
      {"ls"},
      {"ls", "--json"},
      {"calendar"},
      {"day", "2023-11-14"},
      {"export", "--from", "2023-11-14 22:14:00", "--to", "2023-11-14 22:14:05", "--camera", "1",
       "-o", clip},
      {"snapshot", "--at", "2023-11-14 22:14:00", "--camera", "1", "-o", dir.path() + "/s.png"},
      {"verify"},
      {"replicate", "--center", dir.path() + "/center"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    const ProgramResult run = RunToolProgram(With(args, {"--home", typo}));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(Lines(run.output).size(), 1u) << run.output;
    EXPECT_NE(run.output.find(typo), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(typo));
  }
  // The default home, when no --home is given, is looked for the same way.
  const ProgramResult byDefault =
      RunProgram("env -u DVRSTORE_DRIVES -u DVRSTORE_SETTINGS DVRSTORE_HOME=" + Quote(typo) + " " +
                 ToolLine({"ls"}) + " 2>&1");
  EXPECT_EQ(byDefault.exitCode, 1) << byDefault.output;
  EXPECT_NE(byDefault.output.find(typo), std::string::npos) << byDefault.output;
  EXPECT_EQ(fs::directory_iterator(dir.path()), fs::directory_iterator());

  // A recorder still makes its new home.
  ASSERT_NO_FATAL_FAILURE(RecordInto(typo));
  EXPECT_TRUE(fs::exists(typo + "/settings.db"));
}

TEST(StoreAccessTest, ARelativeHomeIsTheFolderItLeadsTo) {
  dvrtest::TempDir dir;
  const std::string work = dir.Sub("work");
  const ProgramResult record =
      RunProgram("cd " + Quote(work) + " && " +
                 ToolLine({"record", "--home", "../store", "--cameras", "1", "--duration", "1s",
                           "--size", "160x120", "--boxes", "2", "--box-size", "1M"}) +
                 " 2>&1");
  ASSERT_EQ(record.exitCode, 0) << record.output;
  EXPECT_TRUE(fs::exists(dir.path() + "/store/settings.db"));
  EXPECT_FALSE(fs::exists(work + "/store"));
  for (const char* relative : {"../store", "../store/", "./../work/../store"}) {
    SCOPED_TRACE(relative);
    const ProgramResult ls =
        RunProgram("cd " + Quote(work) + " && " + ToolLine({"ls", "--home", relative}) + " 2>&1");
    EXPECT_EQ(ls.exitCode, 0) << ls.output;
    EXPECT_NE(ls.output.find(dir.path() + "/store/C/ZRV/"), std::string::npos) << ls.output;
  }
}

TEST(StoreAccessTest, SettingsThatCannotBeOpenedStopACommandNamingThem) {
  dvrtest::TempDir dir;
  const std::string home = dir.path() + "/home";
  ASSERT_NO_FATAL_FAILURE(RecordInto(home));
  const std::string settings = home + "/settings.db";
  WriteHostFile(settings, std::vector<uint8_t>(16384, 0xA5));
  const auto boxes = TreeOf(home + "/C");
  const std::vector<std::vector<std::string>> commands = {
      {"record", "--cameras", "1", "--duration", "1s", "--size", "160x120", "--boxes", "2",
       "--box-size", "1M"},
      {"ls"},
      {"calendar"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    const ProgramResult run = RunToolProgram(With(args, {"--home", home}));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(Lines(run.output).size(), 1u) << run.output;
    EXPECT_NE(run.output.find(settings + " cannot be opened: file is not a database"),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(TreeOf(home + "/C"), boxes);
}

// A database that opens but refuses the changes of the values it is given (every value when
// none is given), as one on a disk that has filled up does.
void RefuseSettingsWrites(const std::string& path, const std::string& onlyValue = "") {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string when = onlyValue.empty() ? "" : " WHEN NEW.name_key = '" + onlyValue + "'";
  for (const char* change : {"INSERT", "UPDATE"}) {
    const std::string trigger = std::string("CREATE TRIGGER refuse_") + change + " BEFORE " +
                                change + " ON settings_values" + when +
                                " BEGIN SELECT RAISE(ABORT, 'writes are refused'); END";
    EXPECT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
  }
  sqlite3_close(db);
}

TEST(StoreAccessTest, SettingsThatRefuseAWriteFailTheRecordingNamingThem) {
  const std::vector<std::string> record = {"record", "--cameras",  "1",       "--duration",
                                           "1s",     "--size",     "160x120", "--boxes",
                                           "2",      "--box-size", "1M"};
  struct Case {
    const char* what;
    const char* refused;  // the value whose writes are refused; "" for all
    const char* says;
    bool recorded;  // the frames are recorded all the same
  };
  const Case cases[] = {
      {"every value", "", "cannot be kept in the settings ", false},
      {"the box lists' state, while recording", "updateboxlist", " could not be written: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvrtest::TempDir dir;
    const std::string home = dir.path() + "/home";
    ASSERT_NO_FATAL_FAILURE(RecordInto(home));
    const std::string settings = home + "/settings.db";
    ASSERT_NO_FATAL_FAILURE(RefuseSettingsWrites(settings, c.refused));
    const ProgramResult run = RunToolProgram(With(record, {"--home", home}));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(Lines(run.output).size(), 1u) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(settings), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("writes are refused"), std::string::npos) << run.output;
    const ProgramResult ls = RunProgram(ToolLine({"ls", "--home", home}) + " 2>&1");
    EXPECT_EQ(ls.exitCode, 0) << ls.output;
    // Each run records 15 frames.
    EXPECT_NE(ls.output.find(c.recorded ? " 30 records" : " 15 records"), std::string::npos)
        << ls.output;
  }
}

}  // namespace
}  // namespace tooltest
