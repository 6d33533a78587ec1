#include "net/upstream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "net/http_client.h"
#include "net_collector.h"
#include "silent_server.h"

namespace velka::upstream {
namespace {

using namespace std::chrono_literals;
using testing::NetCollector;

class MemoryVersionStore : public VersionStore {
 public:
  Result<std::string> load() override {
    if (!value) return fail(Error("cache: key 'version' not found in bucket 'upstream'"));
    return *value;
  }
  Status save(const std::string& v, std::chrono::seconds t) override {
    if (readOnly) return fail(Error("cache is read-only"));
    value = v;
    ttl = t;
    return {};
  }
  Result<std::string> loadFailure() override {
    if (!failure) return fail(Error("cache: key 'failure' not found in bucket 'upstream'"));
    return *failure;
  }
  Status saveFailure(const std::string& text, std::chrono::seconds t) override {
    if (readOnly) return fail(Error("cache is read-only"));
    failure = text;
    failureTtl = t;
    return {};
  }
  std::optional<std::string> value, failure;
  std::chrono::seconds ttl{0}, failureTtl{0};
  bool readOnly = false;
};

Checker checkerFor(const NetCollector& site, std::string current, std::shared_ptr<MemoryVersionStore> store) {
  Checker c;
  c.current = std::move(current);
  c.site = site.baseUrl();
  c.store = std::move(store);
  c.skipDevelopmentBuilds = false;
  return c;
}

TEST(Upstream, LatestAddressNamesSystemAndArchitecture) {
  EXPECT_EQ(latestUrl("https://downloads.example.com/"), "https://downloads.example.com/velka-" +
                                                             std::string(systemName()) + "-" +
                                                             std::string(archName()) + "-latest");
  EXPECT_EQ(systemName(), "linux");
}

TEST(Upstream, VersionFromLocation) {
  struct Case {
    const char* location;
    const char* version;  // empty: an error
  };
  const Case cases[] = {
      {"/download/v3.9.4/velka-win-64.exe", "3.9.4"},
      {"https://downloads.example.com/download/v3.10.0/velka-linux-64", "3.10.0"},
      {"/download/v3.10.0/velka-linux-64?sig=abc", "3.10.0"},
      {"/releases/v4.0.0-rc1/velka-linux-arm64", "4.0.0-rc1"},
      {"/download/latest/velka-linux-64", ""},
      {"/velka-linux-64", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto v = versionFromLocation(c.location);
    if (*c.version == '\0') {
      EXPECT_FALSE(v) << c.location;
    } else {
      ASSERT_TRUE(v) << c.location << ": " << v.error().text();
      EXPECT_EQ(v->string(), c.version);
    }
  }
  EXPECT_EQ(versionFromLocation("/download/latest/velka-linux-64").error().text(), "malformed version: latest");
}

TEST(Upstream, NewerReleaseComparedNumerically) {
  NetCollector site;
  auto store = std::make_shared<MemoryVersionStore>();
  auto result = checkerFor(site, "v3.9.3", store).check();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kErrUpdatesAvailable);
  EXPECT_EQ(result.error().text(), "Current version: 3.9.3, Upstream: 3.10.0");
  EXPECT_EQ(result.error().str("current"), "3.9.3");
  EXPECT_EQ(result.error().str("upstream"), "3.10.0");
  EXPECT_EQ(site.latestRequests(), 1);
  EXPECT_EQ(store->value, "3.10.0");
  EXPECT_EQ(store->ttl, std::chrono::hours(24));
}

TEST(Upstream, UpToDateForSameOrPreRelease) {
  NetCollector site;
  for (const char* release : {"v3.9.3", "v3.9.3-rc1", "v3.9.2"}) {
    site.setRelease(release);
    auto result = checkerFor(site, "v3.9.3", std::make_shared<MemoryVersionStore>()).check();
    EXPECT_TRUE(result) << release << ": " << result.error().text();
  }
}

TEST(Upstream, RememberedVersionSavesTheRequest) {
  NetCollector site;
  auto store = std::make_shared<MemoryVersionStore>();
  store->value = "3.9.3";
  EXPECT_TRUE(checkerFor(site, "v3.9.3", store).check());
  EXPECT_EQ(site.latestRequests(), 0);

  // A store that cannot keep it only costs a request each time.
  auto readOnly = std::make_shared<MemoryVersionStore>();
  readOnly->readOnly = true;
  EXPECT_FALSE(checkerFor(site, "v3.9.3", readOnly).check());
  EXPECT_EQ(site.latestRequests(), 1);
}

TEST(Upstream, FailuresOfTheCheck) {
  NetCollector site;
  site.setLatestStatus(200);
  auto noLocation = checkerFor(site, "v3.9.3", std::make_shared<MemoryVersionStore>()).check();
  ASSERT_FALSE(noLocation);
  EXPECT_EQ(noLocation.error().text(), "http: no Location header in response");

  auto badCurrent = checkerFor(site, "not-a-version", std::make_shared<MemoryVersionStore>()).check();
  ASSERT_FALSE(badCurrent);
  EXPECT_EQ(badCurrent.error().text(), "malformed version: not-a-version");

  int port = site.port();
  Checker gone;
  {
    NetCollector closed;
    port = closed.port();
  }
  gone.current = "v3.9.3";
  gone.site = "http://127.0.0.1:" + std::to_string(port);
  gone.store = std::make_shared<MemoryVersionStore>();
  gone.skipDevelopmentBuilds = false;
  auto unreachable = gone.check();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), "URLError");

