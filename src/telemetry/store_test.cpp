// Telemetry and the update check on the real cache store (SQLite files in a scratch folder).

#include "telemetry/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "cache/cache.h"
#include "net/http_client.h"
#include "net/upstream.h"
#include "net_collector.h"
#include "telemetry/reporting.h"
#include "telemetry/sender.h"
#include "telemetry/tracking.h"

namespace velka::telemetry {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// Points the temporary folder (home of the default store) and the configured store at a
/// scratch folder before any test touches the cache.
class ScratchCache : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/velka-telemetry-test-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("TMPDIR", dir.c_str(), 1);
    ASSERT_TRUE(cache::init((dir / "velka.db").string()));
  }
  void TearDown() override {
    (void)cache::current().close();
    (void)cache::defaultStore().close();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

ScratchCache* scratch = static_cast<ScratchCache*>(::testing::AddGlobalTestEnvironment(new ScratchCache));

std::shared_ptr<reporting::RaygunService> raygunAt(const testing::NetCollector& c) {
  net::ClientOptions o;
  o.timeout = 5s;
  return std::make_shared<reporting::RaygunService>(*net::CurlClient::create(o), c.baseUrl() + "/entries", "key");
}

TEST(CacheStores, ReportQueueLivesInBucketReporting) {
  testing::NetCollector collector;
  reporting::setDefaults(nullptr, raygunAt(collector));
  for (int i = 0; i < 35; ++i) ASSERT_TRUE(reporting::submit({.metadata = {}, .message = "r" + std::to_string(i),
                                                              .args = {}, .tags = {}, .stackTrace = std::nullopt}));
  std::string raw;
  ASSERT_TRUE(cache::current().bucket("reporting").getRaw("reports", raw));
  auto list = nlohmann::json::parse(raw);
  ASSERT_EQ(list.size(), 33u);
  EXPECT_EQ(list.back()["message"], "r34");

  // The next run.
  reporting::setDefaults(nullptr, raygunAt(collector));
  ASSERT_TRUE(reporting::init({.userId = "a@b.c", .version = "v3.9.3", .tags = {}, .silent = false, .debug = false}));
  ASSERT_TRUE(sender().finish(std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE(collector.waitForReports(32, 10s));
  ASSERT_TRUE(cache::current().bucket("reporting").getRaw("reports", raw));
  EXPECT_EQ(raw, "null");
  reporting::setDefaults(nullptr, nullptr);
}

TEST(CacheStores, ClientIdAndFirstRunMark) {
  setTrackingStore(nullptr);
  auto id = tracking::uuid();
  ASSERT_TRUE(id) << id.error().text();
  nlohmann::json stored;
  ASSERT_TRUE(cache::current().bucket("tracking").get("uuid", stored));
  EXPECT_EQ(stored, *id);
  EXPECT_EQ(*tracking::uuid(), *id);

  auto store = trackingStore();
  EXPECT_TRUE(store->doEvent("tracking"));
  EXPECT_FALSE(store->doEvent("tracking"));
}

TEST(CacheStores, RememberedReleaseExpires) {
  testing::NetCollector site;
  upstream::Checker c;
  c.current = "v3.9.3";
  c.site = site.baseUrl();
  c.store = upstream::defaultVersionStore();
  c.skipDevelopmentBuilds = false;
  EXPECT_FALSE(c.check());
  EXPECT_FALSE(c.check());
  EXPECT_EQ(site.latestRequests(), 1);
  nlohmann::json stored;
  ASSERT_TRUE(cache::defaultStore().bucket("upstream").get("version", stored));
  EXPECT_EQ(stored, "3.10.0");

  // An expired entry counts as absent.
  ASSERT_TRUE(c.store->save("3.9.3", std::chrono::seconds(1)));
  std::this_thread::sleep_for(1100ms);
  EXPECT_FALSE(c.check());
  EXPECT_EQ(site.latestRequests(), 2);
}

}  // namespace
}  // namespace velka::telemetry
