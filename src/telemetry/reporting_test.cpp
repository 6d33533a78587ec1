#include "telemetry/reporting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>

#include "base/io.h"
#include "net/http_client.h"
#include "net_collector.h"
#include "silent_server.h"
#include "telemetry/sender.h"

namespace velka::telemetry::reporting {
namespace {

using namespace std::chrono_literals;

/// The queue kept in memory, as the cache bucket would keep it.
class MemoryQueue : public QueueStore {
 public:
  Result<std::optional<std::string>> load() override {
    std::lock_guard lock(mu);
    if (failLoad) return fail(Error("bucket unreadable"));
    return value;
  }
  Status save(const std::string& json) override {
    std::lock_guard lock(mu);
    if (failSave) return fail(Error("store is read-only"));
    value = json;
    ++saves;
    return {};
  }
  std::optional<std::string> get() {
    std::lock_guard lock(mu);
    return value;
  }
  std::mutex mu;
  std::optional<std::string> value;
  bool failLoad = false, failSave = false;
  int saves = 0;
};

Report reportNamed(std::string message) {
  Report r;
  r.message = std::move(message);
  return r;
}

std::shared_ptr<RaygunService> raygunAt(const testing::NetCollector& c, std::string key = "test-api-key-0123456789ab",
                                       std::shared_ptr<io::Output> debugOut = nullptr) {
  net::ClientOptions o;
  o.timeout = 5s;
  return std::make_shared<RaygunService>(*net::CurlClient::create(o), c.baseUrl() + "/entries", std::move(key),
                                         std::move(debugOut));
}

Config configFor(std::string email) {
  Config c;
  c.userId = std::move(email);
  c.version = "v3.9.3";
  c.tags = {"/usr/bin/velka", "sync", "servers", "--velka-password", "secret"};
  return c;
}

/// Lets the sender deliver everything handed to it.
void sendAll() { ASSERT_TRUE(sender().finish(std::chrono::steady_clock::now() + 10s)); }

class ReportingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    (void)sender().finish(std::chrono::steady_clock::now());
    setDefaults(nullptr, nullptr);
  }
};

TEST_F(ReportingTest, QueuesWhileUnconfiguredAndNextRunSendsTheNewest32) {
  auto queue = std::make_shared<MemoryQueue>();
  testing::NetCollector collector;
  setDefaults(queue, raygunAt(collector));

  for (int i = 0; i < 35; ++i) ASSERT_TRUE(submit(reportNamed("failure " + std::to_string(i))));
  EXPECT_EQ(collector.reports().size(), 0u);
  auto stored = nlohmann::json::parse(*queue->get());
  ASSERT_EQ(stored.size(), 33u);
  EXPECT_EQ(stored.front()["message"], "failure 2");
  EXPECT_EQ(stored.back()["message"], "failure 34");

  // The next run: configuring sends the 32 most recent, each leaving the queue once sent.
  setDefaults(queue, raygunAt(collector));
  ASSERT_TRUE(init(configFor("jane@example.com")));
  sendAll();
  EXPECT_EQ(*queue->get(), "null");
  ASSERT_TRUE(collector.waitForReports(32, 10s));
  auto reports = collector.reports();
  ASSERT_EQ(reports.size(), 32u);
  std::set<std::string> messages;
  for (const auto& r : reports) {
    auto body = nlohmann::json::parse(r.body);
    messages.insert(body["details"]["error"]["message"].get<std::string>());
    EXPECT_EQ(body["details"]["user"]["identifier"], "jane@example.com");
    EXPECT_EQ(r.apiKey, "test-api-key-0123456789ab");
  }
  EXPECT_EQ(messages.count("failure 2"), 0u);
  EXPECT_EQ(messages.count("failure 3"), 1u);
  EXPECT_EQ(messages.count("failure 34"), 1u);
}

