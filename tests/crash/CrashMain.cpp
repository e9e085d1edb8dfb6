// The crash test: a recorder killed with SIGKILL at random moments, again and again, and after
// every kill a fresh process that checks that everything the recorder had counted on disk can
// still be opened, played back and read byte for byte, and dvrstore verify finds the store sound.
//
//   dvrstore_crashtest [--recorder tool|serve|app] [--tool PATH] [--kills N] [--seed S]
//                      [--check-timeout SECONDS] [--keep] [--stop]
//     --recorder tool (the default) kills dvrstore record, the program at --tool (by default the
//     one built beside this test); serve kills dvrstore serve recording four live test-pattern
//     cameras in real time; app kills this program recording synthetic frames through the
//     same recorder, with header writes and box list saves at random frames besides its own.
//     --keep leaves the temporary folder in place, --stop ends at the first failed check.
//   dvrstore_crashtest record --dir FOLDER --seed S [--ready-fd FD]   (started by the driver)
//   dvrstore_crashtest check --dir FOLDER                             (started by the driver)
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "crash/Checker.h"
#include "crash/Driver.h"
#include "crash/Recording.h"

namespace {

constexpr uint64_t kMostFramesPerRun = 2'000'000;  // a run is killed long before

struct Arguments {
  std::string mode = "drive";
  std::string dir;
  uint32_t seed = 1;
  int kills = 200;
  int readyFd = -1;
  int checkTimeout = 30;
  bool keep = false;
  bool stop = false;
  std::string recorder = "tool";
  std::string tool = DVRSTORE_TOOL_PATH;
};

bool ParseNumber(const char* text, long long low, long long high, long long* out) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool Parse(int argc, char** argv, Arguments* args) {
  int i = 1;
  if (i < argc && argv[i][0] != '-') args->mode = argv[i++];
  for (; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--keep" || name == "--stop") {
      (name == "--keep" ? args->keep : args->stop) = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    long long number = 0;
    if (name == "--dir") {
      args->dir = value;
    } else if (name == "--recorder" &&
               (std::string(value) == "tool" || std::string(value) == "serve" ||
                std::string(value) == "app")) {
      args->recorder = value;
    } else if (name == "--tool") {
      args->tool = value;
    } else if (name == "--seed" && ParseNumber(value, 0, UINT32_MAX, &number)) {
      args->seed = static_cast<uint32_t>(number);
    } else if (name == "--kills" && ParseNumber(value, 1, INT_MAX, &number)) {
      args->kills = static_cast<int>(number);
    } else if (name == "--ready-fd" && ParseNumber(value, 0, INT_MAX, &number)) {
      args->readyFd = static_cast<int>(number);
    } else if (name == "--check-timeout" && ParseNumber(value, 1, 3600, &number)) {
      args->checkTimeout = static_cast<int>(number);
    } else {
      return false;
    }
  }
  return args->mode == "drive" || !args->dir.empty();
}

std::string ThisProgram(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return argv0;
  path[n] = '\0';
  return path;
}

// Tells the driver through the ready descriptor that the recorder has started ('r') and that it
// has begun to record frames ('s').
void Signal(int fd, char what) {
  if (fd >= 0) (void)!::write(fd, &what, 1);
}

int Record(const Arguments& args) {
  std::signal(SIGPIPE, SIG_IGN);  // a driver that stopped listening does not end the recorder
  Signal(args.readyFd, 'r');
  try {
    crashtest::RunRecording(args.dir, args.seed, kMostFramesPerRun,
                            [&] { Signal(args.readyFd, 's'); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recorder: %s\n", e.what());
    return 3;
  }
  return 0;
}

int Check(const Arguments& args) {
  crashtest::CheckFigures figures;
  try {
    figures = crashtest::Checker(args.dir, crashtest::RecordedSite(args.dir)).Run();
  } catch (const std::exception& e) {
    figures.failures.push_back(std::string("a file error reached the check: ") + e.what());
  }
  for (const std::string& line : figures.failures) std::printf("fail %s\n", line.c_str());
  std::printf("figures boxes=%d refused=%d checked=%llu lost=%llu corrupt=%llu\n", figures.boxes,
              figures.refused, static_cast<unsigned long long>(figures.checked),
              static_cast<unsigned long long>(figures.lost),
              static_cast<unsigned long long>(figures.corrupt));
  return figures.failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, &args)) {
    std::fprintf(stderr,
                 "usage: %s [--recorder tool|serve|app] [--tool PATH] [--kills N] [--seed S]\n"
                 "         [--check-timeout SECONDS] [--keep] [--stop]\n"
                 "       %s record --dir FOLDER --seed S [--ready-fd FD]\n"
                 "       %s check --dir FOLDER\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  if (args.mode == "record") return Record(args);
  if (args.mode == "check") return Check(args);
  if (args.mode != "drive") return 2;
  crashtest::DriverOptions options;
  options.self = ThisProgram(argv[0]);
  options.verifier = args.tool;
  if (args.recorder == "tool") {
    options.tool = args.tool;
    // dvrstore record writes its header once a second of frame time (80 frames of 16 cameras at
    // 5 fps) and fills a 64K box in about as many: runs this long see several of each.
    options.maxDelayMicros = 200000;
  } else if (args.recorder == "serve") {
    options.tool = args.tool;
    options.serve = true;
    // dvrstore serve records in real time and writes its header once a second: kills spread over
    // a few seconds strike before, between and after header writes and box changes.
    options.maxDelayMicros = 2500000;
  }
  options.kills = args.kills;
  options.seed = args.seed;
  options.checkTimeoutSeconds = args.checkTimeout;
  options.keep = args.keep;
  options.stopAtFailure = args.stop;
  return crashtest::RunDriver(options);
}
