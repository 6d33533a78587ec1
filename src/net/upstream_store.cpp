#include <nlohmann/json.hpp>

#include "cache/cache.h"
#include "net/upstream.h"

namespace velka::upstream {

namespace {

/// The remembered release in bucket "upstream" of the default store (the file "cache" in the
/// temporary folder), as the version's JSON text.
class CacheVersionStore : public VersionStore {
 public:
  Result<std::string> load() override {
    nlohmann::json value;
    // An expired item fills the value too; it does not count.
    if (auto ok = cache::defaultStore().bucket(std::string(kBucket)).get(kKey, value); !ok) return fail(ok.error());
    if (!value.is_string()) return fail(Error("cache: version is not a text"));
    return value.get<std::string>();
  }
  Status save(const std::string& versionText, std::chrono::seconds ttl) override {
    return cache::defaultStore().bucket(std::string(kBucket)).put(kKey, versionText, ttl);
  }
};

}  // namespace

std::shared_ptr<VersionStore> defaultVersionStore() { return std::make_shared<CacheVersionStore>(); }

}  // namespace velka::upstream
