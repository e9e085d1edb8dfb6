// A real RTSP server for the tests: GStreamer's (tests/support/rtsp_server.py), serving files that
// the test made, one mount per file (rtsp://127.0.0.1:PORT/NAME), their H.264 packets as they are
// in the file. It can be stopped and started again on the same port, as a camera that goes away
// and comes back; the destructor kills it whatever happened.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"

namespace dvrtest {

struct RtspMount {
  std::string name;  // the path of its URL: "cam1"
  std::string file;  // an MPEG-TS, mp4, Matroska or raw H.264 file (MPEG-TS only when looping)
};

class RtspServer {
 public:
  // Each mount plays its file once per client, or over and over with `loop`. The server's log is
  // kept in the folder `logFolder`.
  RtspServer(std::vector<RtspMount> mounts, bool loop, std::string logFolder)
      : mounts_(std::move(mounts)), loop_(loop), logFolder_(std::move(logFolder)) {}

  // Starts the server and waits at most `wait` until it answers: on a free port the first time
  // (another one when that was taken meanwhile), on the same port after a Stop. False when it
  // could not start; Log() tells why.
  bool Start(std::chrono::milliseconds wait = std::chrono::milliseconds(15000)) {
    const bool restart = port_ != 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (!restart) port_ = FreeLoopbackPort();
      if (port_ == 0) return false;
      hold_.Release();
      std::vector<std::string> args = {"/usr/bin/python3",
                                       DVRSTORE_SOURCE_ROOT "/tests/support/rtsp_server.py",
                                       "--port", std::to_string(port_)};
      if (loop_) args.push_back("--loop");
      for (const RtspMount& mount : mounts_) args.push_back(mount.name + "=" + mount.file);
      if (!process_.Start(args, logFolder_ + "/rtsp-server.log")) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (process_.WaitForLine("ready ", left) && WaitListening(port_, left)) return true;
      process_.Kill();
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // Stops the server: SIGTERM, then SIGKILL after a short wait. Its clients lose their streams,
  // and new ones are refused; the port stays the server's until it starts again.
  void Stop() {
    process_.Stop();
    hold_ = PortHold(port_);
  }
  bool running() { return process_.running(); }

  int port() const { return port_; }
  std::string Url(const std::string& mount) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + mount;
  }
  std::string Log() const { return process_.Log(); }

 private:
  std::vector<RtspMount> mounts_;
  bool loop_;
  std::string logFolder_;
  int port_ = 0;
  PortHold hold_;
  ChildProcess process_;
};

}  // namespace dvrtest
