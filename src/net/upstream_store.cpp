#include <nlohmann/json.hpp>

#include "cache/cache.h"
#include "net/upstream.h"

namespace velka::upstream {

namespace {

/// The remembered release (and failed check) in bucket "upstream" of the default store (the file
/// "cache" in the temporary folder), as JSON texts.
class CacheVersionStore : public VersionStore {
 public:
  Result<std::string> load() override { return loadText(kKey); }
  Status save(const std::string& versionText, std::chrono::seconds ttl) override {
    return cache::defaultStore().bucket(std::string(kBucket)).put(kKey, versionText, ttl);
  }
  Result<std::string> loadFailure() override { return loadText(kFailureKey); }
  Status saveFailure(const std::string& errorText, std::chrono::seconds ttl) override {
    return cache::defaultStore().bucket(std::string(kBucket)).put(kFailureKey, errorText, ttl);
  }

 private:
  static Result<std::string> loadText(std::string_view key) {
    nlohmann::json value;
    // An expired item fills the value too; it does not count.
    if (auto ok = cache::defaultStore().bucket(std::string(kBucket)).get(key, value); !ok) return fail(ok.error());
    if (!value.is_string()) return fail(Error("cache: " + std::string(key) + " is not a text"));
    return value.get<std::string>();
  }
};

}  // namespace

std::shared_ptr<VersionStore> defaultVersionStore() { return std::make_shared<CacheVersionStore>(); }

}  // namespace velka::upstream
