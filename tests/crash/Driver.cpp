#include "crash/Driver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "crash/JournalReader.h"

namespace crashtest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReadyTimeoutMillis = 60000;
constexpr uint32_t kStartUpKillOneIn = 5;
constexpr int kMostPrintedLines = 60;
constexpr Clock::duration kShortestStartUp = std::chrono::milliseconds(2);
constexpr auto kJournalPoll = std::chrono::microseconds(500);

// The sums over all kills.
struct Totals {
  int kills = 0;
  int startUpKills = 0;
  int recorderFailures = 0;
  int failedChecks = 0;
  int hungChecks = 0;
  uint64_t boxes = 0;
  uint64_t refused = 0;
  uint64_t checked = 0;
  uint64_t lost = 0;
  uint64_t corrupt = 0;
  // dvrstore verify after each kill.
  int unsoundVerifies = 0;
  uint64_t uncountedEvents = 0;
  uint64_t leftoverEvents = 0;
  uint64_t staleLists = 0;
};

std::string MakeTempFolder() {
  std::string templ = (std::filesystem::temp_directory_path() / "dvrstore-crash-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return "";
  return templ;
}

// The library's drive map, home and settings all lie inside the test's folder.
void PointTheLibraryAt(const std::string& folder) {
  std::filesystem::create_directories(folder + "/C");
  std::filesystem::create_directories(folder + "/D");
  std::filesystem::create_directories(folder + "/home");
  const std::string drives = "C=" + folder + "/C;D=" + folder + "/D";
  ::setenv("DVRSTORE_DRIVES", drives.c_str(), 1);
  ::setenv("DVRSTORE_HOME", (folder + "/home").c_str(), 1);
  ::setenv("DVRSTORE_SETTINGS", (folder + "/settings.db").c_str(), 1);
  ::unsetenv("DVRSTORE_WATERMARK_KEY_FILE");
}

// Starts `program` with `args`; standard output and error go to the given files when
// their paths are not empty. Descriptors that are not close-on-exec stay open in the child. -1
// when it cannot be started.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::string& out, const std::string& err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child dies with the driver, also when the driver is killed.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  auto redirect = [](const std::string& path, int target) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && fd != target) {
      ::dup2(fd, target);
      ::close(fd);
    }
  };
  redirect(out, STDOUT_FILENO);
  redirect(err, STDERR_FILENO);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// Waits for the child; false when it is still running after `timeout`.