  // Development builds never ask.
  Checker dev = checkerFor(site, "v3.9.3-dev", std::make_shared<MemoryVersionStore>());
  dev.skipDevelopmentBuilds = true;
  site.setLatestStatus(302);
  EXPECT_FALSE(dev.check());
  EXPECT_EQ(site.latestRequests(), 1);  // only the no-Location request above
}

TEST(Upstream, DoesNotFollowTheRedirect) {
  // The download itself would be a 404 here; the check must only read the Location.
  NetCollector site;
  auto v = checkerFor(site, "v1.0.0", std::make_shared<MemoryVersionStore>()).fetchUpstream();
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->string(), "3.10.0");
}

TEST(Upstream, FailedCheckIsRememberedForAnHour) {
  NetCollector site;
  site.setLatestStatus(200);
  auto store = std::make_shared<MemoryVersionStore>();
  auto failed = checkerFor(site, "v3.9.3", store).check();
  ASSERT_FALSE(failed);
  ASSERT_TRUE(store->failure);
  EXPECT_EQ(*store->failure, "http: no Location header in response");
  EXPECT_EQ(store->failureTtl, std::chrono::hours(1));

  // Within the hour the site is not asked.
  site.setLatestStatus(302);
  auto remembered = checkerFor(site, "v3.9.3", store).check();
  ASSERT_FALSE(remembered);
  EXPECT_EQ(remembered.error().kind(), kErrRememberedFailure);
  EXPECT_EQ(remembered.error().text(), "update check failed within the last hour: http: no Location header in response");
  EXPECT_EQ(site.latestRequests(), 1);

  // The user asking asks anyway; its answer is remembered and wins over the failure.
  Checker asking = checkerFor(site, "v3.9.3", store);
  asking.ignoreRememberedFailure = true;
  auto answered = asking.check();
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().kind(), kErrUpdatesAvailable);
  EXPECT_EQ(site.latestRequests(), 2);
  EXPECT_EQ(checkerFor(site, "v3.9.3", store).check().error().kind(), kErrUpdatesAvailable);
  EXPECT_EQ(site.latestRequests(), 2);
}

