// The program as a release build (v3.9.3) against the outside services it reports to, all on
// loopback: the release site, the analytics collector and the crash-report service, each either
// answering (the collector), refusing connections (a closed port) or accepting them and never
// answering (a firewall that drops the traffic). What the services receive, in which order, the
// notices, the crash-report queue across runs, and that silent services cost a run no more than
// a short grace. Each test has its own home, cache and temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net_collector.h"
#include "run_process.h"
#include "silent_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velka::e2e::ProcessResult;
using velka::e2e::ProcessSpec;
using velka::testing::NetCollector;
using velka::testing::SilentServer;

/// The release build under test: VELKA_E2E_RELEASE_BINARY when set, else the one of this build.
std::string releaseBinary() {
  if (const char* b = std::getenv("VELKA_E2E_RELEASE_BINARY"); b && *b) return b;
  return VELKA_RELEASE_BINARY;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Where each outside service points.
struct Services {
  std::string site, hits, reports;
};

struct TimedRun {
  ProcessResult result;
  std::chrono::milliseconds took{0};
};

// Generous: a silent service used to add 10 to 15 s per contact; the grace is under a second.
constexpr auto kQuick = 5s;

class NetTelemetryE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velka-net-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    fs::create_directories(home / "config");
    fs::create_directories(home / "tmp");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  fs::path logFile() const { return home / "config" / "velka" / "velka.log"; }

  ProcessSpec spec(std::vector<std::string> args, const Services& to) const {
    ProcessSpec s;
    s.argv = {releaseBinary()};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = {{"HOME", home.string()},
             {"XDG_CONFIG_HOME", (home / "config").string()},
             {"TMPDIR", (home / "tmp").string()},
             {"NO_PROXY", "*"},
             {"VELKA_UPDATE_SITE", to.site},
             {"VELKA_ANALYTICS_URL", to.hits + "/collect"},
             {"VELKA_CRASH_REPORT_URL", to.reports + "/entries"},
             {"VELKA_IPINFO_URL", velka::testing::refusingUrl()},
             {"VELKA_FALLBACK_DNS", "127.0.0.1:9"}};
    s.unset = {"VELKA_URL", "VELKA_EMAIL", "VELKA_PASSWORD", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    s.cwd = home.string();
    s.timeout = 60s;
    return s;
  }

  TimedRun run(std::vector<std::string> args, const Services& to) const {
    auto start = std::chrono::steady_clock::now();
    TimedRun r;
    r.result = velka::e2e::runProcess(spec(std::move(args), to));
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return r;
  }

  fs::path home;
};

std::string param(const NetCollector::Hit& hit, const char* name) { return NetCollector::param(hit, name); }

std::vector<std::string> kinds(const std::vector<NetCollector::Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(param(h, "t") + ":" + param(h, "ea"));
  return out;
}

TEST_F(NetTelemetryE2E, SilentOrRefusingServicesHoldNoCommandUp) {
  SilentServer silentSite, silentHits, silentReports;
  const Services silent{silentSite.baseUrl(), silentHits.baseUrl(), silentReports.baseUrl()};
  const std::string refused = velka::testing::refusingUrl();
  const Services refusing{refused, refused, refused};

  // First run (fresh cache, first-run notice) and the next, silent; then refusing.
  for (int i = 0; i < 2; ++i) {
    TimedRun r = run({"config", "list"}, silent);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_LT(r.took, kQuick) << "silent services, run " << i;
    EXPECT_NE(r.result.out.find("velka.url"), std::string::npos) << r.result.out;
  }
  TimedRun refusedRun = run({"config", "list"}, refusing);
  EXPECT_EQ(refusedRun.result.status, 0);
  EXPECT_LT(refusedRun.took, kQuick);

  // The hits and the update check were tried; the site, silent once, is not asked again within
  // the hour.
  EXPECT_GE(silentHits.connections(), 1);
  EXPECT_EQ(silentSite.connections(), 1);
  // No crash report without a failure.
  EXPECT_EQ(silentReports.connections(), 0);

  // A failing command with silent services: the report waits for the next run.
  TimedRun failing = run({"ping"}, silent);
  EXPECT_EQ(failing.result.status, 255);
  EXPECT_LT(failing.took, kQuick);
}

TEST_F(NetTelemetryE2E, CheckUpdatesAsksOnceEvenWhenTheSiteIsSilent) {
  SilentServer site;
  NetCollector collector;
  const Services to{site.baseUrl(), collector.baseUrl(), collector.baseUrl()};
  // A failed check is remembered ...
  EXPECT_EQ(run({"version"}, {velka::testing::refusingUrl(), to.hits, to.reports}).result.status, 0);
  // ... but the user asking asks all the same: once, with the root not asking again.
  TimedRun r = run({"check-updates"}, to);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_NE(r.result.out.find("Running unknown version: v3.9.3"), std::string::npos) << r.result.out;
  EXPECT_EQ(site.connections(), 1);
  // Its own 15 s time-out and the grace; it used to take 50 s.
  EXPECT_LT(r.took, 25s);
  EXPECT_EQ(r.result.err.find("Looks like you are running"), std::string::npos) << r.result.err;
}

TEST_F(NetTelemetryE2E, HitsArriveInOrderWithTheirFields) {
  NetCollector collector;
  const Services to{collector.baseUrl(), collector.baseUrl(), collector.baseUrl()};
  TimedRun ok = run({"config", "list"}, to);
  EXPECT_EQ(ok.result.status, 0) << ok.result.err;
  EXPECT_NE(ok.result.out.find("Welcome to Velka Corvane!"), std::string::npos) << ok.result.out;
  TimedRun failing = run({"ping"}, to);
  EXPECT_EQ(failing.result.status, 255);
  EXPECT_EQ(failing.result.out.find("Welcome to Velka Corvane!"), std::string::npos) << failing.result.out;

  auto hits = collector.hits();
  ASSERT_EQ(kinds(hits), (std::vector<std::string>{"event:begin", "event:end", "screenview:end", "event:begin",
                                                   "exception:begin", "event:end", "screenview:end"}));
  const std::string cid = param(hits[0], "cid");
  EXPECT_EQ(cid.size(), 36u);
  for (const auto& h : hits) {
    EXPECT_EQ(param(h, "v"), "1");
    EXPECT_FALSE(param(h, "tid").empty());
    EXPECT_EQ(param(h, "cid"), cid);  // one installation across runs
    EXPECT_EQ(param(h, "uid"), "");   // no workspace, no user
    EXPECT_EQ(param(h, "cd1"), "linux");
    EXPECT_FALSE(param(h, "cd2").empty());
  }
  EXPECT_EQ(param(hits[0], "ec"), "velka config list");
  EXPECT_EQ(param(hits[0], "el"), "list");
  EXPECT_EQ(param(hits[0], "ev"), "1");
  EXPECT_EQ(param(hits[1], "ec"), "velka config list");
  EXPECT_EQ(param(hits[2], "an"), "velka");
  EXPECT_EQ(param(hits[2], "av"), "v3.9.3");
  EXPECT_EQ(param(hits[2], "cd"), "velka config");
  EXPECT_EQ(param(hits[3], "ec"), "velka ping");
  EXPECT_FALSE(param(hits[4], "exd").empty());
  EXPECT_EQ(param(hits[4], "exf"), "1");
  EXPECT_EQ(param(hits[4], "cd"), "velka ping");
  EXPECT_EQ(param(hits[5], "el"), "ping");
  EXPECT_EQ(param(hits[6], "cd"), "velka");

  // The failure's report reached the crash-report service with the run.
  ASSERT_TRUE(collector.waitForReports(1, 1s));
  auto body = nlohmann::json::parse(collector.reports()[0].body);
  EXPECT_FALSE(body["details"]["error"]["message"].get<std::string>().empty());
}

TEST_F(NetTelemetryE2E, UpdateNoticeComesAfterTheCommandsOutput) {
  NetCollector collector;
  const Services to{collector.baseUrl(), collector.baseUrl(), collector.baseUrl()};
  ProcessSpec s = spec({"version"}, to);
  ProcessResult r = velka::e2e::runInTerminal(s, {});
  EXPECT_EQ(r.status, 0);
  auto output = r.out.find("Built with:");
  auto notice = r.out.find("Looks like you are running an older version of Velka Tools.");
  ASSERT_NE(output, std::string::npos) << r.out;
  ASSERT_NE(notice, std::string::npos) << r.out;
  EXPECT_LT(output, notice) << r.out;
  EXPECT_EQ(collector.latestRequests(), 1);

  // Remembered for a day: check-updates and the root's notice ask nobody.
  TimedRun check = run({"check-updates"}, to);
  EXPECT_NE(check.result.out.find("Updates for Velka Tools available. Current version: 3.9.3, Upstream: 3.10.0"),
            std::string::npos)
      << check.result.out;
  EXPECT_NE(check.result.err.find("Looks like you are running"), std::string::npos) << check.result.err;
  EXPECT_EQ(collector.latestRequests(), 1);

  // A failing command shows no notice.
  TimedRun failing = run({"ping"}, to);
  EXPECT_EQ(failing.result.status, 255);
  EXPECT_EQ(failing.result.err.find("Looks like you are running"), std::string::npos) << failing.result.err;
}

TEST_F(NetTelemetryE2E, FailedCheckIsRememberedForAnHourButCheckUpdatesAsks) {
  NetCollector collector;
  const Services down{velka::testing::refusingUrl(), collector.baseUrl(), collector.baseUrl()};
  const Services up{collector.baseUrl(), collector.baseUrl(), collector.baseUrl()};
  EXPECT_EQ(run({"version"}, down).result.status, 0);
  // The site is back, but the failure is remembered: no request, no notice.
  TimedRun quiet = run({"version"}, up);
  EXPECT_EQ(quiet.result.err.find("Looks like you are running"), std::string::npos) << quiet.result.err;
  EXPECT_EQ(collector.latestRequests(), 0);

  TimedRun check = run({"check-updates"}, up);
  EXPECT_NE(check.result.out.find("Updates for Velka Tools available."), std::string::npos) << check.result.out;
  EXPECT_NE(check.result.err.find("Looks like you are running"), std::string::npos) << check.result.err;
  EXPECT_EQ(collector.latestRequests(), 1);
}

TEST_F(NetTelemetryE2E, CrashReportsUnsentAtTheEndGoWithTheNextRun) {
  SilentServer silentReports;
  NetCollector collector;
  // The crash-report service is silent: the report is still on its way when the run ends.
  TimedRun failing = run({"ping"}, {collector.baseUrl(), collector.baseUrl(), silentReports.baseUrl()});
  EXPECT_EQ(failing.result.status, 255);
  EXPECT_LT(failing.took, kQuick);
  // A configuration that cannot be read fails before reporting is set up: its report is queued.
  fs::path broken = home / "broken.yaml";
  std::ofstream(broken) << "velka: [unclosed\n";
  const std::string refused = velka::testing::refusingUrl();
  TimedRun early = run({"--config", broken.string(), "config", "list"}, {refused, refused, refused});
  EXPECT_EQ(early.result.status, 255);
  EXPECT_EQ(collector.reports().size(), 0u);

  // The next run with the service up sends both, with the configured user.
  const Services up{collector.baseUrl(), collector.baseUrl(), collector.baseUrl()};
  TimedRun next = run({"--velka-email", "jane@example.com", "config", "list"}, up);
  EXPECT_EQ(next.result.status, 0) << next.result.err;
  ASSERT_TRUE(collector.waitForReports(2, 1s));
  std::set<std::string> messages;
  for (const auto& r : collector.reports()) {
    auto body = nlohmann::json::parse(r.body);
    messages.insert(body["details"]["error"]["message"].get<std::string>());
    EXPECT_EQ(body["details"]["user"]["identifier"], "jane@example.com");
  }
  EXPECT_EQ(messages.size(), 2u);

  // Sent once: a further run sends nothing more.
  EXPECT_EQ(run({"config", "list"}, up).result.status, 0);
  EXPECT_EQ(collector.reports().size(), 2u);
}

TEST_F(NetTelemetryE2E, NoTokenRequestWithoutAWorkspace) {
  NetCollector collector;
  const Services to{collector.baseUrl(), collector.baseUrl(), collector.baseUrl()};
  EXPECT_EQ(run({"--debug", "config", "list"}, to).result.status, 0);
  std::string log = readFile(logFile());
  EXPECT_NE(log.find("/collect"), std::string::npos) << log;  // requests are logged
  EXPECT_EQ(log.find("authenticate"), std::string::npos) << log;

  // With a workspace (here one that refuses) the token is asked for, as before.
  ProcessSpec s = spec({"--debug", "config", "list"}, to);
  s.env["VELKA_URL"] = velka::testing::refusingUrl();
  s.env["VELKA_EMAIL"] = "jane@example.com";
  EXPECT_EQ(velka::e2e::runProcess(s).status, 0);
  EXPECT_NE(readFile(logFile()).find("authenticate"), std::string::npos);
}

}  // namespace
