// The daemon's router without sockets: routes matched by method and path, tokens checked by the
// route's class, heavy work bounded, a handler's failure turned into an answer that does not
// tell its cause, and every answer counted by its route's pattern.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ApiRouter.h"
#include "app/ApiTestRoutes.h"
#include "app/Metrics.h"

namespace {

using apitest::Bearer;
using tool::ApiAnswer;
using tool::ApiLimits;
using tool::ApiRequest;
using tool::ApiRouter;
using tool::Metrics;

// An empty token leaves the authorization header out altogether, so a request without a token and
// one with a wrong token are two different cases for the router.
ApiRequest Request(const std::string& method, const std::string& path,
                   const std::string& token = "") {
  ApiRequest request;
  request.method = method;
  request.path = path;
  if (!token.empty()) request.headers.emplace_back("authorization", Bearer(token));
  return request;
}

// Gives the first header whose name matches exactly, case included, or null when there is none, so
// callers assert on the pointer before they read through it. The pointer leads into the answer and
// is good only while that answer lives; don't pass a temporary.
const std::string* HeaderOf(const ApiAnswer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return &value;
  return nullptr;
}

// A body that is not JSON makes parse throw, which fails the test, so each use also checks that
// the answer is well-formed JSON.
nlohmann::json JsonOf(const ApiAnswer& answer) { return nlohmann::json::parse(answer.body); }

// Routes and limits shared by most tests: two heavy requests at a time, and 3 as the seconds a
// refused one is told to wait.
class ApiRouterTest : public ::testing::Test {
 protected:
  ApiRouterTest() : router_(apitest::Tokens(), ApiLimits{2, 3}, &metrics_) {
    apitest::AddTestRoutes(&router_, &gate_);
    router_.SetLog([this](const std::string& line) { log_.push_back(line); });
  }

  // The router is given the addresses of the metrics and the gate, so both are declared before it:
  // they are built first and destroyed after it.
  Metrics metrics_;
  apitest::Gate gate_;
  ApiRouter router_;
  std::vector<std::string> log_;
};

TEST_F(ApiRouterTest, EachRouteAnswersOnlyTheTokensWhoseRoleMayUseIt) {
  struct Case {
    const char* method;
    const char* path;
    std::string token;
    int status;
    const char* body;  // the answer's body when it is not an error
  };
  // A missing or unknown token gives 401, a known token of the wrong role 403. Roles are not a
  // ladder: the admin token opens the viewer's status route but is refused on the station's route.
  // An open route answers even with a token nobody knows.
  const Case cases[] = {
      {"GET", "/healthz", "", 200, "ok\n"},
      {"GET", "/healthz", "not-a-token", 200, "ok\n"},
      {"GET", "/api/v1/status", "", 401, nullptr},
      {"GET", "/api/v1/status", "wrong-token", 401, nullptr},
      {"GET", "/api/v1/status", apitest::kStationToken, 403, nullptr},
      {"GET", "/api/v1/status", apitest::kViewerToken, 200, "GET by desk"},
      {"GET", "/api/v1/status", apitest::kAdminToken, 200, "GET by panel"},
      {"POST", "/api/v1/events", apitest::kViewerToken, 403, nullptr},
      {"POST", "/api/v1/events", apitest::kStationToken, 403, nullptr},
      {"POST", "/api/v1/events", apitest::kAdminToken, 200, "POST by panel"},
      {"GET", "/site/v1/boxes/12/frames/3", apitest::kViewerToken, 403, nullptr},
      {"GET", "/site/v1/boxes/12/frames/3", apitest::kAdminToken, 403, nullptr},
      {"GET", "/site/v1/boxes/12/frames/3", apitest::kStationToken, 200,
       "GET box=12 item=3 by centre"},
      {"GET", "/api/v1/cameras/7/snapshot", "", 401, nullptr},
  };
  // The snapshot handler waits at the gate. The row without a token must be refused before it gets
  // there; with the gate open, a router that let it through would show up as a wrong status and
  // not as a request that hangs.
  gate_.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " with '" + c.token + "'");
    const ApiAnswer answer = router_.Answer(Request(c.method, c.path, c.token));
    EXPECT_EQ(answer.status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(answer.body, c.body);
    } else {
      EXPECT_EQ(answer.contentType, "application/json");
      EXPECT_TRUE(JsonOf(answer).contains("error"));
    }
  }
}

