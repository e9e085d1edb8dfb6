// The crash test's driver: starts a recorder in a child process, kills it with SIGKILL after a
// random delay, checks the site in a fresh process after every kill, and prints the figures.
#pragma once

#include <cstdint>
#include <string>

namespace crashtest {

struct DriverOptions {
  std::string self;  // this program, started again for the checks (and its recording)
  // The recorder killed: dvrstore record at this path (16 cameras, small boxes reused when the
  // space is full, two drives, --journal), or, when empty, this program recording synthetic
  // frames through the same recorder (RunRecording).
  std::string tool;
  // True: the program at `tool` is killed as `dvrstore serve` recording four test-pattern
  // cameras on the same two drives (a configuration of its own, --journal) rather than as
  // dvrstore record.
  bool serve = false;
  // dvrstore at this path runs verify after each kill once a box was made; empty for none.
  std::string verifier;
  int kills = 200;
  uint32_t seed = 1;
  // The delay before a kill, counted from the moment the recorder begins to record frames.
  int minDelayMicros = 1000;
  int maxDelayMicros = 50000;
  int checkTimeoutSeconds = 30;  // a check that takes longer is taken as hung and killed
  bool keep = false;             // keep the temporary folder
  bool stopAtFailure = false;    // end after the first kill whose check fails
};

// Runs the kills and checks in a fresh temporary folder; 0 when every check passed, else 1.
int RunDriver(const DriverOptions& options);

}  // namespace crashtest
