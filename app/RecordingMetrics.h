// The recording's figures in the daemon's metrics, set from the daemon's statistics and its
// cameras' health at each scrape (a collect callback): per camera (label camera="N") the frames
// and bytes read, reconnects, frames and groups dropped by its queue (counters, summed over the
// inputs a reload replaced), whether it is connected and what its queue holds (gauges); for the
// store the frames and bytes written, header writes, syncs, boxes made and reused, drives found
// full, events from outside added and refused (counters) and whether it records (a gauge).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include "app/Metrics.h"
#include "app/RecorderDaemon.h"

namespace tool {

class RecordingMetrics {
 public:
  // Adds the families to `metrics` (not owned; it must outlive this) and the collect callback,
  // which asks `stats` and `cameras`; they must be quick and thread-safe.
  RecordingMetrics(Metrics* metrics, std::function<DaemonStats()> stats,
                   std::function<std::vector<CameraStatus>()> cameras);
  // Removes the collect callback: once it returns, `stats` and `cameras` are no longer asked.
  ~RecordingMetrics();
  RecordingMetrics(const RecordingMetrics&) = delete;
  RecordingMetrics& operator=(const RecordingMetrics&) = delete;

 private:
  using Counters = prometheus::Family<prometheus::Counter>;
  using Gauges = prometheus::Family<prometheus::Gauge>;

  void Collect();
  void CollectCamera(int number, const CameraCounts& counts, const CameraHealth* health);

  Metrics* metrics_;
  std::function<DaemonStats()> stats_;
  std::function<std::vector<CameraStatus>()> cameras_;
  size_t collectId_ = 0;

  Counters& cameraFrames_;
  Counters& cameraBytes_;
  Counters& cameraReconnects_;
  Counters& cameraDroppedFrames_;
  Counters& cameraDroppedGroups_;
  Gauges& cameraConnected_;
  Gauges& cameraQueueFrames_;
  Gauges& cameraQueueBytes_;
  prometheus::Counter& framesWritten_;
  prometheus::Counter& bytesWritten_;
  prometheus::Counter& headerWrites_;
  prometheus::Counter& syncs_;
  prometheus::Counter& boxesMade_;
  prometheus::Counter& boxesReused_;
  prometheus::Counter& fullDrives_;
  prometheus::Counter& eventsAdded_;
  prometheus::Counter& eventsRefused_;
  prometheus::Gauge& recording_;
};

}  // namespace tool
