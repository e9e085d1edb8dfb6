// The daemon's metrics: families added by components, values supplied at scrape time by collect
// callbacks, and the text that Prometheus reads, judged by Debian's promtool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/ApiRouter.h"
#include "app/ApiTestRoutes.h"
#include "app/Metrics.h"
#include "support/TempDir.h"
#include "tool/ProgramRun.h"

namespace {

using tool::Metrics;

// The callback writes ten times its run count, so the value in the text tells which scrape set it:
// 10 on the first call of Text, 20 on the second.
TEST(MetricsTest, CollectCallbacksSetTheirValuesBeforeEachScrapeUntilRemoved) {
  Metrics metrics;
  auto& depth = metrics.AddGauge("dvrstore_camera_queue_packets", "Packets waiting to be recorded")
                    .Add({{"camera", "3"}});
  int calls = 0;
  // The callback holds references to depth and calls, so both must outlive its registration; the
  // returned id is what takes it out again.
  const size_t id = metrics.AddCollect([&] { depth.Set(++calls * 10); });
  EXPECT_NE(metrics.Text().find("dvrstore_camera_queue_packets{camera=\"3\"} 10"),
            std::string::npos);
  EXPECT_NE(metrics.Text().find("dvrstore_camera_queue_packets{camera=\"3\"} 20"),
            std::string::npos);
  metrics.RemoveCollect(id);
  // The gauge keeps the last value it was given: still 20, where another run of the callback would
  // have made it 30.
  EXPECT_NE(metrics.Text().find("dvrstore_camera_queue_packets{camera=\"3\"} 20"),
            std::string::npos);
  EXPECT_EQ(calls, 2);
}

TEST(MetricsTest, AFamilyAddedTwiceIsTheSameAndABadNameIsRefused) {
  Metrics metrics;
  auto& first = metrics.AddCounter("dvrstore_frames_total", "Frames recorded");
  auto& second = metrics.AddCounter("dvrstore_frames_total", "Frames recorded");
  EXPECT_EQ(&first, &second);
  // The two references name one family and the label sets are equal, so both increments reach one
  // counter: 3 + 1 = 4.
  first.Add({{"camera", "1"}}).Increment(3);
  second.Add({{"camera", "1"}}).Increment();
  EXPECT_NE(metrics.Text().find("dvrstore_frames_total{camera=\"1\"} 4"), std::string::npos);
  EXPECT_THROW(metrics.AddCounter("dvrstore frames", "a space"), std::invalid_argument);
  // The name is well formed but already belongs to a counter, so asking for it as a gauge throws.
  EXPECT_THROW(metrics.AddGauge("dvrstore_frames_total", "another type"), std::invalid_argument);
}

TEST(MetricsTest, PromtoolAcceptsTheTextAfterSomeRequests) {
  if (tooltest::RunProgram("command -v promtool >/dev/null 2>&1").exitCode != 0)
    GTEST_SKIP() << "promtool is not installed";
  Metrics metrics;
  metrics.AddGauge("dvrstore_camera_queue_bytes", "Bytes waiting to be recorded, by camera")
      .Add({{"camera", "1"}})
      .Set(4096);
  // The router gets a pointer to metrics, which is declared first and so is destroyed after it.
  tool::ApiRouter router(apitest::Tokens(), tool::ApiLimits{}, &metrics);
  apitest::AddTestRoutes(&router);
  for (const char* path : {"/healthz", "/api/v1/status", "/nowhere", "/api/v1/fail/work"}) {
    tool::ApiRequest request;
    request.method = "GET";
    request.path = path;
    request.headers.emplace_back("authorization", apitest::Bearer(apitest::kViewerToken));
    router.Answer(request);
  }
  dvrtest::TempDir dir;
  const std::string file = dir.path() + "/metrics.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(file) << metrics.Text();
  const auto result =
      tooltest::RunProgram("promtool check metrics < " + tooltest::Quote(file) + " 2>&1");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Since 2>&1 joins the error stream to the output, a printed warning fails the test too.
  EXPECT_EQ(result.output, "") << result.output;
}

}  // namespace
