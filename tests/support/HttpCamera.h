// An HTTP camera for the tests: Debian's ffmpeg sending a file as MPEG-TS at its own pace to one
// client (ffmpeg -re -i FILE -c copy -f mpegts -listen 1 http://127.0.0.1:PORT/live.ts), its
// packets unchanged. It serves one client and ends; Start again (same port) for the next. The
// destructor kills it whatever happened.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"

namespace dvrtest {

class HttpCamera {
 public:
  // Sends `file` once, or over and over with `loop` (ffmpeg carries the times on over each
  // restart). The log is kept in the folder `logFolder`.
  HttpCamera(std::string file, bool loop, std::string logFolder)
      : file_(std::move(file)), loop_(loop), logFolder_(std::move(logFolder)) {}

  // Starts ffmpeg (on a free port the first time, on the same port after) and waits at most
  // `wait` until it listens. False when it could not; Log() tells why.
  bool Start(std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
    if (port_ == 0) port_ = FreeLoopbackPort();
    if (port_ == 0) return false;
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-re"};
    if (loop_) args.insert(args.end(), {"-stream_loop", "-1"});
    args.insert(args.end(),
                {"-i", file_, "-map", "0:v", "-c", "copy", "-f", "mpegts", "-listen", "1", url()});
    if (!process_.Start(args, logFolder_ + "/http-camera.log")) return false;
    return WaitListening(port_, wait);
  }

  void Stop() { process_.Stop(std::chrono::milliseconds(1000)); }
  bool running() { return process_.running(); }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts"; }
  std::string Log() const { return process_.Log(); }

 private:
  std::string file_;
  bool loop_;
  std::string logFolder_;
  int port_ = 0;
  ChildProcess process_;
};

}  // namespace dvrtest
