// A program a test starts (a server, ffmpeg): its standard output and error go to a log file, it
// dies with the test process (even one that crashes), and it is killed by the destructor whatever
// happened. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace dvrtest {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program at args[0] (a path) with the arguments after it, its output appended to
  // the file at `logPath`. A running program is killed first. False when it cannot be started.
  bool Start(const std::vector<std::string>& args, const std::string& logPath) {
    Kill();
    if (args.empty()) return false;
    logPath_ = logPath;
    logStart_ = Log().size();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Killed when the test process ends, however it ends; holds none of its descriptors.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int null = ::open("/dev/null", O_RDONLY);
      const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (null < 0 || log < 0) ::_exit(127);
      ::dup2(null, 0);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::close_range(3, ~0u, 0);
      std::vector<std::string> copy = args;
      std::vector<char*> argv;
      for (std::string& arg : copy) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    pid_ = pid;
    return true;
  }

  // True while the program runs (it has neither exited nor been reaped).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Asks the program to end (SIGTERM) and waits at most `grace` for it; then kills it.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000)) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Kill();
  }

  // Kills the program at once (SIGKILL) and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // What the program has written to its log so far.
  std::string Log() const {
    std::ifstream in(logPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Waits at most `wait` for a line that begins with `prefix` in what the program has logged since
  // its last Start; false when the program ends or the wait runs out first.
  bool WaitForLine(const std::string& prefix, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const std::string whole = Log();
      const std::string log = whole.size() > logStart_ ? whole.substr(logStart_) : std::string();
      if (log.rfind(prefix, 0) == 0 || log.find("\n" + prefix) != std::string::npos) return true;
      if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string logPath_;
  size_t logStart_ = 0;  // the log's length at the last Start
};

}  // namespace dvrtest
