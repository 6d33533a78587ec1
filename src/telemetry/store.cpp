#include "telemetry/store.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "cache/cache.h"

namespace velka::telemetry {

namespace {

bool isMissing(const Error& e) { return e.is(cache::kNoBucketError) || e.is(cache::kNoItemError); }

class CacheQueueStore : public reporting::QueueStore {
 public:
  Result<std::optional<std::string>> load() override {
    std::string data;
    auto ok = cache::current().bucket("reporting").getRaw("reports", data);
    if (!ok) {
      if (isMissing(ok.error())) return std::optional<std::string>();
      return fail(ok.error());
    }
    return std::optional<std::string>(std::move(data));
  }
  Status save(const std::string& json) override {
    return cache::current().bucket("reporting").putRaw("reports", json, cache::kNoExpiry);
  }
};

class CacheTrackingStore : public TrackingStore {
 public:
  Result<std::string> loadUuid() override {
    nlohmann::json value;
    if (auto ok = cache::current().bucket("tracking").get("uuid", value); !ok) return fail(ok.error());
    if (!value.is_string()) return fail(Error("cache: uuid is not a text"));
    return value.get<std::string>();
  }
  Status saveUuid(const std::string& uuid) override {
    return cache::current().bucket("tracking").put("uuid", uuid, cache::kNoExpiry);
  }
  bool doEvent(std::string_view name) override { return cache::doEvent(name); }
};

std::mutex mu;
std::shared_ptr<TrackingStore>& overridden() {
  static std::shared_ptr<TrackingStore> store;
  return store;
}

}  // namespace

std::shared_ptr<reporting::QueueStore> defaultQueueStore() { return std::make_shared<CacheQueueStore>(); }

std::shared_ptr<TrackingStore> trackingStore() {
  std::lock_guard lock(mu);
  if (overridden()) return overridden();
  return std::make_shared<CacheTrackingStore>();
}

void setTrackingStore(std::shared_ptr<TrackingStore> store) {
  std::lock_guard lock(mu);
  overridden() = std::move(store);
}

}  // namespace velka::telemetry
