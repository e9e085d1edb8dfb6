// dvrstore serve run as a program, as an operator runs it: test-pattern cameras recorded into a
// fresh store, the API asked over TLS by curl with the daemon's own certificate and tokens of each
// role, the cameras reloaded by SIGHUP, and SIGTERM ending it cleanly with a sound recording.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "tool/ProgramRun.h"
#include "tool/ServeRun.h"

namespace tooltest {
namespace {

using namespace std::chrono_literals;

std::string TodayUtc() { return UtcAgo(0).substr(0, 10); }

std::string FourCameras() {
  return TestPatternCameraToml(1, "Front door") + TestPatternCameraToml(2, "Yard") +
         TestPatternCameraToml(3, "Garage") + TestPatternCameraToml(4, "Hall");
}

// The camera numbers that /api/v1/status lists.
std::vector<int> StatusCameras(const ServeFixture& serve) {
  const CurlAnswer answer = serve.Get("/api/v1/status", serve.tokens().viewer);
  std::vector<int> numbers;
  const nlohmann::json status = nlohmann::json::parse(answer.body, nullptr, false);
  if (answer.status != 200 || status.is_discarded()) return numbers;
  for (const nlohmann::json& camera : status.value("cameras", nlohmann::json::array()))
    if (camera.is_object() && camera.contains("number") && camera["number"].is_number_integer())
      numbers.push_back(camera["number"].get<int>());
  return numbers;
}

// Waits (at most 30 s) until every camera has recorded a few seconds.
void LetItRecord(ServeFixture& serve, int cameras) {
  for (int n = 1; n <= cameras; ++n)
    ASSERT_TRUE(
        serve.process().WaitForLog("serve: camera " + std::to_string(n) + " .*connected", 30s))
        << serve.Log();
  std::this_thread::sleep_for(4s);
}

struct RouteCase {
  const char* method;
  std::string path;
  enum Role { kViewer, kStation, kAdmin } role;
  bool okWithRightRole;  // the right role is answered 200 (or 201/202 for a post)
};

std::vector<RouteCase> Routes() {
  const std::string from = UtcAgo(5), to = UtcAgo(2), at = UtcAgo(3);
  return {
      {"GET", "/api/v1/status", RouteCase::kViewer, true},
      {"GET", "/api/v1/calendar?month=" + TodayUtc().substr(0, 7), RouteCase::kViewer, true},
      {"GET", "/api/v1/day?date=" + TodayUtc(), RouteCase::kViewer, true},
      {"GET", "/api/v1/cameras/1/recordings?from=" + UtcAgo(60) + "&to=" + to, RouteCase::kViewer,
       true},
      {"GET", "/api/v1/cameras/1/snapshot?at=" + at, RouteCase::kViewer, true},
      {"GET", "/api/v1/cameras/1/clip.mp4?from=" + from + "&to=" + to, RouteCase::kViewer, true},
      {"GET", "/metrics", RouteCase::kViewer, true},
      {"POST", "/api/v1/events", RouteCase::kAdmin, true},
      {"GET", "/site/v1/boxes?from=0&to=2147483647&after=0&room=16", RouteCase::kStation, true},
      {"GET", "/site/v1/boxes/1/header", RouteCase::kStation, false},
      {"GET", "/site/v1/boxes/1/blocks/0?room=1024", RouteCase::kStation, false},
      {"GET", "/site/v1/boxes/1/frames/1", RouteCase::kStation, false},
      {"GET", "/site/v1/boxes/1/keyframes/1", RouteCase::kStation, false},
  };
}

// Every route but /healthz wants a token: none or an unknown one is 401, a known one of a role
// without the right is 403, the right role is answered.
TEST(ServeTest, EveryRouteAnswersOnlyTheRoleItIsFor) {
  ServeFixture serve(FourCameras());
  ASSERT_TRUE(serve.Start()) << serve.Log();
  LetItRecord(serve, 4);
  const ServeTokens& tokens = serve.tokens();
  EXPECT_EQ(serve.Get("/healthz", "").status, 200);
  const std::string event = R"({"camera": 2, "kind": "sensor", "time": ")" + UtcAgo(2) + R"("})";
  for (const RouteCase& route : Routes()) {
    SCOPED_TRACE(std::string(route.method) + " " + route.path);
    auto ask = [&](const std::string& token) {
      return std::string(route.method) == "POST" ? serve.Post(route.path, token, event)
                                                 : serve.Get(route.path, token);
    };
    const CurlAnswer none = ask("");
    EXPECT_EQ(none.status, 401) << none.body;
    EXPECT_NE(none.headers.find("WWW-Authenticate: Bearer"), std::string::npos) << none.headers;
    EXPECT_EQ(ask("not-a-token-of-this-daemon").status, 401);
    const std::string right = route.role == RouteCase::kViewer    ? tokens.viewer
                              : route.role == RouteCase::kStation ? tokens.station
                                                                  : tokens.admin;
    // An admin may also look at what a viewer may; no other role crosses over.
    std::vector<std::string> wrong = {tokens.viewer, tokens.station, tokens.admin};
    std::erase(wrong, right);
    if (route.role == RouteCase::kViewer) std::erase(wrong, tokens.admin);
    for (const std::string& token : wrong) EXPECT_EQ(ask(token).status, 403) << token;
    if (!route.okWithRightRole) continue;
    const CurlAnswer answer = ask(right);
    EXPECT_GE(answer.status, 200) << answer.body;
    EXPECT_LE(answer.status, 202) << answer.body;
  }
  // The log names who asked, never a token.
  const std::string log = serve.Log();
  for (const std::string& token : {tokens.viewer, tokens.station, tokens.admin})
    EXPECT_EQ(log.find(token), std::string::npos) << log;
}

// What the views answer over the wire: JSON, a PNG, an mp4 that ffprobe reads and whose byte
// ranges are answered, and metrics that promtool accepts.
TEST(ServeTest, TheViewsAnswerOverTlsAsAViewerWantsThem) {
  ServeFixture serve(FourCameras());
  ASSERT_TRUE(serve.Start()) << serve.Log();
  LetItRecord(serve, 4);
  const std::string viewer = serve.tokens().viewer;

  EXPECT_EQ(StatusCameras(serve), (std::vector<int>{1, 2, 3, 4}));

  const CurlAnswer snapshot = serve.Get("/api/v1/cameras/2/snapshot?at=" + UtcAgo(2), viewer);
  ASSERT_EQ(snapshot.status, 200) << snapshot.body;
  EXPECT_EQ(snapshot.body.substr(0, 8), "\x89PNG\r\n\x1a\n");

  const std::string clip = serve.folder() + "/clip.mp4";
  const CurlAnswer whole =
      serve.Get("/api/v1/cameras/1/clip.mp4?from=" + UtcAgo(4) + "&to=" + UtcAgo(1), viewer, {});
  ASSERT_EQ(whole.status, 200) << whole.body;
  WriteTextFile(clip, whole.body);
  const ProgramResult probe = RunProgram(
      "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
      "stream=codec_name,nb_read_packets -of csv=p=0 " +
      Quote(clip) + " 2>&1");
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_EQ(probe.output.rfind("h264,", 0), 0u) << probe.output;
  // A <video> asks for byte ranges of the same clip.
  const CurlAnswer range = serve.Get(
      "/api/v1/cameras/1/clip.mp4?from=" + UtcAgo(4) + "&to=" + UtcAgo(1), viewer, {"-r", "0-99"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, whole.body.substr(0, 100));

  const CurlAnswer metrics = serve.Get("/metrics", viewer);
  ASSERT_EQ(metrics.status, 200) << metrics.body;
  const std::string metricsFile = serve.folder() + "/metrics.txt";
  WriteTextFile(metricsFile, metrics.body);
  if (RunProgram("command -v promtool >/dev/null 2>&1").exitCode == 0) {
    const ProgramResult check =
        RunProgram("promtool check metrics < " + Quote(metricsFile) + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output << metrics.body;
  }
  EXPECT_NE(metrics.body.find("dvrstore_"), std::string::npos) << metrics.body;
}

// A bad parameter is answered 400 with JSON that names it.
TEST(ServeTest, ABadParameterIsAnswered400NamingIt) {
  ServeFixture serve(TestPatternCameraToml(1, "Door"));
  ASSERT_TRUE(serve.Start()) << serve.Log();
  const std::string at = UtcAgo(2);
  struct Case {
    std::string path;
    const char* token;  // "viewer" or "station"
    const char* parameter;
  };
  const std::vector<Case> cases = {
      {"/api/v1/calendar?month=2027-13", "viewer", "month"},
      {"/api/v1/calendar?month=soon", "viewer", "month"},
      {"/api/v1/day?date=2027-02-30", "viewer", "date"},
      {"/api/v1/day?date=", "viewer", "date"},
      {"/api/v1/cameras/1/recordings?from=yesterday&to=" + at, "viewer", "from"},
      {"/api/v1/cameras/1/recordings?from=" + at + "&to=2027-01-04T25:00:00Z", "viewer", "to"},
      {"/api/v1/cameras/1/snapshot?at=noon", "viewer", "at"},
      {"/api/v1/cameras/1/snapshot?at=" + at + "&format=gif", "viewer", "format"},
      {"/api/v1/cameras/33/snapshot?at=" + at, "viewer", "camera"},
      {"/api/v1/cameras/0/recordings?from=" + at + "&to=" + at, "viewer", "camera"},
      {"/api/v1/cameras/one/clip.mp4?from=" + at + "&to=" + at, "viewer", "camera"},
      {"/api/v1/cameras/1/clip.mp4?from=" + at + "&to=not-a-time", "viewer", "to"},
      {"/site/v1/boxes/abc/header", "station", "box"},
      {"/site/v1/boxes/-1/header", "station", "box"},
      {"/site/v1/boxes/1/frames/0", "station", "item"},
      {"/site/v1/boxes/1/keyframes/99999999999999999999", "station", "item"},
      {"/site/v1/boxes/1/blocks/x?room=16", "station", "block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string token =
        std::string(c.token) == "viewer" ? serve.tokens().viewer : serve.tokens().station;
    const CurlAnswer answer = serve.Get(c.path, token);
    EXPECT_EQ(answer.status, 400) << answer.body;
    const nlohmann::json error = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_FALSE(error.is_discarded()) << answer.body;
    EXPECT_EQ(error.value("parameter", std::string()), c.parameter) << answer.body;
    EXPECT_TRUE(error.contains("error")) << answer.body;
  }
}

// SIGHUP re-reads the file and reloads the cameras only: one added shows in the status and
// records while the others go on; a file that no longer parses keeps the cameras running. SIGTERM
// then ends the daemon with 0 and the recording verifies.
TEST(ServeTest, AHangUpReloadsTheCamerasAndATermEndsCleanly) {
  ServeFixture serve(TestPatternCameraToml(1, "Door") + TestPatternCameraToml(2, "Yard"));
  ASSERT_TRUE(serve.Start()) << serve.Log();
  LetItRecord(serve, 2);
  EXPECT_EQ(StatusCameras(serve), (std::vector<int>{1, 2}));

  serve.WriteConfig(TestPatternCameraToml(1, "Door") + TestPatternCameraToml(2, "Yard") +
                    TestPatternCameraToml(5, "Gate"));
  serve.process().Signal(SIGHUP);
  ASSERT_TRUE(serve.process().WaitForLog("serve: camera 5 .*connected", 30s)) << serve.Log();
  EXPECT_EQ(StatusCameras(serve), (std::vector<int>{1, 2, 5}));

  WriteTextFile(serve.config(), "[store\n");
  serve.process().Signal(SIGHUP);
  ASSERT_TRUE(serve.process().WaitForLog("serve: reload.*kept", 30s)) << serve.Log();
  EXPECT_EQ(StatusCameras(serve), (std::vector<int>{1, 2, 5}));
  std::this_thread::sleep_for(2s);

  // Camera 1 recorded over both reloads without a gap.
  const CurlAnswer spans =
      serve.Get("/api/v1/cameras/1/recordings?from=" + UtcAgo(120) + "&to=" + UtcAgo(0),
                serve.tokens().viewer);
  ASSERT_EQ(spans.status, 200) << spans.body;
  const nlohmann::json recordings = nlohmann::json::parse(spans.body, nullptr, false);
  ASSERT_FALSE(recordings.is_discarded()) << spans.body;
  const nlohmann::json list =
      recordings.is_array() ? recordings : recordings.value("spans", nlohmann::json::array());
  EXPECT_EQ(list.size(), 1u) << spans.body;

  serve.process().Signal(SIGTERM);
  const std::optional<int> code = serve.process().WaitForExit(60s);
  ASSERT_TRUE(code.has_value()) << "serve did not stop\n" << serve.Log();
  EXPECT_EQ(*code, 0) << serve.Log();
  const ProgramResult verify = RunToolProgram({"verify", "--home", serve.home()});
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  for (const std::string& token :
       {serve.tokens().viewer, serve.tokens().station, serve.tokens().admin})
    EXPECT_EQ(serve.Log().find(token), std::string::npos);
}

// A listener that cannot be had (the port is taken) ends the daemon at start with 1 and one line
// that names the address.
TEST(ServeTest, APortInUseEndsTheDaemonWithOneClearLine) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  dvrtest::TempDir dir;
  const std::string config = dir.path() + "/serve.toml";
  WriteTextFile(
      config, "[store]\nhome = \"" + dir.path() + "/home\"\n\n" + TestPatternCameraToml(1, "Door") +
                  "[listener]\naddress = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n");
  ServeProcess process(config, dir.path() + "/serve.log");
  const std::optional<int> code = process.WaitForExit(60s);
  ::close(fd);
  ASSERT_TRUE(code.has_value()) << "serve did not end\n" << process.Log();
  EXPECT_EQ(*code, 1) << process.Log();
  const std::vector<std::string> failures = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(process.Log()))
      if (line.rfind("dvrstore: ", 0) == 0) lines.push_back(line);
    return lines;
  }();
  ASSERT_EQ(failures.size(), 1u) << process.Log();
  EXPECT_NE(failures[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos)
      << failures[0];
}

// Plain HTTP on an address other than loopback is refused before anything starts: exit 1 naming
// the key.
TEST(ServeTest, PlainHttpOffLoopbackIsRefusedAtStart) {
  dvrtest::TempDir dir;
  const std::string config = dir.path() + "/serve.toml";
  WriteTextFile(config, "[store]\nhome = \"" + dir.path() + "/home\"\n\n" +
                            TestPatternCameraToml(1, "Door") +
                            "[listener]\naddress = \"0.0.0.0\"\nport = 18443\n");
  ServeProcess process(config, dir.path() + "/serve.log");
  const std::optional<int> code = process.WaitForExit(30s);
  ASSERT_TRUE(code.has_value()) << process.Log();
  EXPECT_EQ(*code, 1) << process.Log();
  EXPECT_NE(process.Log().find("listener.address: 0.0.0.0 is not loopback"), std::string::npos)
      << process.Log();
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/home")) << "a store was made";
}

}  // namespace
}  // namespace tooltest