TEST_F(ApiRouterTest, AnUnauthorizedAnswerAsksForABearerToken) {
  // With no token the challenge is the bare scheme; only a token that was sent and not recognised
  // adds the invalid_token error.
  const ApiAnswer none = router_.Answer(Request("GET", "/api/v1/status"));
  ASSERT_NE(HeaderOf(none, "WWW-Authenticate"), nullptr);
  EXPECT_EQ(*HeaderOf(none, "WWW-Authenticate"), "Bearer");
  const ApiAnswer wrong = router_.Answer(Request("GET", "/api/v1/status", "wrong-token"));
  ASSERT_NE(HeaderOf(wrong, "WWW-Authenticate"), nullptr);
  EXPECT_EQ(*HeaderOf(wrong, "WWW-Authenticate"), "Bearer error=\"invalid_token\"");
  ApiRequest basic = Request("GET", "/api/v1/status");
  // Credentials of another scheme in the same header do not count as a bearer token.
  basic.headers.emplace_back("authorization", "Basic dmlld2VyOnRva2Vu");
  EXPECT_EQ(router_.Answer(basic).status, 401);
}

TEST_F(ApiRouterTest, APathWithoutARouteIs404AndAnotherMethodIs405) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;
  };
  // Paths match exactly: a trailing or doubled slash, another case or an empty {camera} segment
  // finds no route. The path is settled before the method, so 405 is given only where some route
  // has that path. Methods are case-sensitive too, hence 405 for "get". Allow names HEAD beside
  // GET because GET routes also serve HEAD.
  const Case cases[] = {
      {"GET", "/nowhere", 404, nullptr},
      {"GET", "", 404, nullptr},
      {"GET", "healthz", 404, nullptr},
      {"GET", "/", 404, nullptr},
      {"GET", "/healthz/", 404, nullptr},
      {"GET", "//healthz", 404, nullptr},
      {"GET", "/HEALTHZ", 404, nullptr},
      {"GET", "/api/v1/cameras//snapshot", 404, nullptr},
      {"GET", "/api/v1/cameras/7/snapshot/more", 404, nullptr},
      {"POST", "/api/v1/status", 405, "GET, HEAD"},
      {"DELETE", "/api/v1/cameras/7/snapshot", 405, "GET, HEAD"},
      {"GET", "/api/v1/events", 405, "POST"},
      {"get", "/healthz", 405, "GET, HEAD"},
      {"BREW", "/healthz", 405, "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // With the right token, so that the token check is not what refuses.
    const ApiAnswer answer = router_.Answer(Request(c.method, c.path, apitest::kAdminToken));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(JsonOf(answer).contains("error"));
    const std::string* allow = HeaderOf(answer, "Allow");
    if (c.allow == nullptr) {
      // A 404 must carry no Allow header, since there is no route whose methods it could list.
      EXPECT_EQ(allow, nullptr);
    } else {
      ASSERT_NE(allow, nullptr);
      EXPECT_EQ(*allow, c.allow);
    }
  }
}

TEST_F(ApiRouterTest, HeadIsAnsweredByTheGetRouteWithItsBody) {
  const ApiAnswer answer = router_.Answer(Request("HEAD", "/api/v1/status", apitest::kViewerToken));
  // The handler sees the method as it was sent, so the text begins with HEAD although the GET
  // route produced it.
  EXPECT_EQ(answer.status, 200);
  // The server sends none of it, but tells its length.
  EXPECT_EQ(answer.body, "HEAD by desk");
  // HEAD goes through the same token check as GET, and a path that has only a POST route does not
  // accept it.
  EXPECT_EQ(router_.Answer(Request("HEAD", "/api/v1/status")).status, 401);
  EXPECT_EQ(router_.Answer(Request("HEAD", "/api/v1/events", apitest::kAdminToken)).status, 405);
}

