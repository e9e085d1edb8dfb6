/*
 * Draws progress on one line of standard error, returning to its start for each redraw. Update
 * stores the count and redraws at intervals; Finish draws the last state once and ends the line,
 * and the destructor calls it too. DrawnProgress wraps this in a callback that creates the bar at
 * its first mark and destroys it at the finished one.
 */
#include "Progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/Terminal.h"

namespace tool {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Progress::Progress(std::string label, uint64_t total, std::string unit)
    : label_(std::move(label)),
      total_(total),
      unit_(std::move(unit)),
      visible_(dvr::IsTerminal(dvr::Stream::kError)) {}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t done) {
  done_ = done;
  if (!visible_) return;
  const int64_t now = NowMs();
  // A negative time means nothing is drawn yet, so the first call draws. A skipped call has
  // already stored its count for Finish.
  if (lastDrawMs_ >= 0 && now - lastDrawMs_ < 100) return;
  lastDrawMs_ = now;
  Draw();
}

void Progress::Finish() {
  if (!visible_ || finished_) return;
  finished_ = true;
  Draw();
  std::fputc('\n', stderr);
}

ProgressReport DrawnProgress(const std::string& label, const std::string& unit) {
  // The shared pointer lets copies of the callback use one bar.
  auto bar = std::make_shared<std::unique_ptr<Progress>>();
  return [bar, label, unit](const ProgressMark& mark) {
    if (!*bar) {
      *bar = std::make_unique<Progress>(label, mark.total, unit);
      if (mark.done == 0 && !mark.finished) return;  // nothing to draw yet
    }
    (*bar)->Update(mark.done);
    if (mark.finished) bar->reset();  // the bar ends its line
  };
}

void Progress::Draw() {
  const std::string count =
      std::to_string(done_) + (total_ ? "/" + std::to_string(total_) : "") + " " + unit_;
  std::string line = "\r" + label_ + " ";
  if (total_ > 0) {
    // With 80 columns, "recording" and "1350/5400 frames", the width is 80 - 25 - 12 = 43, of
    // which 10 are filled at 25%.
    const int width = std::clamp(dvr::TerminalColumns(dvr::Stream::kError) -
                                     static_cast<int>(label_.size() + count.size()) - 12,
                                 10, 50);
    const uint64_t shown = std::min(done_, total_);
    const int filled = static_cast<int>(shown * static_cast<uint64_t>(width) / total_);
    line += "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    line += std::to_string(shown * 100 / total_) + "% ";
  }
  line += count + "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace tool
