// dvrstore serve run from a test as an operator runs it: a configuration written by the test, a
// certificate made for it with openssl, the daemon started as a program whose standard error (its
// log) goes to a file, curl as its client. The daemon is killed when the object ends, also when
// the test fails; every wait is bounded.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPort.h"
#include "support/TempDir.h"
#include "tool/ProgramRun.h"

namespace tooltest {

// The UTC text of the wall clock `secondsAgo` seconds ago, as the API takes times.
inline std::string UtcAgo(int secondsAgo) {
  const std::time_t when = std::time(nullptr) - secondsAgo;
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

using dvrtest::FreeLoopbackPort;

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The SHA-256 digest of `text` in hex, as sha256sum gives it.
inline std::string Sha256Hex(const std::string& text) {
  const ProgramResult run = RunProgram("printf %s " + Quote(text) + " | sha256sum");
  return run.output.substr(0, 64);
}

// A self-signed certificate for 127.0.0.1 and its key, made by openssl in `folder`; false when
// openssl failed.
inline bool MakeCertificate(const std::string& folder, std::string* certificate, std::string* key) {
  *certificate = folder + "/cert.pem";
  *key = folder + "/key.pem";
  const ProgramResult run = RunProgram(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      Quote(*key) + " -out " + Quote(*certificate) + " 2>&1");
  return run.exitCode == 0;
}

// The tokens of each role that a test's configuration holds, and their table in TOML.
struct ServeTokens {
  std::string viewer = "viewer-3f1c0e9a7b2d4c5e8f6a1b0c9d8e7f60";
  std::string station = "station-a1b2c3d4e5f60718293a4b5c6d7e8f90";
  std::string admin = "admin-0f1e2d3c4b5a69788796a5b4c3d2e1f0a";

  std::string Toml() const {
    return "[[tokens]]\nname = \"viewer\"\nrole = \"viewer\"\nsha256 = \"" + Sha256Hex(viewer) +
           "\"\n\n[[tokens]]\nname = \"station\"\nrole = \"station\"\nsha256 = \"" +
           Sha256Hex(station) +
           "\"\n\n[[tokens]]\nname = \"admin\"\nrole = \"admin\"\nsha256 = \"" + Sha256Hex(admin) +
           "\"\n";
  }
};

// A [[cameras]] table of a test pattern camera.
inline std::string TestPatternCameraToml(int number, const std::string& name) {
  return "[[cameras]]\nnumber = " + std::to_string(number) + "\nname = \"" + name +
         "\"\nurl = \"testpattern://\"\n\n";
}

// What curl was answered.
struct CurlAnswer {
  int status = 0;  // 0 when curl got no answer
  std::string body;
  std::string headers;
};

// dvrstore serve, started by the constructor, killed by the destructor if still running.
class ServeProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `dvrstore serve --config <config>` with `extra` arguments; its log goes to `log`.
  ServeProcess(const std::string& config, const std::string& log,
               const std::vector<std::string>& extra = {})
      : log_(log) {
    std::vector<std::string> args = {DVRSTORE_TOOL_PATH, "serve", "--config", config};
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(out, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~ServeProcess() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string Log() const { return ReadTextFile(log_); }

  // Waits until the log holds a line matching `pattern` (a regular expression searched in each
  // line), at most `timeout`; the first match's groups (the whole match first), or nothing when it
  // never came or the daemon ended first.
  std::optional<std::vector<std::string>> WaitForLog(const std::string& pattern,
                                                     std::chrono::milliseconds timeout) {
    const std::regex wanted(pattern);
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      for (const std::string& line : Lines(Log())) {
        std::smatch match;
        if (!std::regex_search(line, match, wanted)) continue;
        std::vector<std::string> groups;
        for (const auto& group : match) groups.push_back(group.str());
        return groups;
      }
      if (Clock::now() >= deadline || HasEnded()) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The port the daemon told it listens on, waiting for the line at most 30 s; 0 when none.
  int WaitForPort() {
    const auto match =
        WaitForLog(R"(serve: listening on [^ ]*:([0-9]+))", std::chrono::seconds(30));
    return match ? std::stoi((*match)[1]) : 0;
  }

  void Signal(int signal) const {
    if (pid_ > 0 && !ended_) ::kill(pid_, signal);
  }

  // Waits for the daemon to end, at most `timeout`; its exit code, -1 for a signal, and nothing
  // when it still runs (it is then killed).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!ended_) {
      const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
      if (done == pid_) {
        ended_ = true;
        break;
      }
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        ended_ = true;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  bool HasEnded() {
    if (ended_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

  std::string log_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// curl asking `url` (-k never: the certificate is checked against `certificate` when given),
// with the bearer `token` when not empty and the extra curl arguments; bounded to 30 s.
inline CurlAnswer Curl(const std::string& url, const std::string& certificate,
                       const std::string& token, const std::string& folder,
                       const std::vector<std::string>& extra = {}) {
  const std::string body = folder + "/curl.body";
  const std::string headers = folder + "/curl.headers";
  std::string line =
      "curl -sS --max-time 30 -o " + Quote(body) + " -D " + Quote(headers) + " -w '%{http_code}'";
  if (!certificate.empty()) line += " --cacert " + Quote(certificate);
  if (!token.empty()) line += " -H " + Quote("Authorization: Bearer " + token);
  for (const std::string& arg : extra) line += " " + Quote(arg);
  line += " " + Quote(url) + " 2>/dev/null";
  ::unlink(body.c_str());
  ::unlink(headers.c_str());
  const ProgramResult run = RunProgram(line);
  CurlAnswer answer;
  try {
    answer.status = std::stoi(run.output);
  } catch (const std::exception&) {
    answer.status = 0;
  }
  answer.body = ReadTextFile(body);
  answer.headers = ReadTextFile(headers);
  return answer;
}

// A daemon of the test's own: a store in the test's folder, a certificate, the three tokens, and
// the cameras given (TOML tables); started by Start, killed at the end of the test if still
// running.
class ServeFixture {
 public:
  explicit ServeFixture(std::string cameras) : cameras_(std::move(cameras)) {
    haveCertificate_ = MakeCertificate(dir_.path(), &certificate_, &key_);
    port_ = FreeLoopbackPort();
    WriteConfig(cameras_);
  }

  std::string home() const { return dir_.path() + "/home"; }
  const std::string& folder() const { return dir_.path(); }
  std::string config() const { return dir_.path() + "/serve.toml"; }
  const ServeTokens& tokens() const { return tokens_; }
  ServeProcess& process() { return *process_; }

  // The configuration with these cameras, the listener on the fixture's port over TLS.
  void WriteConfig(const std::string& cameras) {
    WriteTextFile(config(), "[store]\nhome = \"" + home() + "\"\nboxes = 8\nbox_size = \"2M\"\n\n" +
                                cameras + "[listener]\naddress = \"127.0.0.1\"\nport = " +
                                std::to_string(port_) + "\ntls_certificate = \"" + certificate_ +
                                "\"\ntls_key = \"" + key_ + "\"\n\n" + tokens_.Toml());
  }

  // Starts the daemon; true once it listens and answers /healthz.
  bool Start() {
    if (!haveCertificate_) return false;
    process_ = std::make_unique<ServeProcess>(config(), dir_.path() + "/serve.log");
    if (!process_->started() || process_->WaitForPort() != port_) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (Get("/healthz", "").status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  CurlAnswer Get(const std::string& path, const std::string& token,
                 const std::vector<std::string>& extra = {}) const {
    return Curl(Url(path), certificate_, token, dir_.path(), extra);
  }
  CurlAnswer Post(const std::string& path, const std::string& token,
                  const std::string& json) const {
    return Curl(Url(path), certificate_, token, dir_.path(),
                {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", json});
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string Log() const { return process_ ? process_->Log() : ""; }

 private:
  dvrtest::TempDir dir_;
  std::string cameras_;
  ServeTokens tokens_;
  std::string certificate_, key_;
  bool haveCertificate_ = false;
  int port_ = 0;
  std::unique_ptr<ServeProcess> process_;
};

}  // namespace tooltest