TEST_F(ApiRouterTest, AHandlersFailureIsAnsweredWithoutItsCause) {
  struct Case {
    const char* how;
    int status;
    const char* parameter;  // the error's parameter, when it names one
    const char* message;    // the error's message, when the client is told it
  };
  // The last path segment picks the way the handler fails. The first two rows are the client's own
  // mistakes and are explained to it; the others are answered 500 and explained only in the log.
  // Keep "status" last, because the check after the loop reads the log line that row leaves
  // behind.
  const Case cases[] = {
      {"value", 400, nullptr, "camera 40: cameras are numbered 1 to 32"},
      {"from", 400, "from", "tomorrow: not a time"},
      {"work", 500, nullptr, nullptr},
      {"runtime", 500, nullptr, nullptr},
      {"other", 500, nullptr, nullptr},
      {"status", 500, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Emptied for each row, so that the size checked below counts the lines of this one failure.
    log_.clear();
    const ApiAnswer answer =
        router_.Answer(Request("GET", std::string("/api/v1/fail/") + c.how, apitest::kViewerToken));
    EXPECT_EQ(answer.status, c.status);
    const nlohmann::json error = JsonOf(answer);
    if (c.parameter != nullptr) {
      EXPECT_EQ(error.value("parameter", ""), c.parameter);
    } else {
      EXPECT_FALSE(error.contains("parameter"));
    }
    if (c.message != nullptr) {
      EXPECT_EQ(error.value("error", ""), c.message);
      EXPECT_TRUE(log_.empty());
    } else {
      EXPECT_EQ(answer.body.find("secret"), std::string::npos) << answer.body;
      ASSERT_EQ(log_.size(), 1u);
      // The log line names the route's pattern, not the path that was asked for.
      EXPECT_NE(log_[0].find("/api/v1/fail/{how}"), std::string::npos) << log_[0];
    }
  }
  // The "status" handler returns without throwing, but 0 is no status to send, so the router turns
  // it into a 500 and logs the reason.
  EXPECT_NE(log_.back().find("answered the status 0"), std::string::npos) << log_.back();
}

TEST_F(ApiRouterTest, HeavyWorkBeyondTheLimitIsAskedToComeBackLater) {
  // Two heavy requests (the limit) held open at the gate.
  std::vector<std::future<ApiAnswer>> held;
  for (int i = 1; i <= 2; ++i)
    held.push_back(std::async(std::launch::async, [this, i] {
      return router_.Answer(Request("GET", "/api/v1/cameras/" + std::to_string(i) + "/snapshot",
                                    apitest::kViewerToken));
    }));
  // Both requests must have reached their handlers before the third is sent; otherwise it could
  // take one of the two places itself.
  ASSERT_TRUE(gate_.AwaitWaiting(2));
  EXPECT_EQ(router_.HeavyInFlight(), 2u);

  const ApiAnswer busy =
      router_.Answer(Request("GET", "/api/v1/cameras/3/snapshot", apitest::kViewerToken));
  EXPECT_EQ(busy.status, 503);
  ASSERT_NE(HeaderOf(busy, "Retry-After"), nullptr);
  // The second value of the fixture's ApiLimits{2, 3}.
  EXPECT_EQ(*HeaderOf(busy, "Retry-After"), "3");
  // Light routes are answered meanwhile, and a refused token is still refused as such.
  EXPECT_EQ(router_.Answer(Request("GET", "/api/v1/status", apitest::kViewerToken)).status, 200);
  // The token is checked before a place is sought: with both places taken, a request without a
  // token still gets 401 and not 503.
  EXPECT_EQ(router_.Answer(Request("GET", "/api/v1/cameras/3/snapshot")).status, 401);

  // The held handlers return only after this, so it has to come before the waits on their answers.
  gate_.Open();
  for (auto& answer : held) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get().status, 200);
  }
  EXPECT_EQ(router_.HeavyInFlight(), 0u);
  EXPECT_EQ(
      router_.Answer(Request("GET", "/api/v1/cameras/3/snapshot", apitest::kViewerToken)).status,
      200);
}