TEST_F(ReportingTest, ConfiguredRunEmptiesQueueEvenWhenSendingFails) {
  auto queue = std::make_shared<MemoryQueue>();
  testing::NetCollector collector;
  collector.setReportStatus(500);
  setDefaults(queue, raygunAt(collector));
  ASSERT_TRUE(submit(reportNamed("one")));
  ASSERT_TRUE(submit(reportNamed("two")));

  setDefaults(queue, raygunAt(collector));
  ASSERT_TRUE(init(configFor("a@b.c")));
  sendAll();
  EXPECT_EQ(collector.reports().size(), 2u);
  EXPECT_EQ(*queue->get(), "null");

  // A report of this run that the service refused is not kept either.
  ASSERT_TRUE(submit(reportNamed("three")));
  sendAll();
  EXPECT_EQ(collector.reports().size(), 3u);
  EXPECT_EQ(*queue->get(), "null");

  // Sent at once (no sender), the refusal is given back.
  auto direct = std::make_shared<CachedService>(queue, raygunAt(collector));
  ASSERT_TRUE(direct->configure(configFor("a@b.c")));
  auto failed = direct->submit(reportNamed("four"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "raygun: unexpected answer: 500 Internal Server Error");
  EXPECT_EQ(*queue->get(), "null");
}

TEST_F(ReportingTest, UnreachableServiceQueuesTheReportForTheNextRun) {
  auto queue = std::make_shared<MemoryQueue>();
  std::string closedUrl;
  {
    testing::NetCollector gone;
    closedUrl = gone.baseUrl();
  }
  net::ClientOptions o;
  o.timeout = 5s;
  auto offline = std::make_shared<RaygunService>(*net::CurlClient::create(o), closedUrl + "/entries", "k");
  setDefaults(queue, offline);
  ASSERT_TRUE(init(configFor("a@b.c")));
  ASSERT_TRUE(submit(reportNamed("offline failure")));
  sendAll();
  auto stored = nlohmann::json::parse(*queue->get());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["message"], "offline failure");

  // A later run that is still offline drops what it could not send: nothing loops forever.
  setDefaults(queue, offline);
  ASSERT_TRUE(init(configFor("a@b.c")));
  sendAll();
  EXPECT_EQ(*queue->get(), "null");

  // Queued again, then a run with the service up sends it.
  ASSERT_TRUE(submit(reportNamed("offline failure")));
  sendAll();
  testing::NetCollector collector;
  setDefaults(queue, raygunAt(collector));
  ASSERT_TRUE(init(configFor("a@b.c")));
  sendAll();
  ASSERT_TRUE(collector.waitForReports(1, 5s));
  EXPECT_EQ(nlohmann::json::parse(collector.reports()[0].body)["details"]["error"]["message"], "offline failure");
  EXPECT_EQ(*queue->get(), "null");
}

TEST_F(ReportingTest, ConfiguredSubmitSendsRaygunEntry) {
  auto queue = std::make_shared<MemoryQueue>();
  testing::NetCollector collector;
  setDefaults(queue, raygunAt(collector));
  ASSERT_TRUE(init(configFor("jane@example.com")));
  Report r = reportNamed("Get \"https://acme.example.com/api/v1/ping\": EOF");
  r.metadata = {{"command", "ping"}};
  r.args = {"a1"};
  r.stackTrace = StackTrace{{12, "Syncer", "sync.cpp", "run"}};
  ASSERT_TRUE(submit(r));
  sendAll();
  ASSERT_EQ(collector.reports().size(), 1u);
  const auto sent = collector.reports().front();
  EXPECT_EQ(sent.contentType, "application/json");
  auto body = nlohmann::json::parse(sent.body);
  const auto& d = body["details"];
  EXPECT_EQ(d["error"]["message"], r.message);
  EXPECT_EQ(d["groupingKey"], r.message);
  EXPECT_EQ(d["version"], "v3.9.3");
  EXPECT_EQ(d["user"]["identifier"], "jane@example.com");
  EXPECT_EQ(d["userCustomData"]["metadata"]["command"], "ping");
  EXPECT_EQ(d["userCustomData"]["arguments"], nlohmann::json::array({"a1"}));
  EXPECT_EQ(d["error"]["stackTrace"][0]["lineNumber"], 12);
  EXPECT_EQ(d["error"]["stackTrace"][0]["methodName"], "run");
  // The configured tags (the command line, which may hold secrets) are never sent.
  EXPECT_TRUE(d["tags"].is_null());
  EXPECT_EQ(sent.body.find("secret"), std::string::npos);
  EXPECT_TRUE(body["occurredOn"].is_string());
}

TEST_F(ReportingTest, SilentAndDebugModes) {
  testing::NetCollector collector;
  auto out = std::make_shared<io::StringOutput>();
  auto raygun = raygunAt(collector, "k", out);
  Config c = configFor("x@y.z");
  c.silent = true;
  c.debug = true;
  ASSERT_TRUE(raygun->configure(c));
  ASSERT_TRUE(raygun->submit(reportNamed("quiet")));
  EXPECT_EQ(collector.reports().size(), 0u);
  EXPECT_NE(out->str().find("\"message\":\"quiet\""), std::string::npos) << out->str();
}

