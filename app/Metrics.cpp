/*
 * Keeps one prometheus registry and renders it as text for a scrape. The Add functions for
 * families all go through one template, which turns prometheus' failures into a single exception
 * type. Collect callbacks sit in a map beside the registry; Text() runs them first, so the values
 * they set are in the snapshot it then serializes.
 */
#include "app/Metrics.h"

#include <prometheus/text_serializer.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace tool {
namespace {

// The family `name`, built by `builder`; prometheus' own failure (a bad name, a name already
// used by a family of another type) becomes std::invalid_argument.
template <typename Builder>
auto& Registered(Builder builder, const std::string& name, const std::string& help,
                 prometheus::Registry* registry) {
  try {
    return builder.Name(name).Help(help).Register(*registry);
  } catch (const std::invalid_argument&) {
    // Rethrown as it is: it is also a std::exception, so the handler below would otherwise wrap it
    // a second time.
    throw;
  } catch (const std::exception& e) {
    throw std::invalid_argument("metric " + name + ": " + e.what());
  }
}

}  // namespace

Metrics::Metrics() : registry_(std::make_shared<prometheus::Registry>()) {}

prometheus::Family<prometheus::Counter>& Metrics::AddCounter(const std::string& name,
                                                             const std::string& help) {
  return Registered(prometheus::BuildCounter(), name, help, registry_.get());
}

prometheus::Family<prometheus::Gauge>& Metrics::AddGauge(const std::string& name,
                                                         const std::string& help) {
  return Registered(prometheus::BuildGauge(), name, help, registry_.get());
}

prometheus::Family<prometheus::Histogram>& Metrics::AddHistogram(const std::string& name,
                                                                 const std::string& help) {
  return Registered(prometheus::BuildHistogram(), name, help, registry_.get());
}

// Ids count up and are not reused, so removing one twice erases nothing and cannot hit another
// component's callback.
size_t Metrics::AddCollect(std::function<void()> collect) {
  std::lock_guard<std::mutex> hold(collectMutex_);
  const size_t id = nextCollectId_++;
  collects_.emplace(id, std::move(collect));
  return id;
}

// Waits for a Text() that is running the callbacks; a callback must not call this itself, as the
// mutex is not recursive.
void Metrics::RemoveCollect(size_t id) {
  std::lock_guard<std::mutex> hold(collectMutex_);
  collects_.erase(id);
}

std::string Metrics::Text() {
  std::vector<prometheus::MetricFamily> families;
  {
    std::lock_guard<std::mutex> hold(collectMutex_);
    for (auto& [id, collect] : collects_) collect();
    // Taken under the same lock, so no other scrape's callbacks run between these and the
    // snapshot; the serializing needs no lock.
    families = registry_->Collect();
  }
  return prometheus::TextSerializer().Serialize(families);
}

const char* Metrics::ContentType() { return "text/plain; version=0.0.4; charset=utf-8"; }

const prometheus::Histogram::BucketBoundaries& Metrics::LatencyBuckets() {
  // Upper bounds in ascending order, as a histogram requires: 0.03 s falls in the 0.05 bucket, 45
  // s only in the implicit +Inf one.
  static const prometheus::Histogram::BucketBoundaries buckets = {
      0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
  return buckets;
}

}  // namespace tool