TEST(ApiRouterWaitingTest, HeavyWorkBeyondTheLimitWaitsForAPlaceWhileTheWaitingRoomHasOne) {
  // One place, one seat in the waiting room.
  ApiRouter router(apitest::Tokens(), ApiLimits{1, 1, 1, std::chrono::seconds(10)}, nullptr);
  apitest::Gate gate;
  apitest::AddTestRoutes(&router, &gate);
  // Each call sends its request from a thread of its own, because Answer blocks while the request
  // waits for a place or at the gate.
  const auto snapshot = [&router](int camera) {
    return std::async(std::launch::async, [&router, camera] {
      return router.Answer(Request("GET", "/api/v1/cameras/" + std::to_string(camera) + "/snapshot",
                                   apitest::kViewerToken));
    });
  };
  std::future<ApiAnswer> working = snapshot(1);
  // Camera 1 must hold the only place before camera 2 asks; otherwise which of them works and
  // which waits would be left to chance.
  ASSERT_TRUE(gate.AwaitWaiting(1));
  std::future<ApiAnswer> waiting = snapshot(2);
  // The second request has not reached its handler, so the gate cannot report it and the router's
  // own count is polled instead, for at least 10 seconds (1000 times 10 ms) before giving up.
  for (int i = 0; i < 1000 && router.HeavyWaiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(router.HeavyWaiting(), 1u);

  // The waiting room is full: the next one is asked to come back at once.
  EXPECT_EQ(
      router.Answer(Request("GET", "/api/v1/cameras/3/snapshot", apitest::kViewerToken)).status,
      503);

  // The gate stays open: the first request finishes and frees its place, and the second takes it
  // and passes straight through.
  gate.Open();
  for (std::future<ApiAnswer>* answer : {&working, &waiting}) {
    ASSERT_EQ(answer->wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer->get().status, 200);
  }
  EXPECT_EQ(router.HeavyInFlight(), 0u);
  EXPECT_EQ(router.HeavyWaiting(), 0u);
}

TEST(ApiRouterWaitingTest, AWaitThatNoPlaceEndsIsAnswered503) {
  // Four seats and a wait of at most 50 ms: the second request finds a seat, so its 503 comes from
  // the time running out and not from a full waiting room.
  ApiRouter router(apitest::Tokens(), ApiLimits{1, 1, 4, std::chrono::milliseconds(50)}, nullptr);
  apitest::Gate gate;
  apitest::AddTestRoutes(&router, &gate);
  std::future<ApiAnswer> working = std::async(std::launch::async, [&router] {
    return router.Answer(Request("GET", "/api/v1/cameras/1/snapshot", apitest::kViewerToken));
  });
  ASSERT_TRUE(gate.AwaitWaiting(1));
  const ApiAnswer late =
      router.Answer(Request("GET", "/api/v1/cameras/2/snapshot", apitest::kViewerToken));
  EXPECT_EQ(late.status, 503);
  ASSERT_NE(HeaderOf(late, "Retry-After"), nullptr);
  gate.Open();
  ASSERT_EQ(working.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(working.get().status, 200);
  // A request that gave up waiting must also give back its seat.
  EXPECT_EQ(router.HeavyWaiting(), 0u);
}

TEST_F(ApiRouterTest, HeavyWorkIsReleasedWhenItsHandlerThrows) {
  // With a single place, a throw that failed to release it would leave none for the next round,
  // which would then get 503 instead of 500; hence the repeated requests.
  ApiRouter router(apitest::Tokens(), ApiLimits{1, 1}, nullptr);
  router.Add(
      "GET", "/api/v1/cameras/{camera}/clip.mp4", tool::RouteClass::kView,
      [](const ApiRequest&) -> ApiAnswer { throw std::runtime_error("no clip"); }, true);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(
        router.Answer(Request("GET", "/api/v1/cameras/1/clip.mp4", apitest::kViewerToken)).status,
        500);
  EXPECT_EQ(router.HeavyInFlight(), 0u);
}

// The sum of the values of the series of `family` in the metrics' text.
double SumOf(const std::string& text, const std::string& family) {
  double sum = 0;
  std::istringstream lines(text);
  // The brace after the name keeps out longer names that begin with the same family. The value is
  // what follows the last space: a line ending in `status="404"} 3` adds 3. A family that does not
  // occur sums to 0.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(family + "{", 0) == 0) sum += std::stod(line.substr(line.rfind(' ') + 1));
  return sum;
}

TEST(ApiRouterThreadsTest, ConcurrentRequestsAreCountedAndHeavyWorkStaysWithinItsLimit) {
  Metrics metrics;
  ApiRouter router(apitest::Tokens(), ApiLimits{2, 1}, &metrics);
  std::atomic<int> working{0};
  std::atomic<int> mostWorking{0};
  router.Add(
      "GET", "/api/v1/cameras/{camera}/clip.mp4", tool::RouteClass::kView,
      [&](const ApiRequest&) {
        const int now = ++working;
        // Raises the recorded maximum to now. A failed exchange reloads most with the current
        // value, so the loop tries again only while now is still the larger, and a higher count
        // from another thread is never overwritten.
        for (int most = mostWorking.load();
             now > most && !mostWorking.compare_exchange_weak(most, now);) {
        }
        // Gives other threads a chance to enter the handler while this one is counted, so that a
        // limit not kept is more likely to show.
        std::this_thread::yield();
        --working;
        return ApiAnswer{};
      },
      true);
  apitest::AddTestRoutes(&router);
  constexpr int kThreads = 6;
  constexpr int kEach = 300;
  std::atomic<int> answeredHeavy{0};
  std::atomic<bool> done{false};
  // Reads the metrics all the while the clients are adding to them, so that reading and counting
  // overlap.
  std::thread scraper([&] {
    while (!done) metrics.Text();
  });
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const char* paths[] = {"/api/v1/cameras/4/clip.mp4", "/api/v1/status", "/nowhere"};
        // Each thread walks through the three paths in turn, starting at its own offset. Its 300
        // requests hold 100 heavy ones, so six threads make 600, which is kThreads * kEach / 3.
        // Either 200 or 503 is a proper answer to those, depending on the places free at the time.
        const ApiAnswer answer =
            router.Answer(Request("GET", paths[(t + i) % 3], apitest::kViewerToken));
        if ((t + i) % 3 == 0 && (answer.status == 200 || answer.status == 503)) ++answeredHeavy;
      }
    });
  for (std::thread& client : clients) client.join();
  // Set only after the clients have been joined, so the scraper runs throughout their work; it is
  // joined in turn before the final text is taken.
  done = true;
  scraper.join();
  EXPECT_LE(mostWorking.load(), 2);
  EXPECT_EQ(router.HeavyInFlight(), 0u);
  EXPECT_EQ(answeredHeavy.load(), kThreads * kEach / 3);
  const std::string text = metrics.Text();
  // All 1800 requests must be in both sums, including those refused with 503 and those that
  // matched no route.
  EXPECT_EQ(SumOf(text, "dvrstore_http_requests_total"), kThreads * kEach);
  EXPECT_EQ(SumOf(text, "dvrstore_http_request_duration_seconds_count"), kThreads * kEach);
}

