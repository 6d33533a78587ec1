#include "cmd/check_updates/check_updates.h"

#include <gtest/gtest.h>

#include "base/console/step.h"
#include "base/io.h"
#include "net_collector.h"

namespace velka::cmd {
namespace {

using velka::testing::NetCollector;

/// Streams in memory; steps are terminal steps on them.
class MemorySyncer : public cli::Syncer {
 public:
  Result<api::Client*> getAPI() override { return fail(Error("no API here")); }
  Result<config::Config*> getConfig() override { return fail(Error("no configuration here")); }
  std::shared_ptr<console::Step> newStep(std::string_view title) override {
    console::Request r;
    r.useTerminal = true;
    r.writer = out;
    r.errWriter = err;
    r.reader = std::make_shared<io::StringInput>("");
    return console::newStepFor(title, r);
  }
  std::shared_ptr<console::Step> newStepFor(std::string_view title, const console::Request& r) override {
    return console::newStepFor(title, r);
  }
  cli::Streams streams() override { return {out, err, std::make_shared<io::StringInput>("")}; }
  std::shared_ptr<io::StringOutput> out = std::make_shared<io::StringOutput>();
  std::shared_ptr<io::StringOutput> err = std::make_shared<io::StringOutput>();
};

class MemoryVersionStore : public upstream::VersionStore {
 public:
  Result<std::string> load() override { return fail(Error("nothing remembered")); }
  Status save(const std::string&, std::chrono::seconds) override { return {}; }
  Result<std::string> loadFailure() override { return fail(Error("nothing remembered")); }
  Status saveFailure(const std::string&, std::chrono::seconds) override { return {}; }
};

upstream::Checker checker(const std::string& site, const std::string& current) {
  upstream::Checker c;
  c.site = site;
  c.current = current;
  c.store = std::make_shared<MemoryVersionStore>();
  c.skipDevelopmentBuilds = false;
  return c;
}

TEST(CheckUpdatesCmd, StatusForEachOutcome) {
  NetCollector site;
  struct Case {
    std::string current;
    bool siteUp;
    std::string expected;
  };
  std::string closedSite;
  {
    NetCollector gone;
    closedSite = gone.baseUrl();
  }
  const Case cases[] = {
      {"v3.9.3", true, "Updates for Velka Tools available. Current version: 3.9.3, Upstream: 3.10.0"},
      {"v3.10.0", true, "You already have the latest version of Velka Tools installed."},
      {"v3.9.3", false, "Running unknown version: v3.9.3"},
  };
  for (const auto& c : cases) {
    MemorySyncer syncer;
    auto st = runCheckUpdates(syncer, checker(c.siteUp ? site.baseUrl() : closedSite, c.current));
    EXPECT_TRUE(st);
    std::string out = syncer.out->str();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
}

TEST(CheckUpdatesCmd, DevelopmentBuildReportsUnknownVersionWithoutAsking) {
  NetCollector site;
  MemorySyncer syncer;
  upstream::Checker c = checker(site.baseUrl(), "v3.9.3-dev");
  c.skipDevelopmentBuilds = true;
  EXPECT_TRUE(runCheckUpdates(syncer, c));
  EXPECT_NE(syncer.out->str().find("Running unknown version: v3.9.3-dev"), std::string::npos);
  EXPECT_EQ(site.latestRequests(), 0);
}

TEST(CheckUpdatesCmd, Description) {
  MemorySyncer syncer;
  auto cmd = newCheckUpdatesCmd(syncer);
  EXPECT_EQ(cmd->name(), "check-updates");
  EXPECT_EQ(cmd->shortText(), "Check for updates");
}

}  // namespace
}  // namespace velka::cmd
