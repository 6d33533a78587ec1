#include "net/upstream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "net/http_client.h"
#include "net_collector.h"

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
  std::optional<std::string> value;
  std::chrono::seconds ttl{0};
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

TEST(Upstream, RootStepShowsNoticeOnlyForNewerRelease) {
  NetCollector site;
  std::vector<std::string> shown;
  auto show = [&](std::string_view text) { shown.emplace_back(text); };
  checkUpdates(false, show, checkerFor(site, "v3.9.3", std::make_shared<MemoryVersionStore>()));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], updateNotice());
  EXPECT_TRUE(shown[0].starts_with("\nLooks like you are running an older version of Velka Tools.\nCheck "));
  EXPECT_TRUE(shown[0].ends_with(" for update instructions!"));

  checkUpdates(true, show, checkerFor(site, "v3.9.3", std::make_shared<MemoryVersionStore>()));
  checkUpdates(false, show, checkerFor(site, "v3.10.0", std::make_shared<MemoryVersionStore>()));
  Checker dev = checkerFor(site, "v3.9.3-dirty", std::make_shared<MemoryVersionStore>());
  dev.skipDevelopmentBuilds = true;
  checkUpdates(false, show, dev);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(site.latestRequests(), 2);
}

}  // namespace
}  // namespace velka::upstream