TEST(ApiRouterAddTest, APatternThatCannotBeMatchedIsRefused) {
  ApiRouter router(apitest::Tokens(), ApiLimits{}, nullptr);
  const auto handler = [](const ApiRequest&) { return ApiAnswer{}; };
  // Added first so that the last pattern in the list below is a duplicate; the others are faulty
  // in themselves: empty, no leading slash, an empty segment, a trailing slash, a parameter
  // without a name, and one name used twice.
  router.Add("GET", "/api/v1/cameras/{camera}", tool::RouteClass::kView, handler);
  const char* const bad[] = {"",
                             "api/v1/status",
                             "/api//status",
                             "/api/v1/",
                             "/api/{}/x",
                             "/a/{camera}/{camera}",
                             "/api/v1/cameras/{camera}"};
  for (const char* pattern : bad) {
    SCOPED_TRACE(pattern);
    EXPECT_THROW(router.Add("GET", pattern, tool::RouteClass::kView, handler),
                 std::invalid_argument);
  }
  // The same pattern with another method is another route.
  router.Add("POST", "/api/v1/cameras/{camera}", tool::RouteClass::kAdmin, handler);
}

TEST_F(ApiRouterTest, RequestsAreCountedByTheirRoutesPatternNeverTheirPath) {
  // The gate is opened first because the snapshot requests are answered on this thread, and
  // nothing else could open it while they wait.
  gate_.Open();
  router_.Answer(Request("GET", "/api/v1/cameras/7/snapshot", apitest::kViewerToken));
  router_.Answer(Request("GET", "/api/v1/cameras/8/snapshot", apitest::kViewerToken));
  router_.Answer(Request("GET", "/api/v1/cameras/8/snapshot"));
  router_.Answer(Request("GET", "/secret-path-1"));
  router_.Answer(Request("BREW", "/secret-path-2"));
  router_.Answer(Request("POST", "/healthz"));
  const std::string text = metrics_.Text();
  // Cameras 7 and 8 fall into one series, so the number of series does not grow with the paths
  // that clients ask for.
  EXPECT_NE(text.find("dvrstore_http_requests_total{method=\"GET\",route=\"/api/v1/cameras/"
                      "{camera}/snapshot\",status=\"200\"} 2"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("dvrstore_http_requests_total{method=\"GET\",route=\"/api/v1/cameras/"
                      "{camera}/snapshot\",status=\"401\"} 1"),
            std::string::npos);
  // A path that matches no route is counted under "none", and a method the metrics do not know
  // under "other", so a client cannot add series by inventing names.
  EXPECT_NE(
      text.find("dvrstore_http_requests_total{method=\"GET\",route=\"none\",status=\"404\"} 1"),
      std::string::npos);
  EXPECT_NE(
      text.find("dvrstore_http_requests_total{method=\"other\",route=\"none\",status=\"404\"} 1"),
      std::string::npos);
  // A refused method still counts under the pattern its path matched, not under "none".
  EXPECT_NE(text.find("dvrstore_http_requests_total{method=\"POST\",route=\"/healthz\",status="
                      "\"405\"} 1"),
            std::string::npos);
  // Durations are kept by route alone, without method or status: the two 200s and the 401 make 3.
  EXPECT_NE(text.find("dvrstore_http_request_duration_seconds_count{route=\"/api/v1/cameras/"
                      "{camera}/snapshot\"} 3"),
            std::string::npos);
  EXPECT_EQ(text.find("secret-path"), std::string::npos);
  EXPECT_EQ(text.find("BREW"), std::string::npos);
}

}  // namespace
