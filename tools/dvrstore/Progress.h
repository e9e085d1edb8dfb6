// A progress bar for long work, drawn on standard error and only when that is a terminal: a
// piped or logged run prints nothing of it.
#pragma once

#include <cstdint>
#include <string>

#include "app/ProgressMark.h"

namespace tool {

class Progress {
 public:
  // `total` is the amount of work in the caller's unit (frames, seconds, bytes); 0 when unknown,
  // which draws a running count instead of a bar.
  Progress(std::string label, uint64_t total, std::string unit);
  ~Progress();  // ends the line it drew, if any
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The work done so far; redrawn at most ten times a second.
  void Update(uint64_t done);
  // Draws the final state and ends the line.
  void Finish();

 private:
  void Draw();

  std::string label_;
  uint64_t total_;
  std::string unit_;
  uint64_t done_ = 0;
  bool visible_;
  bool finished_ = false;
  int64_t lastDrawMs_ = -1;
};

// A progress report that draws a bar labelled `label`, counting `unit`, from the first mark to
// the finished one.
ProgressReport DrawnProgress(const std::string& label, const std::string& unit);

}  // namespace tool