TEST(Upstream, BackgroundCheckFeedsTheRootNotice) {
  NetCollector site;
  struct Case {
    const char* current;
    bool skipUpdates;
    bool notice;
    int requests;
  };
  const Case cases[] = {
      {"v3.9.3", false, true, 1},
      {"v3.10.0", false, false, 1},
      {"v3.9.3", true, false, 0},  // completion: never checked
  };
  int before = 0;
  for (const auto& c : cases) {
    UpdateCheck check;
    std::vector<std::string> shown;
    startCheck(c.skipUpdates, checkerFor(site, c.current, std::make_shared<MemoryVersionStore>()), check);
    showNotice(std::chrono::steady_clock::now() + 10s, [&](std::string_view t) { shown.emplace_back(t); }, check);
    EXPECT_EQ(shown.size(), c.notice ? 1u : 0u) << c.current;
    if (c.notice) {
      EXPECT_EQ(shown[0], updateNotice());
      EXPECT_TRUE(shown[0].starts_with("\nLooks like you are running an older version of Velka Tools.\nCheck "));
      EXPECT_TRUE(shown[0].ends_with(" for update instructions!"));
    }
    EXPECT_EQ(site.latestRequests() - before, c.requests) << c.current;
    before = site.latestRequests();
  }

  // Development builds never start it.
  UpdateCheck dev;
  Checker devChecker = checkerFor(site, "v3.9.3-dirty", std::make_shared<MemoryVersionStore>());
  devChecker.skipDevelopmentBuilds = true;
  startCheck(false, devChecker, dev);
  EXPECT_FALSE(dev.started());
  EXPECT_FALSE(dev.outcome(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(site.latestRequests(), before);
}

TEST(Upstream, SilentSiteIsCutShortAndRemembered) {
  testing::SilentServer silent;
  auto store = std::make_shared<MemoryVersionStore>();
  Checker c;
  c.current = "v3.9.3";
  c.site = silent.baseUrl();
  c.store = store;
  c.skipDevelopmentBuilds = false;
  UpdateCheck check;
  check.start(c);
  std::vector<std::string> shown;
  showNotice(std::chrono::steady_clock::now() + 200ms, [&](std::string_view t) { shown.emplace_back(t); }, check);
  EXPECT_TRUE(shown.empty());
  auto start = std::chrono::steady_clock::now();
  check.stop();
  // Cancelled, not left to its 15 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(silent.connections(), 1);
  ASSERT_TRUE(store->failure);
  EXPECT_TRUE(store->failure->ends_with("context canceled")) << *store->failure;
}

TEST(Upstream, AskTakesTheBackgroundOutcomeUnlessOnlyRemembered) {
  NetCollector site;
  // The background check asked: check-updates takes its answer.
  {
    UpdateCheck check;
    check.start(checkerFor(site, "v3.9.3", std::make_shared<MemoryVersionStore>()));
    auto asked = check.ask(checkerFor(site, "v3.9.3", std::make_shared<MemoryVersionStore>()));
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().kind(), kErrUpdatesAvailable);
    EXPECT_EQ(site.latestRequests(), 1);
  }
  // It only read a remembered failure: check-updates asks, and its answer is the run's.
  {
    auto store = std::make_shared<MemoryVersionStore>();
    store->failure = "Get \"x\": context canceled";
    UpdateCheck check;
    check.start(checkerFor(site, "v3.9.3", store));
    auto asked = check.ask(checkerFor(site, "v3.9.3", store));
    EXPECT_EQ(asked.error().kind(), kErrUpdatesAvailable);
    EXPECT_EQ(site.latestRequests(), 2);
    auto outcome = check.outcome(std::chrono::steady_clock::now());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error().kind(), kErrUpdatesAvailable);
  }
  // Nothing started (development builds): it checks by itself.
  UpdateCheck none;
  EXPECT_TRUE(none.ask(checkerFor(site, "v3.10.0", std::make_shared<MemoryVersionStore>())));
  EXPECT_EQ(site.latestRequests(), 3);
}

}  // namespace
}  // namespace velka::upstream
