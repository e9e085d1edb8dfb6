// The daemon's metrics, read by Prometheus in its text format. Components add their families
// (counters, gauges, histograms, with labels) to one registry and update them as they work; a
// component whose values are cheaper to read than to push (a queue's depth) adds a collect
// callback instead, which sets its gauges just before each scrape.
//
// Names begin with "dvrstore_" and carry their unit ("_seconds", "_bytes", "_total"). Label
// values are bounded sets (a route's pattern, a camera's number), never raw request text.
//
// Thread-safe: families and metrics are added and updated from any thread; Text() may run while
// they are.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tool {

class Metrics {
 public:
  Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The family `name` with `help`; adding a family of the same name and type again gives the one
  // that is there. A name that Prometheus does not accept fails with std::invalid_argument.
  prometheus::Family<prometheus::Counter>& AddCounter(const std::string& name,
                                                      const std::string& help);
  prometheus::Family<prometheus::Gauge>& AddGauge(const std::string& name, const std::string& help);
  prometheus::Family<prometheus::Histogram>& AddHistogram(const std::string& name,
                                                          const std::string& help);

  // The registry itself, for a component that builds its families with prometheus' own builders.
  prometheus::Registry& registry() { return *registry_; }

  // Runs `collect` before each Text(), under a lock that serializes the callbacks: it sets the
  // component's gauges from its state, briefly, and throws nothing. Returns the callback's id for
  // RemoveCollect, which a component calls before it goes away (after it returns, the callback
  // is no longer running and will not run again).
  size_t AddCollect(std::function<void()> collect);
  void RemoveCollect(size_t id);

  // Every family's current values in Prometheus' text format (version 0.0.4), after running the
  // collect callbacks.
  std::string Text();

  // The content type of Text() for an HTTP answer.
  static const char* ContentType();

  // Bucket bounds in seconds for the latency of a request or an operation: 1 ms to 30 s.
  static const prometheus::Histogram::BucketBoundaries& LatencyBuckets();

 private:
  std::shared_ptr<prometheus::Registry> registry_;
  std::mutex collectMutex_;  // held while the callbacks run and while they are added or removed
  std::map<size_t, std::function<void()>> collects_;
  size_t nextCollectId_ = 1;
};

}  // namespace tool
