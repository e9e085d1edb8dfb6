#include "app/RecordingMetrics.h"

#include <set>
#include <string>
#include <utility>

namespace tool {

namespace {

// Counters only grow: one set from a figure that is counted elsewhere takes its increase.
void RaiseTo(prometheus::Counter& counter, double value) {
  if (value > counter.Value()) counter.Increment(value - counter.Value());
}

prometheus::Labels CameraLabel(int number) { return {{"camera", std::to_string(number)}}; }

}  // namespace

RecordingMetrics::RecordingMetrics(Metrics* metrics, std::function<DaemonStats()> stats,
                                   std::function<std::vector<CameraStatus>()> cameras)
    : metrics_(metrics),
      stats_(std::move(stats)),
      cameras_(std::move(cameras)),
      cameraFrames_(
          metrics->AddCounter("dvrstore_camera_frames_total", "Frames read from the camera.")),
      cameraBytes_(
          metrics->AddCounter("dvrstore_camera_bytes_total", "Video bytes read from the camera.")),
      cameraReconnects_(metrics->AddCounter("dvrstore_camera_reconnects_total",
                                            "Connections to the camera after its first.")),
      cameraDroppedFrames_(metrics->AddCounter(
          "dvrstore_camera_dropped_frames_total",
          "Frames of the camera dropped by its queue while the recorder fell behind.")),
      cameraDroppedGroups_(metrics->AddCounter(
          "dvrstore_camera_dropped_groups_total",
          "Groups of pictures of the camera dropped by its queue, whole or their tails.")),
      cameraConnected_(metrics->AddGauge("dvrstore_camera_connected",
                                         "1 while the camera is connected, else 0.")),
      cameraQueueFrames_(metrics->AddGauge("dvrstore_camera_queue_frames",
                                           "Frames of the camera waiting to be recorded.")),
      cameraQueueBytes_(metrics->AddGauge("dvrstore_camera_queue_bytes",
                                          "Video bytes of the camera waiting to be recorded.")),
      framesWritten_(metrics
                         ->AddCounter("dvrstore_store_frames_written_total",
                                      "Frames written into the store's boxes.")
                         .Add({})),
      bytesWritten_(metrics
                        ->AddCounter("dvrstore_store_video_bytes_written_total",
                                     "Video bytes written into the store's boxes.")
                        .Add({})),
      headerWrites_(metrics
                        ->AddCounter("dvrstore_store_header_writes_total",
                                     "Header writes of the box being written.")
                        .Add({})),
      syncs_(metrics
                 ->AddCounter("dvrstore_store_syncs_total",
                              "Times the box and the event rings were made durable.")
                 .Add({})),
      boxesMade_(metrics->AddCounter("dvrstore_store_boxes_made_total", "New boxes made.").Add({})),
      boxesReused_(metrics
                       ->AddCounter("dvrstore_store_boxes_reused_total",
                                    "Old boxes emptied and reused, their footage given up.")
                       .Add({})),
      fullDrives_(metrics
                      ->AddCounter("dvrstore_store_full_drives_total",
                                   "Boxes ended early because their drive was full.")
                      .Add({})),
      eventsAdded_(metrics
                       ->AddCounter("dvrstore_events_added_total",
                                    "Events from outside added to their rings at once.")
                       .Add({})),
      eventsRefused_(metrics
                         ->AddCounter("dvrstore_events_refused_total",
                                      "Events from outside refused by the recorder.")
                         .Add({})),
      recording_(metrics->AddGauge("dvrstore_recording", "1 while the store is recorded, else 0.")
                     .Add({})) {
  collectId_ = metrics_->AddCollect([this] { Collect(); });
}

RecordingMetrics::~RecordingMetrics() { metrics_->RemoveCollect(collectId_); }

void RecordingMetrics::Collect() {
  const DaemonStats stats = stats_();
  RaiseTo(framesWritten_, static_cast<double>(stats.recorder.frames));
  RaiseTo(bytesWritten_, static_cast<double>(stats.recorder.bytes));
  RaiseTo(headerWrites_, static_cast<double>(stats.recorder.headerWrites));
  RaiseTo(syncs_, static_cast<double>(stats.recorder.syncs));
  RaiseTo(boxesMade_, stats.recorder.boxesMade);
  RaiseTo(boxesReused_, stats.recorder.boxesReused);
  RaiseTo(fullDrives_, stats.recorder.fullDisks);
  RaiseTo(eventsAdded_, static_cast<double>(stats.eventsAdded));
  RaiseTo(eventsRefused_, static_cast<double>(stats.eventsRefused));
  recording_.Set(stats.recording ? 1 : 0);

  std::set<int> seen;
  for (const CameraStatus& camera : cameras_()) {
    const auto earlier = stats.earlierInputs.find(camera.number);
    CollectCamera(camera.number,
                  earlier == stats.earlierInputs.end() ? CameraCounts{} : earlier->second,
                  &camera.health);
    seen.insert(camera.number);
  }
  // A camera a reload removed keeps its counts; it is neither connected nor queued.
  for (const auto& [number, counts] : stats.earlierInputs)
    if (!seen.count(number)) CollectCamera(number, counts, nullptr);
}

void RecordingMetrics::CollectCamera(int number, const CameraCounts& counts,
                                     const CameraHealth* health) {
  const prometheus::Labels label = CameraLabel(number);
  const CameraHealth none;
  const CameraHealth& now = health ? *health : none;
  RaiseTo(cameraFrames_.Add(label), static_cast<double>(counts.frames + now.frames));
  RaiseTo(cameraBytes_.Add(label), static_cast<double>(counts.bytes + now.bytes));
  RaiseTo(cameraReconnects_.Add(label), counts.reconnects + now.reconnects);
  RaiseTo(cameraDroppedFrames_.Add(label),
          static_cast<double>(counts.framesDropped + now.framesDropped));
  RaiseTo(cameraDroppedGroups_.Add(label),
          static_cast<double>(counts.groupsDropped + now.groupsDropped));
  cameraConnected_.Add(label).Set(now.connected ? 1 : 0);
  cameraQueueFrames_.Add(label).Set(static_cast<double>(now.queuePackets));
  cameraQueueBytes_.Add(label).Set(static_cast<double>(now.queueBytes));
}

}  // namespace tool