TEST_F(ReportingTest, ConfigurationAndQueueFailures) {
  testing::NetCollector collector;
  RaygunService unconfigured(nullptr, collector.baseUrl() + "/entries", "k");
  auto before = unconfigured.submit(reportNamed("x"));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), "raygun: client not configured");

  auto queue = std::make_shared<MemoryQueue>();
  CachedService cached(queue, nullptr);
  queue->failSave = true;
  auto saved = cached.saveReport(reportNamed("x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "cannot save report: store is read-only");

  queue->failSave = false;
  queue->failLoad = true;
  auto got = cached.getReports();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "cannot get reports: bucket unreadable");

  queue->failLoad = false;
  queue->value = "not json";
  EXPECT_FALSE(cached.getReports());
  queue->value = "null";
  ASSERT_TRUE(cached.getReports());
  EXPECT_TRUE(cached.getReports()->empty());
}

TEST_F(ReportingTest, QueueJsonRoundTrip) {
  Report r;
  r.metadata = {{"b", "2"}, {"a", "1"}};
  r.message = "boom <&>";
  r.args = {"x"};
  r.stackTrace = StackTrace{{7, "C", "f.cpp", "m"}};
  auto j = toJson(r);
  EXPECT_EQ(j.dump(),
            R"({"metadata":{"a":"1","b":"2"},"message":"boom <&>","args":["x"],"tags":null,)"
            R"("stack_trace":[{"line_number":7,"class_name":"C","file_name":"f.cpp","method_name":"m"}]})");
  Report back = reportFromJson(nlohmann::json::parse(j.dump()));
  EXPECT_EQ(back.metadata, r.metadata);
  EXPECT_EQ(back.message, r.message);
  EXPECT_EQ(back.args, r.args);
  ASSERT_TRUE(back.stackTrace);
  EXPECT_EQ(back.stackTrace->front().lineNumber, 7);
  EXPECT_FALSE(reportFromJson(nlohmann::json::parse(R"({"message":"m"})")).stackTrace);
}

TEST_F(ReportingTest, RootStepsSkipDevelopmentBuildsAndSubmitErrorText) {
  auto queue = std::make_shared<MemoryQueue>();
  testing::NetCollector collector;
  setDefaults(queue, raygunAt(collector));
  Error e("ErrorResponse", "GET https://acme/api/v1/servers: 500");

  initReporting("dev@example.com", {"velka"}, false, /*developmentBuild=*/true);
  submitReporting(&e, /*developmentBuild=*/true);
  EXPECT_FALSE(queue->get().has_value());
  EXPECT_EQ(collector.reports().size(), 0u);

  initReporting("jane@example.com", {"velka", "ping"}, false, /*developmentBuild=*/false);
  submitReporting(nullptr, false);
  submitReporting(&e, false);
  sendAll();
  ASSERT_EQ(collector.reports().size(), 1u);
  auto body = nlohmann::json::parse(collector.reports().front().body);
  EXPECT_EQ(body["details"]["error"]["message"], e.text());
  EXPECT_EQ(body["details"]["user"]["identifier"], "jane@example.com");
}

TEST_F(ReportingTest, ReportsStillOnTheirWayWhenTheRunEndsStayQueued) {
  auto queue = std::make_shared<MemoryQueue>();
  testing::SilentServer silent;
  net::ClientOptions o;
  o.timeout = 30s;
  auto unanswered = std::make_shared<RaygunService>(*net::CurlClient::create(o), silent.baseUrl() + "/entries", "k");
  setDefaults(queue, nullptr);
  ASSERT_TRUE(submit(reportNamed("saved earlier")));

  // A run whose service never answers: at the end of the grace both sends are cut short.
  setDefaults(queue, unanswered);
  ASSERT_TRUE(init(configFor("a@b.c")));
  ASSERT_TRUE(submit(reportNamed("this run")));
  EXPECT_FALSE(sender().finish(std::chrono::steady_clock::now() + 300ms));
  EXPECT_EQ(silent.connections(), 1);  // one lane: the second waited behind the first
  auto stored = nlohmann::json::parse(*queue->get());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["message"], "saved earlier");
  EXPECT_EQ(stored[1]["message"], "this run");

  // The next run delivers both, once.
  testing::NetCollector collector;
  setDefaults(queue, raygunAt(collector));
  ASSERT_TRUE(init(configFor("a@b.c")));
  sendAll();
  EXPECT_EQ(collector.reports().size(), 2u);
  EXPECT_EQ(*queue->get(), "null");
}

TEST_F(ReportingTest, CrashesAreQueuedBeforeConfiguration) {
  auto queue = std::make_shared<MemoryQueue>();
  testing::NetCollector collector;
  setDefaults(queue, raygunAt(collector));
  submitCrash("runtime error: index out of range");
  auto stored = nlohmann::json::parse(*queue->get());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["message"], "runtime error: index out of range");
}

}  // namespace
}  // namespace velka::telemetry::reporting
