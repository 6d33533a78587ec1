#include "telemetry/tracking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "net/http_client.h"
#include "net_collector.h"
#include "telemetry/sender.h"
#include "telemetry/store.h"
#include "telemetry/command_data.h"
#include "cli/command.h"
#include "velka/build_settings.h"

namespace velka::telemetry::tracking {
namespace {

using namespace std::chrono_literals;
using testing::NetCollector;

class MemoryTrackingStore : public TrackingStore {
 public:
  Result<std::string> loadUuid() override {
    if (uuid.empty()) return fail(Error("no item uuid in bucket tracking"));
    return uuid;
  }
  Status saveUuid(const std::string& id) override {
    if (readOnly) return fail(Error("cache is read-only"));
    uuid = id;
    return {};
  }
  bool doEvent(std::string_view name) override { return events.insert(std::string(name)).second; }
  std::string uuid;
  std::set<std::string> events;
  bool readOnly = false;
};

std::shared_ptr<Client> clientAt(const NetCollector& c) {
  net::ClientOptions o;
  o.timeout = 5s;
  return std::make_shared<Client>(*net::CurlClient::create(o), c.baseUrl() + "/collect");
}

TrackingData syncApps() {
  TrackingData d;
  d.rootName = "velka";
  d.parentName = "sync";
  d.parentPath = "velka sync";
  d.name = "apps";
  d.path = "velka sync apps";
  d.version = "v3.9.3";
  return d;
}

/// Lets the sender deliver everything handed to it.
void sendAll() { ASSERT_TRUE(sender().finish(std::chrono::steady_clock::now() + 10s)); }

class TrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<MemoryTrackingStore>();
    setTrackingStore(store);
    setClient(clientAt(collector));
  }
  void TearDown() override {
    setTrackingStore(nullptr);
    setClient(std::make_shared<Client>());
  }
  NetCollector collector;
  std::shared_ptr<MemoryTrackingStore> store;
};

TEST(EncodeForm, SortsNamesAndEscapesLikeQueryStrings) {
  Params p = {{"ev", {"1"}}, {"ec", {"velka sync apps"}}, {"cd", {"a&b=c/ü"}}, {"v", {"1"}}, {"x", {"1", "2"}}};
  EXPECT_EQ(encodeForm(p), "cd=a%26b%3Dc%2F%C3%BC&ec=velka+sync+apps&ev=1&v=1&x=1&x=2");
}

TEST_F(TrackingTest, SuccessfulCommandSendsBeginEndAndScreenView) {
  store->uuid = "2c3e1f0a-0000-11ef-8000-0242ac120002";
  tracking::Setup setup{[] { return Result<std::string>(std::string("user-42")); }, nullptr};
  initTracking(syncApps(), setup, /*developmentBuild=*/false);
  submitTracking(syncApps(), /*developmentBuild=*/false);
  sendAll();

  auto hits = collector.hits();
  ASSERT_EQ(hits.size(), 3u);
  auto p = [](const NetCollector::Hit& h, const char* n) { return NetCollector::param(h, n); };
  for (const auto& h : hits) {
    EXPECT_EQ(p(h, "v"), "1");
    EXPECT_EQ(p(h, "tid"), build::kAnalyticsProperty);
    EXPECT_EQ(p(h, "cid"), store->uuid);
    EXPECT_EQ(p(h, "uid"), "user-42");
    EXPECT_EQ(p(h, "cd1"), "linux");
    EXPECT_FALSE(p(h, "cd2").empty());
  }
  EXPECT_EQ(p(hits[0], "t"), "event");
  EXPECT_EQ(p(hits[0], "ec"), "velka sync apps");
  EXPECT_EQ(p(hits[0], "ea"), "begin");
  EXPECT_EQ(p(hits[0], "el"), "apps");
  EXPECT_EQ(p(hits[0], "ev"), "1");
  EXPECT_EQ(p(hits[1], "t"), "event");
  EXPECT_EQ(p(hits[1], "ea"), "end");
  EXPECT_EQ(p(hits[1], "ec"), "velka sync apps");
  EXPECT_EQ(p(hits[2], "t"), "screenview");
  EXPECT_EQ(p(hits[2], "an"), "velka");
  EXPECT_EQ(p(hits[2], "av"), "v3.9.3");
  EXPECT_EQ(p(hits[2], "cd"), "velka sync");
  // Every hit merges into the shared payload: the screen view still carries the event's fields.
  EXPECT_EQ(p(hits[2], "ea"), "end");
  // Names in ascending order on the wire.
  std::vector<std::string> names;
  for (const auto& [k, v] : hits[2]) names.push_back(k);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(TrackingTest, FailingCommandAddsExceptionHitBeforeEnd) {
  tracking::Setup setup{[] { return Result<std::string>(std::string()); }, nullptr};
  initTracking(syncApps(), setup, false);
  TrackingData data = syncApps();
  data.error = Error("URLError", "Get \"https://acme/api/v1/ping\": EOF");
  submitTracking(data, false);
  sendAll();
  auto hits = collector.hits();
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(NetCollector::param(hits[1], "t"), "exception");
  EXPECT_EQ(NetCollector::param(hits[1], "exd"), "URLError");
  EXPECT_EQ(NetCollector::param(hits[1], "exf"), "1");
  EXPECT_EQ(NetCollector::param(hits[1], "cd"), "velka sync apps");
  EXPECT_EQ(NetCollector::param(hits[2], "ea"), "end");
  EXPECT_EQ(NetCollector::param(hits[3], "t"), "screenview");
  // Without a token subject there is no uid; the client id was made and kept.
  for (const auto& h : hits) EXPECT_EQ(NetCollector::param(h, "uid"), "");
  EXPECT_EQ(NetCollector::param(hits[0], "cid"), store->uuid);
}

TEST_F(TrackingTest, NoticeOnlyOnFirstRun) {
  int shown = 0;
  std::string notice;
  tracking::Setup setup{[] { return Result<std::string>(std::string()); },
              [&](std::string_view text) {
                ++shown;
                notice = text;
              }};
  initTracking(syncApps(), setup, false);
  initTracking(syncApps(), setup, false);
  sendAll();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(notice, welcomeNotice());
}

TEST_F(TrackingTest, NothingWhenSettingsFailOrInDevelopmentBuilds) {
  int shown = 0;
  tracking::Setup broken{[] { return Result<std::string>(std::unexpected(Error("no workspace configured"))); },
               [&](std::string_view) { ++shown; }};
  initTracking(syncApps(), broken, false);
  tracking::Setup fine{[] { return Result<std::string>(std::string("u")); }, [&](std::string_view) { ++shown; }};
  initTracking(syncApps(), fine, /*developmentBuild=*/true);
  submitTracking(syncApps(), /*developmentBuild=*/true);
  sendAll();
  EXPECT_EQ(collector.hits().size(), 0u);
  EXPECT_EQ(shown, 0);
}

TEST_F(TrackingTest, CollectorErrorsAreReportedNotThrown) {
  collector.setCollectStatus(500);
  auto c = clientAt(collector);
  auto r = c->event("velka ping", "begin", "ping", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kErrorResponse);
  EXPECT_EQ(r.error().text(), "POST " + collector.baseUrl() + "/collect: 500 500 Internal Server Error");
  EXPECT_FALSE(c->end(syncApps()));
  EXPECT_EQ(collector.hits().size(), 2u);  // end stops after the failed event
  EXPECT_TRUE(c->exception(nullptr, true, "x"));
  EXPECT_EQ(collector.hits().size(), 2u);
}

TEST_F(TrackingTest, ClientIdIsAVersionOneUuidKeptInTheCache) {
  auto first = uuid();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 36u);
  EXPECT_EQ((*first)[14], '1');
  EXPECT_EQ((*first)[8], '-');
  EXPECT_EQ(*uuid(), *first);
  EXPECT_NE(newUuid(), newUuid());
  store->uuid.clear();
  store->readOnly = true;
  EXPECT_FALSE(uuid());
}

