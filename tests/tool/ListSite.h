// The small recording of the listing and checking commands' tests (support/RecordedSite.h), and
// running the tool in-process with what it prints.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tool.h"
#include "support/RecordedSite.h"

namespace listtest {

using dvrtest::kBoxes;
using dvrtest::kFramesPerCamera;
using dvrtest::kRecordsPerBox;
using dvrtest::SmallStreams;
using ListSite = dvrtest::RecordedSite;

// What one run of the tool printed and answered.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline ToolRun RunCaptured(std::vector<std::string> args) {
  args.insert(args.begin(), "dvrstore");
  ToolRun run;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run.exitCode = tool::RunTool(args);
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

}  // namespace listtest
