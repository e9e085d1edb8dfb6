// Faulty HTTP cameras for the tests (tests/support/fault_camera.py): each client gets an HTTP
// answer whose stream goes wrong in one way, the same for every client, so that a camera that
// reconnects meets its fault again. The destructor kills the server whatever happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"

namespace dvrtest {

enum class CameraFault {
  kStall,    // accepts and never answers
  kPause,    // sends the start of a stream, then nothing more, holding the connection
  kGarbage,  // sends the start of a stream (none by default), then random bytes for ever
  kCut,      // sends the start of a stream and closes the connection there
};

struct FaultCameraOptions {
  CameraFault fault = CameraFault::kStall;
  std::string file;      // the stream whose start is sent (an MPEG-TS file)
  int64_t bytes = -1;    // how much of it: -1 for all of it
  double rate = 200000;  // bytes a second
};

class FaultCamera {
 public:
  FaultCamera(FaultCameraOptions options, std::string logFolder)
      : options_(std::move(options)), logFolder_(std::move(logFolder)) {}

  // Starts the server on a free port and waits at most `wait` until it listens.
  bool Start(std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
    port_ = FreeLoopbackPort();
    if (port_ == 0) return false;
    static const char* const kFaults[] = {"stall", "pause", "garbage", "cut"};
    std::vector<std::string> args = {
        "/usr/bin/python3", DVRSTORE_SOURCE_ROOT "/tests/support/fault_camera.py",
        "--port",           std::to_string(port_),
        "--fault",          kFaults[static_cast<int>(options_.fault)],
        "--bytes",          std::to_string(options_.bytes),
        "--rate",           std::to_string(options_.rate)};
    if (!options_.file.empty()) args.insert(args.end(), {"--file", options_.file});
    if (!process_.Start(args, logFolder_ + "/fault-camera-" + std::to_string(port_) + ".log"))
      return false;
    return process_.WaitForLine("ready ", wait) && WaitListening(port_, wait);
  }

  void Stop() { process_.Stop(std::chrono::milliseconds(1000)); }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts"; }
  std::string Log() const { return process_.Log(); }

 private:
  FaultCameraOptions options_;
  std::string logFolder_;
  int port_ = 0;
  ChildProcess process_;
};

}  // namespace dvrtest