TEST(WelcomeNotice, BoxOfSeventyOneColumns) {
  std::string box = welcomeNotice();
  ASSERT_TRUE(box.starts_with("\n╔"));
  std::vector<std::string> lines;
  size_t start = 1;
  while (start < box.size()) {
    size_t nl = box.find('\n', start);
    lines.push_back(box.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 7u);
  auto columns = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (const auto& l : lines) EXPECT_EQ(columns(l), 73u) << l;
  EXPECT_EQ(lines[1], "║ Welcome to Velka Corvane!" + std::string(45, ' ') + "║");
  EXPECT_EQ(lines[2], "║" + std::string(71, ' ') + "║");
  EXPECT_TRUE(lines[6].starts_with("╚═"));
}

class NoopCmd : public cli::BaseCmder {
 public:
  Status run(cli::Command&, const cli::Args&) override { return {}; }
  Result<api::Client*> getAPI() override { return fail(Error("none")); }
  Result<config::Config*> getConfig() override { return fail(Error("none")); }
  std::shared_ptr<console::Step> newStep(std::string_view) override { return nullptr; }
  std::shared_ptr<console::Step> newStepFor(std::string_view, const console::Request&) override { return nullptr; }
  cli::Streams streams() override { return {}; }
};

TEST(TrackingData, ReadOffTheCommandTree) {
  cli::Params apps;
  apps.use = "apps";
  cli::Params sync;
  sync.use = "sync";
  sync.children.push_back(cli::newCommand(std::make_shared<NoopCmd>(), std::move(apps)));
  cli::Params root;
  root.use = "velka";
  root.children.push_back(cli::newGroupCommand(std::move(sync)));
  cli::Command tree = cli::newCommand(std::make_shared<NoopCmd>(), std::move(root));
  cli::ParserCommand* leaf = tree->findChild("sync")->findChild("apps");
  ASSERT_NE(leaf, nullptr);

  Status failed = std::unexpected(Error("URLError", "Get \"x\": EOF"));
  TrackingData d = trackingDataFor(*leaf, failed);
  EXPECT_EQ(d.rootName, "velka");
  EXPECT_EQ(d.parentName, "sync");
  EXPECT_EQ(d.parentPath, "velka sync");
  EXPECT_EQ(d.name, "apps");
  EXPECT_EQ(d.path, "velka sync apps");
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->kind(), "URLError");
  EXPECT_EQ(d.version, std::string(version::text()));

  TrackingData top = trackingDataFor(tree.parser(), {});
  EXPECT_EQ(top.parentName, "");
  EXPECT_EQ(top.parentPath, "");
  EXPECT_EQ(top.path, "velka");
  EXPECT_FALSE(top.error);
}

}  // namespace
}  // namespace velka::telemetry::tracking
