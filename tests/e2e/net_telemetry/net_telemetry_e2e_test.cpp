// Runs of a release build, one process each, sharing a cache file: crash reports queued while
// the service is unreachable and sent by the next run, tracking hits and the first-run notice,
// the update notice and the check-updates command against the release site on loopback.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "net_collector.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velka::testing::NetCollector;

struct DriverRun {
  int status = -1;
  std::string out, err;
};

/// Runs the driver with `args` and the environment `env` (added to the inherited one), killing
/// it after 60 s.
DriverRun runDriver(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    std::string program = VELKA_NET_DRIVER;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  DriverRun run;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class NetTelemetryE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velka-net-e2e-XXXXXX";
    dir = ::mkdtemp(tmpl);
    {
      NetCollector gone;
      closedUrl = gone.baseUrl();
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  /// Every outside address on loopback: `up` answers, the others point at a closed port.
  std::map<std::string, std::string> env(const NetCollector* reports, const NetCollector* hits,
                                         const NetCollector* site) const {
    return {{"TMPDIR", dir.string()},
            {"VELKA_CRASH_REPORT_URL", (reports ? reports->baseUrl() : closedUrl) + "/entries"},
            {"VELKA_ANALYTICS_URL", (hits ? hits->baseUrl() : closedUrl) + "/collect"},
            {"VELKA_UPDATE_SITE", site ? site->baseUrl() : closedUrl}};
  }
  std::vector<std::string> args(std::vector<std::string> command) const {
    std::vector<std::string> a = {"--cache", (dir / "velka.db").string(), "--log", (dir / "velka.log").string()};
    a.insert(a.end(), command.begin(), command.end());
    return a;
  }

  fs::path dir;
  std::string closedUrl;
};

TEST_F(NetTelemetryE2E, ReportsQueuedOfflineAreSentByTheNextRun) {
  NetCollector collector;
  // Offline: the command's report cannot be sent and waits in the queue.
  DriverRun offline = runDriver(args({"fail", "Get \"https://acme/\": EOF"}), env(nullptr, &collector, &collector));
  EXPECT_EQ(offline.status, 255) << offline.err;
  EXPECT_EQ(collector.reports().size(), 0u);

  // Online: the queued report goes out, and so does a crash filed before reporting was set up.
  DriverRun online =
      runDriver(args({"--crash-first", "crash during start-up", "ok"}), env(&collector, &collector, &collector));
  EXPECT_EQ(online.status, 0) << online.err;
  ASSERT_TRUE(collector.waitForReports(2, 10s));
  std::set<std::string> messages;
  for (const auto& r : collector.reports()) {
    auto body = nlohmann::json::parse(r.body);
    messages.insert(body["details"]["error"]["message"].get<std::string>());
    EXPECT_EQ(body["details"]["user"]["identifier"], "jane@example.com");
  }
  EXPECT_EQ(messages, (std::set<std::string>{"crash during start-up", "Get \"https://acme/\": EOF"}));

  // Sent once: a third run sends nothing more.
  DriverRun again = runDriver(args({"ok"}), env(&collector, &collector, &collector));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(collector.reports().size(), 2u);
}

TEST_F(NetTelemetryE2E, TrackingHitsAndFirstRunNotice) {
  NetCollector collector;
  DriverRun first = runDriver(args({"ok"}), env(&collector, &collector, &collector));
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("Welcome to Velka Corvane!"), std::string::npos) << first.out;
  DriverRun failing = runDriver(args({"fail", "boom"}), env(&collector, &collector, &collector));
  EXPECT_EQ(failing.status, 255);
  EXPECT_EQ(failing.out.find("Welcome to Velka Corvane!"), std::string::npos) << failing.out;

  auto hits = collector.hits();
  ASSERT_EQ(hits.size(), 7u);  // begin, end, screenview; begin, exception, end, screenview
  std::vector<std::string> kinds;
  for (const auto& h : hits) kinds.push_back(NetCollector::param(h, "t") + ":" + NetCollector::param(h, "ea"));
  EXPECT_EQ(kinds, (std::vector<std::string>{"event:begin", "event:end", "screenview:end", "event:begin",
                                             "exception:begin", "event:end", "screenview:end"}));
  EXPECT_EQ(NetCollector::param(hits[4], "exd"), "Error");
  EXPECT_EQ(NetCollector::param(hits[4], "exf"), "1");
  EXPECT_EQ(NetCollector::param(hits[4], "cd"), "velka fail");
  // One installation id across runs.
  EXPECT_EQ(NetCollector::param(hits[0], "cid").size(), 36u);
  EXPECT_EQ(NetCollector::param(hits[0], "cid"), NetCollector::param(hits[6], "cid"));
}

TEST_F(NetTelemetryE2E, UpdateNoticeAndCheckUpdates) {
  NetCollector collector;
  DriverRun run = runDriver(args({"ok"}), env(&collector, &collector, &collector));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("Looks like you are running an older version of Velka Tools."), std::string::npos)
      << run.err;
  EXPECT_EQ(collector.latestRequests(), 1);

  // Remembered for a day: the command asks nobody.
  DriverRun check = runDriver(args({"check-updates"}), env(&collector, &collector, &collector));
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.out.find("Updates for Velka Tools available. Current version: 3.9.3, Upstream: 3.10.0"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(collector.latestRequests(), 1);

  // A newer build is up to date and shows no notice.
  DriverRun current = runDriver(args({"--version", "v3.10.0", "check-updates"}), env(&collector, &collector, &collector));
  EXPECT_NE(current.out.find("You already have the latest version of Velka Tools installed."), std::string::npos);
  EXPECT_EQ(current.err.find("Looks like"), std::string::npos) << current.err;
}

TEST_F(NetTelemetryE2E, UnreachableUpdateSite) {
  NetCollector collector;
  DriverRun run = runDriver(args({"check-updates"}), env(&collector, &collector, nullptr));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Running unknown version: v3.9.3"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("Looks like"), std::string::npos);
}

}  // namespace
