// dvrstore serve's checks before it starts, and its systemd unit: --check-config tells what a
// sound configuration sets up and names the key at fault in one that is not, and the unit in etc/
// passes systemd's own check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "tool/ProgramRun.h"
#include "tool/ServeRun.h"

namespace tooltest {
namespace {

std::string StoreToml(const std::string& home) {
  return "[store]\nhome = \"" + home + "\"\nboxes = 4\nbox_size = \"1M\"\n\n";
}

TEST(ServeCommandTest, CheckConfigSummarisesASoundFileWithoutSecretsAndStartsNothing) {
  dvrtest::TempDir dir;
  const std::string config = dir.path() + "/serve.toml";
  const ServeTokens tokens;
  WriteTextFile(config, StoreToml(dir.path() + "/home") + TestPatternCameraToml(1, "Door") +
                            "[[cameras]]\nnumber = 7\nname = \"Yard\"\nurl = "
                            "\"rtsp://user:secret@192.0.2.1/stream\"\n\n" +
                            "[listener]\naddress = \"127.0.0.1\"\nport = 18443\n\n" +
                            tokens.Toml());
  const ProgramResult run = RunToolOutput({"serve", "--config", config, "--check-config"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 1u) << run.output;
  for (const char* shown :
       {"2 cameras", "1 Door", "7 Yard", "4 boxes of 1.0 MiB", "127.0.0.1:18443", "plain HTTP",
        "3 tokens", "1 viewer", "1 station", "1 admin"})
    EXPECT_NE(lines[0].find(shown), std::string::npos) << shown << " in " << lines[0];
  // Neither a camera's URL (it may hold a password) nor a digest is ever shown.
  EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find(Sha256Hex(tokens.viewer).substr(0, 16)), std::string::npos) << lines[0];
  // A check opens no store.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/home")) << "the check made the store";
}

TEST(ServeCommandTest, CheckConfigNamesTheFileAndTheKeyAtFault) {
  dvrtest::TempDir dir;
  const std::string store = StoreToml(dir.path() + "/home");
  const std::string camera = TestPatternCameraToml(1, "Door");
  struct Case {
    std::string text;
    std::string expected;  // what the one line says after the file's name
  };
  const std::vector<Case> cases = {
      {store + camera + "[listener]\naddress = \"0.0.0.0\"\n",
       "listener.address: 0.0.0.0 is not loopback"},
      {store + camera + "[listener]\nport = 70000\n", "listener.port:"},
      {store + "[[cameras]]\nnumber = 33\nurl = \"testpattern://\"\n", "cameras[1].number:"},
      {store + camera + "[[tokens]]\nrole = \"viewer\"\nsha256 = \"abc\"\n", "tokens[1].sha256:"},
      {store + camera + "[listenr]\n", "listenr: unknown key"},
      {"[store\n", ""},  // a syntax error: the file is named, the parser tells where
  };
  const std::string config = dir.path() + "/serve.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteTextFile(config, c.text);
    const ProgramResult run = RunToolProgram({"serve", "--config", config, "--check-config"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0].rfind("dvrstore: " + config + ": " + c.expected, 0), 0u) << lines[0];
  }
  // A file that is not there is named too.
  const ProgramResult missing =
      RunToolProgram({"serve", "--config", dir.path() + "/none.toml", "--check-config"});
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
  EXPECT_NE(missing.output.find(dir.path() + "/none.toml"), std::string::npos) << missing.output;
  // --config is needed.
  EXPECT_EQ(RunToolProgram({"serve", "--check-config"}).exitCode, 2);
}

TEST(ServeCommandTest, TheCrashTestsHookIsLeftOutOfTheHelp) {
  const ProgramResult run = RunToolOutput({"serve", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("--check-config"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("--journal"), std::string::npos) << run.output;
}

// systemd's own check of the unit in etc/, with the program it starts pointed at the one built.
TEST(ServeCommandTest, TheSystemdUnitPassesSystemdsCheck) {
  if (RunProgram("command -v systemd-analyze >/dev/null 2>&1").exitCode != 0)
    GTEST_SKIP() << "systemd-analyze is not on this machine";
  dvrtest::TempDir dir;
  std::string unit =
      ReadTextFile(std::string(DVRSTORE_SOURCE_ROOT) + "/etc/dvrstore-serve.service");
  ASSERT_FALSE(unit.empty());
  for (const char* option :
       {"ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes", "NoNewPrivileges=yes",
        "CapabilityBoundingSet=\n", "RestrictAddressFamilies=", "SystemCallFilter=@system-service",
        "MemoryDenyWriteExecute=yes", "ExecReload=/bin/kill -HUP $MAINPID", "Restart=on-failure",
        "DynamicUser=yes", "ReadWritePaths="})
    EXPECT_NE(unit.find(option), std::string::npos) << option;
  for (size_t at = unit.find("/usr/bin/dvrstore"); at != std::string::npos;
       at = unit.find("/usr/bin/dvrstore", at))
    unit.replace(at, 17, DVRSTORE_TOOL_PATH);
  const std::string path = dir.path() + "/dvrstore-serve.service";
  WriteTextFile(path, unit);
  const ProgramResult run = RunProgram("systemd-analyze verify " + Quote(path) + " 2>&1");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "") << "systemd-analyze warns";
}

}  // namespace
}  // namespace tooltest
