#pragma once
// What telemetry keeps between runs, in the cache store: the crash-report queue (bucket
// "reporting", key "reports"), the installation's client id (bucket "tracking", key "uuid") and
// the first-run mark of the tracking notice (cache event "tracking").

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "telemetry/reporting.h"

namespace velka::telemetry {

class TrackingStore {
 public:
  virtual ~TrackingStore() = default;
  /// The stored client id; an error when there is none.
  virtual Result<std::string> loadUuid() = 0;
  virtual Status saveUuid(const std::string& uuid) = 0;
  /// True the first time the event is asked for (and marks it done); false afterwards or when
  /// the cache cannot tell.
  virtual bool doEvent(std::string_view name) = 0;
};

/// The queue store on the process's cache (bucket "reporting", key "reports").
std::shared_ptr<reporting::QueueStore> defaultQueueStore();
/// The tracking store on the process's cache, or the one set by setTrackingStore().
std::shared_ptr<TrackingStore> trackingStore();
/// Replaces the tracking store (tests); null restores the cache-backed one.
void setTrackingStore(std::shared_ptr<TrackingStore> store);

}  // namespace velka::telemetry