bool WaitFor(pid_t pid, Clock::duration timeout, int* status) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0) {
      *status = 0;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string HowItEnded(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// The size of a file; 0 when it is missing.
uint64_t SizeOf(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

// True when the child has ended (it is left to be reaped).
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// True when the text from `offset` on holds a line that begins with one of the words.
bool HasLineFrom(const std::string& path, uint64_t offset,
                 std::initializer_list<const char*> words) {
  std::ifstream in(path);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string line;
  while (std::getline(in, line)) {
    for (const char* word : words)
      if (line.rfind(word, 0) == 0) return true;
  }
  return false;
}

// A free TCP port of 127.0.0.1 when asked; 8443 when none could be had.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 8443;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

std::string FirstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) return line;
  return "(no message)";
}

class Driver {
 public:
  Driver(const DriverOptions& options, std::string folder)
      : options_(options), folder_(std::move(folder)), random_(options.seed) {}

  int Run() {
    const Clock::time_point start = Clock::now();
    for (int kill = 1; kill <= options_.kills; ++kill) {
      RecordAndKill(kill);
      if (!Check(kill) && options_.stopAtFailure) break;
      if (!options_.verifier.empty() && ReadJournal(Journal()).newBoxes > 0 && !Verify(kill) &&
          options_.stopAtFailure)
        break;
    }
    PrintFigures(std::chrono::duration<double>(Clock::now() - start).count());
    const bool passed = totals_.recorderFailures == 0 && totals_.failedChecks == 0 &&
                        totals_.hungChecks == 0 && totals_.lost == 0 && totals_.refused == 0 &&
                        totals_.corrupt == 0 && totals_.unsoundVerifies == 0;
    return passed ? 0 : 1;
  }

 private:
  // One run of the recorder, ended by SIGKILL after a random delay from its start.
  void RecordAndKill(int kill) {
    const std::string err = folder_ + "/recorder.err";
    if (options_.tool.empty()) {
      RecordSyntheticAndKill(kill, err);
      return;
    }
    const uint64_t journalSize = SizeOf(Journal());
    const pid_t pid =
        Start(options_.tool, options_.serve ? ServeArguments() : ToolArguments(), "/dev/null", err);
    if (pid < 0) {
      Report(kill, "the recorder cannot be started");
      ++totals_.recorderFailures;
      return;
    }
    WaitUntilKillTime([&] { return WaitForRecordingInJournal(pid, journalSize); });
    KillAndReap(kill, pid, err);
  }

  // dvrstore record as an operator would run it on two drives: 16 small cameras, a handful of
  // boxes small enough that the space fills within a few runs.
  std::vector<std::string> ToolArguments() const {
    return {"record",    "--drives",  "C=" + folder_ + "/C;D=" + folder_ + "/D",
            "--cameras", "16",        "--size",
            "160x96",    "--fps",     "5",
            "--boxes",   "6",         "--box-size",
            "64K",       "--journal", Journal()};
  }

  // dvrstore serve as an operator would run it on the same two drives: four test-pattern cameras
  // recorded in real time into a handful of small boxes, listening on a free port of loopback
  // (a new one each run, so that no run waits for the port of the one killed before).
  std::vector<std::string> ServeArguments() const {
    const std::string config = folder_ + "/serve.toml";
    std::ofstream out(config, std::ios::trunc);
    out << "[store]\nboxes = 6\nbox_size = \"64K\"\n\n[store.drives]\nC = \"" << folder_
        << "/C\"\nD = \"" << folder_ << "/D\"\n\n";
    for (int camera = 1; camera <= 4; ++camera)
      out << "[[cameras]]\nnumber = " << camera << "\nurl = \"testpattern://\"\n\n";
    out << "[listener]\naddress = \"127.0.0.1\"\nport = " << FreeLoopbackPort() << "\n";
    return {"serve", "--config", config, "--journal", Journal()};
  }

  std::string Journal() const { return folder_ + "/journal"; }

  // The recorder has begun to record once its journal names the box it writes (a new or a
  // resumed one) beyond what the runs before wrote; false when the recorder ended or a minute
  // passed first.
  bool WaitForRecordingInJournal(pid_t pid, uint64_t journalSize) const {
    const std::string path = Journal();
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kReadyTimeoutMillis);
    while (Clock::now() < deadline && !HasEnded(pid)) {
      if (SizeOf(path) > journalSize && HasLineFrom(path, journalSize, {"new ", "resumed "}))
        return true;
      std::this_thread::sleep_for(kJournalPoll);
    }
    return false;
  }

  void RecordSyntheticAndKill(int kill, const std::string& err) {
    int ready[2];
    if (::pipe(ready) != 0) {
      Report(kill, "no pipe for the recorder");
      ++totals_.recorderFailures;
      return;
    }
    const pid_t pid = Start(options_.self,
                            {"record", "--dir", folder_, "--seed",
                             std::to_string(options_.seed * 100003u + static_cast<uint32_t>(kill)),
                             "--ready-fd", std::to_string(ready[1])},
                            "", err);
    ::close(ready[1]);
    if (pid < 0) {
      ::close(ready[0]);
      Report(kill, "the recorder cannot be started");
      ++totals_.recorderFailures;
      return;
    }
    // The recorder tells through the descriptor that it has started ('r'), then that it has
    // begun to record frames ('s').
    if (WaitForSignal(ready[0])) WaitUntilKillTime([&] { return WaitForSignal(ready[0]); });
    KillAndReap(kill, pid, err);
    ::close(ready[0]);
  }

  void KillAndReap(int kill, pid_t pid, const std::string& err) {
    const bool alive = ::kill(pid, SIGKILL) == 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (alive && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++totals_.kills;
      return;
    }
    ++totals_.recorderFailures;
    Report(kill,
           "the recorder ended before the kill (" + HowItEnded(status) + "): " + FirstLineOf(err));
    std::ifstream in(err);
    std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
  }

  // Most kills strike a random time after the recorder has begun to record frames; one in
  // kStartUpKillOneIn strikes a random time within its start-up (gathering, resuming or creating
  // the write box), whose length the driver learns from the runs before. Called once the
  // recorder has started; `recordingBegan` waits until it records, false when it never does.
  void WaitUntilKillTime(const std::function<bool()>& recordingBegan) {
    const Clock::time_point started = Clock::now();
    if (random_() % kStartUpKillOneIn == 0) {
      ++totals_.startUpKills;
      const auto span = std::max<Clock::duration>(startUp_ + startUp_ / 4, kShortestStartUp);
      std::this_thread::sleep_for(span * (random_() % 1000) / 1000);
      return;
    }
    if (recordingBegan()) {
      const Clock::duration took = Clock::now() - started;
      startUp_ = startUp_ == Clock::duration::zero() ? took : (startUp_ * 3 + took) / 4;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_(random_)));
  }

  // Waits for the next byte the recorder writes to its ready descriptor; false when none came.
  static bool WaitForSignal(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, kReadyTimeoutMillis) > 0 && ::read(fd, &byte, 1) == 1;
  }

  // A fresh process checks the site as the kill left it; false when the check failed.
  bool Check(int kill) {
    const std::string out = folder_ + "/check.out";
    const std::vector<std::string> args = {"check", "--dir", folder_};
    const pid_t pid = Start(options_.self, args, out, "");
    if (pid < 0) {
      Report(kill, "the check cannot be started");
      ++totals_.failedChecks;
      return false;
    }
    int status = 0;
    if (!WaitFor(pid, std::chrono::seconds(options_.checkTimeoutSeconds), &status)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ++totals_.hungChecks;
      Report(kill, "the check did not end within " + std::to_string(options_.checkTimeoutSeconds) +
                       " s (a hang)");
      ReadCheckOutput(kill, out);
      return false;
    }
    const bool figures = ReadCheckOutput(kill, out);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && figures) return true;
    ++totals_.failedChecks;
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1 || !figures)
      Report(kill, "the check ended with " + HowItEnded(status));
    return false;
  }

  // dvrstore verify, run as an operator would after the kill (once a box was made), finds the
  // site sound: what a kill leaves (events not counted yet, leftover events, box lists not
  // current) is not damage. Its figures are summed; false when it found damage or did not answer.
  bool Verify(int kill) {
    const std::string out = folder_ + "/verify.out";
    const std::string err = folder_ + "/verify.err";
    const pid_t pid = Start(options_.verifier, {"verify", "--json"}, out, err);
    int status = 0;
    if (pid < 0 || !WaitFor(pid, std::chrono::seconds(options_.checkTimeoutSeconds), &status)) {
      if (pid >= 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      ++totals_.unsoundVerifies;
      Report(kill, "verify did not run to its end");
      return false;
    }
    std::ifstream in(out);
    const nlohmann::json report = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (report.is_discarded() || !report.is_object()) {
      ++totals_.unsoundVerifies;
      Report(kill,
             "verify ended with " + HowItEnded(status) + " and no report: " + FirstLineOf(err));
      return false;
    }
    totals_.uncountedEvents += report.value("uncountedEvents", uint64_t{0});
    totals_.leftoverEvents += report.value("leftoverEvents", uint64_t{0});
    totals_.staleLists += report.value("staleLists", uint64_t{0});
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && report.value("sound", false)) return true;
    ++totals_.unsoundVerifies;
    for (const auto& damage : report.value("damages", nlohmann::json::array()))
      Report(kill, "verify: " + damage.value("file", std::string()) + ": " +
                       damage.value("what", std::string()));
    return false;
  }

  // Prints the check's failure lines and adds its figures; false when it gave no figures.
  bool ReadCheckOutput(int kill, const std::string& path) {
    std::ifstream in(path);
    std::string line;
    bool figures = false;
    while (std::getline(in, line)) {
      if (line.rfind("fail ", 0) == 0) {
        Report(kill, line.substr(5));
        continue;
      }
      unsigned long long boxes = 0, refused = 0, checked = 0, lost = 0, corrupt = 0;
      if (std::sscanf(line.c_str(),
                      "figures boxes=%llu refused=%llu checked=%llu lost=%llu "
                      "corrupt=%llu",
                      &boxes, &refused, &checked, &lost, &corrupt) == 5) {
        totals_.boxes += boxes;
        totals_.refused += refused;
        totals_.checked += checked;
        totals_.lost += lost;
        totals_.corrupt += corrupt;
        figures = true;
      }
    }
    return figures;
  }

  // Prints a failure line, up to kMostPrintedLines of them, and tallies it by kind.
  void Report(int kill, const std::string& text) {
    ++failureKinds_[KindOf(text)];
    if (printedLines_ == kMostPrintedLines) {
      ++suppressedLines_;
      return;
    }
    ++printedLines_;
    std::printf("kill %d: %s\n", kill, text.c_str());
    std::fflush(stdout);
  }

  // A failure line with its numbers left out.
  static std::string KindOf(const std::string& text) {
    std::string kind;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        kind += c;
      else if (kind.empty() || kind.back() != '#')
        kind += '#';
    }
    return kind;
  }

  void PrintFailureKinds() {
    if (suppressedLines_ > 0) std::printf("... and %d more failure lines\n", suppressedLines_);
    if (failureKinds_.empty()) return;
    std::printf("failures by kind (# stands for numbers):\n");
    for (const auto& [kind, count] : failureKinds_) std::printf("%6d  %s\n", count, kind.c_str());
  }

  void PrintFigures(double seconds) {
    PrintFailureKinds();
    const JournalFacts facts = ReadJournal(Journal());
    std::printf(
        "crash test of %s (seed %u): kills %d (%d during start-up), boxes %llu, frames checked "
        "%llu, "
        "frames lost %llu, refused boxes %llu, corrupt frames %llu, failed checks %d, hung checks "
        "%d, recorder failures %d, %.1f s\n",
        RecorderName(), options_.seed, totals_.kills, totals_.startUpKills,
        static_cast<unsigned long long>(totals_.boxes),
        static_cast<unsigned long long>(totals_.checked),
        static_cast<unsigned long long>(totals_.lost),
        static_cast<unsigned long long>(totals_.refused),
        static_cast<unsigned long long>(totals_.corrupt), totals_.failedChecks, totals_.hungChecks,
        totals_.recorderFailures, seconds);
    std::printf(
        "recorded: %d boxes opened, %d reuses, %d resumes, %d boxes not resumable, %d header "
        "writes, %d box list saves, %llu frames written\n",
        facts.newBoxes, facts.reuses, facts.resumes, facts.unresumable, facts.headerWrites,
        facts.saves, static_cast<unsigned long long>(facts.frameLines));
    if (!options_.verifier.empty())
      std::printf(
          "verify after each kill: %d unsound; %llu events not counted yet, %llu leftover events, "
          "%llu box lists not current\n",
          totals_.unsoundVerifies, static_cast<unsigned long long>(totals_.uncountedEvents),
          static_cast<unsigned long long>(totals_.leftoverEvents),
          static_cast<unsigned long long>(totals_.staleLists));
    std::fflush(stdout);
  }

  const char* RecorderName() const {
    if (options_.tool.empty()) return "the recorder in this program";
    return options_.serve ? "dvrstore serve" : "dvrstore record";
  }

  const DriverOptions& options_;
  std::string folder_;
  std::mt19937 random_;
  std::uniform_int_distribution<int> delay_{options_.minDelayMicros, options_.maxDelayMicros};
  Clock::duration startUp_{};  // how long the recorder's start-up took lately
  Totals totals_;
  std::map<std::string, int> failureKinds_;
  int printedLines_ = 0;
  int suppressedLines_ = 0;
};

}  // namespace

int RunDriver(const DriverOptions& options) {
  const std::string folder = MakeTempFolder();
  if (folder.empty()) {
    std::printf("crash test: no temporary folder\n");
    return 1;
  }
  PointTheLibraryAt(folder);
  const int result = Driver(options, folder).Run();
  if (options.keep) {
    std::printf("the site is kept in %s\n", folder.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return result;
}

}  // namespace crashtest
