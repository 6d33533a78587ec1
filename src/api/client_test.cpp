#include "api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api_test_support.h"
#include "api/json_text.h"
#include "api/services.h"
#include "base/io.h"

namespace velka::api {
namespace {

using ::testing::HasSubstr;
using testsupport::Workspace;
using testing::Fault;

TEST(Endpoint, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"acme", "https://acme/api/v1/"},
      {"http://acme:3000", "http://acme:3000/api/v1/"},
      {"https://acme/", "https://acme/api/v1/"},
      {"https://acme/custom", "https://acme/custom/"},
      {"HTTPS://acme", "https://HTTPS://acme/"},
      {"acme.velka.example.com:8443", "https://acme.velka.example.com:8443/api/v1/"},
  };
  for (auto& c : cases) EXPECT_EQ(endpoint(c.in), c.out) << c.in;
}

TEST(NewRequest, ResolvesAgainstBaseAndSetsHeaders) {
  auto c = Client::make("https://acme/api/v1/", nullptr).value();
  struct Case {
    std::string path, url;
  } cases[] = {{"ping", "https://acme/api/v1/ping"},
               {"/api/v1/apps", "https://acme/api/v1/apps"},
               {"apps/sync", "https://acme/api/v1/apps/sync"},
               {"fields?model_type=apps", "https://acme/api/v1/fields?model_type=apps"},
               {"https://other/x", "https://other/x"},
               {"../v2/ping", "https://acme/api/v2/ping"}};
  for (auto& cs : cases) EXPECT_EQ(c->newRequest("GET", cs.path)->url, cs.url) << cs.path;

  auto plain = c->newRequest("GET", "ping").value();
  EXPECT_EQ(http::headerValue(plain.headers, "Content-Type"), "");
  EXPECT_EQ(http::headerValue(plain.headers, "Accept"), "application/json");
  EXPECT_EQ(http::headerValue(plain.headers, "User-Agent"), kUserAgent);
  EXPECT_FALSE(plain.body.has_value());

  Json body = {{"name", "<b>&"}};
  auto withBody = c->newRequest("POST", "apps", &body).value();
  EXPECT_EQ(http::headerValue(withBody.headers, "Content-Type"), "application/json");
  EXPECT_EQ(*withBody.body, "{\"name\":\"\\u003cb\\u003e\\u0026\"}\n");

  auto raw = c->newRawRequest("POST", "apps", " {\"a\" : 1.50, \"b\":[ \"<x>\" ]} \n").value();
  EXPECT_EQ(*raw.body, "{\"a\":1.50,\"b\":[\"\\u003cx\\u003e\"]}\n");
  auto bad = c->newRawRequest("POST", "apps", "{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), HasSubstr("unexpected end of JSON input"));
}

TEST(AddOptions, ReplacesQuery) {
  EXPECT_EQ(Client::addOptions("fields", std::string("database_instances")).value(), "fields?model_type=database_instances");
  EXPECT_EQ(Client::addOptions("fields?x=1", std::string("a b")).value(), "fields?model_type=a+b");
  EXPECT_EQ(Client::addOptions("fields", std::nullopt).value(), "fields");
}

struct ClientFixture : ::testing::Test {
  Workspace ws;
  std::unique_ptr<Client> client;
  void SetUp() override {
    auto c = Client::createWithJwt(ws.auth(), nullptr, ws.factory());
    ASSERT_TRUE(c) << c.error().text();
    client = std::move(*c);
    ws.server->clearRequests();
  }
};

TEST_F(ClientFixture, ErrorAnswersBecomeErrorResponses) {
  struct Case {
    Fault fault;
    long status;
    std::string textEnd;
  } cases[] = {
      {Fault::Unprocessable, 422, ": 422 map[name:[can't be blank]]"},
      {Fault::ServerError, 500, ": 500 <nil>"},
      {Fault::NotFound, 404, ": 404 not found"},
      {Fault::Unauthorized, 401, ": 401 unauthorized"},
  };
  for (auto& c : cases) {
    ws.server->setFault("apps", c.fault, 1);
    io::StringOutput out;
    auto res = client->applications().exportTo(out);
    ASSERT_FALSE(res);
    const Error& e = res.error();
    EXPECT_EQ(e.kind(), "ErrorResponse");
    EXPECT_EQ(e.integer("StatusCode"), c.status);
    EXPECT_EQ(e.text(), "GET " + ws.server->url() + "/api/v1/apps" + c.textEnd);
    EXPECT_EQ(out.str(), "") << "an error body never reaches the writer";
  }
}

TEST_F(ClientFixture, HealthCheckJudgesStatuses) {
  EXPECT_TRUE(client->healthCheck());
  ws.server->setFault("ping", Fault::Unauthorized, 1);
  EXPECT_TRUE(client->healthCheck());
  ws.server->setFault("ping", Fault::RedirectNoTarget, 1);
  auto s = client->healthCheck();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), "NoSuchAPIDomainError");
  EXPECT_EQ(s.error().text(), "no such API domain \"127.0.0.1\"");
  ws.server->setFault("ping", Fault::ServerError, 1);
  EXPECT_EQ(client->healthCheck().error().text(), "500 Internal Server Error");
}

TEST_F(ClientFixture, RedirectsAreFollowedAndLoopsStop) {
  ws.server->setFault("apps", Fault::RedirectToPing, 1);
  io::StringOutput out;
  ASSERT_TRUE(client->applications().exportTo(out));
  EXPECT_EQ(out.str(), R"({"status":"ok"})");
  ws.server->setFault("apps", Fault::RedirectLoop, -1);
  auto res = client->applications().exportTo(out);
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().text(), ::testing::EndsWith("stopped after 10 redirects"));
}

TEST_F(ClientFixture, DroppedConnectionAndNonJsonAnswers) {
  ws.server->setFault("add_ons", Fault::Drop, 1);
  auto dropped = client->addons().all();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), "URLError");
  ws.server->setFault("add_ons", Fault::NotJson, 1);
  auto notJson = client->addons().all();
  ASSERT_FALSE(notJson);
  EXPECT_THAT(notJson.error().text(), HasSubstr("invalid character 'h' in literal true (expecting 'r')"));
  auto good = client->addons().all();
  ASSERT_TRUE(good) << good.error().text();
  ASSERT_EQ(good->size(), 1u);
  EXPECT_FALSE((*good)[0].azureSubscriptionID.has_value());
}

TEST_F(ClientFixture, TypeMismatchIsUnmarshalTypeError) {
  // The canned application 1 has total_users 120; 42 is fine too; the fields list is checked
  // through a field of the wrong type: an id given as text.
  auto app = client->applications().get(42);
  ASSERT_TRUE(app) << app.error().text();
  EXPECT_EQ(*app->totalUsers, 0);
  EXPECT_EQ(ws.server->requests().back().path, "/api/v1/apps/42");
  Json doc = Json::parse(R"({"name":"x","total_users":"many"})");
  App bad;
  auto s = fromJson(doc, bad);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), "UnmarshalTypeError");
  EXPECT_EQ(s.error().str("Field"), "total_users");
  EXPECT_EQ(s.error().str("Value"), "string");
  EXPECT_EQ(s.error().str("Type"), "int");
  Json nested = Json::parse(R"({"servers":[{"environment":{"id":-1}}]})");
  s = fromJson(nested, bad);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().str("Field"), "servers.environment.id");
}

TEST_F(ClientFixture, ServicesSendWhatThePlatformExpects) {
  // listByModel: the query names the model type.
  auto fields = client->fields().listByModel(2);
  ASSERT_TRUE(fields) << fields.error().text();
  EXPECT_EQ(fields->size(), 2u);
  EXPECT_EQ(ws.server->requests().back().query, "model_type=database_instances");
  // create: a number sample on servers.
  ASSERT_TRUE(client->fields().create(1, "weight", Json(1.5)));
  EXPECT_EQ(ws.server->requests().back().body,
            R"({"field":{"name":"weight","model_type":"servers","field_type":"number",)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"}})"
            "\n");
  std::size_t before = ws.server->requests().size();
  auto unknown = client->fields().create(4, "x", Json("a"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown model type 4");
  auto list = client->fields().create(1, "x", Json::array({1, 2}));
  EXPECT_EQ(list.error().text(), "unexpected type []interface {} ([1 2])");
  EXPECT_EQ(ws.server->requests().size(), before) << "nothing sent for a bad model type or sample";

  // Sync of servers: optional members given as 0/false are sent, others are not.
  ServersSyncRequest sync;
  Server given;
  given.hostName = "a";
  given.isVirtual = false;
  given.cpuCount = 0;
  Server bare;
  bare.hostName = "b";
  sync.servers = {given, bare};
  auto synced = client->servers().sync(sync);
  ASSERT_TRUE(synced) << synced.error().text();
  EXPECT_EQ(ws.server->requests().back().body,
            R"({"servers":[{"cpu_count":0,"host_name":"a","virtual":false},{"host_name":"b"}]})"
            "\n");
  ASSERT_EQ(synced->size(), 2u);
  EXPECT_TRUE((*synced)[0].id.has_value());

  // Empty application sync answer gives an empty list.
  auto apps = client->applications().sync(ApplicationsSyncRequest{});
  ASSERT_TRUE(apps);
  EXPECT_TRUE(apps->empty());

  // exists: true, or the 404 error.
  EXPECT_TRUE(client->databases().exists(7).value());
  auto missing = client->databases().exists(8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().integer("StatusCode"), 404);
  EXPECT_EQ(ws.server->requests().back().method, "HEAD");

  // Upload: one multipart file part "file" named db_stats.zip.
  io::StringInput archive(std::string("PK\x03\x04zipdata", 11));
  io::StringOutput answer;
  ASSERT_TRUE(client->databases().uploadAnalyzeData(archive, answer));
  EXPECT_EQ(answer.str(), R"({"file_name":"db_stats.zip","size":11})");
  EXPECT_THAT(ws.server->requests().back().header("Content-Type"), ::testing::StartsWith("multipart/form-data; boundary="));
}

TEST_F(ClientFixture, CheckEnabled) {
  EXPECT_TRUE(client->databaseAnalyzer().checkEnabled());
  ws.server->setTermsAccepted(false);
  auto off = client->databaseAnalyzer().checkEnabled();
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().kind(), "AnalysisNotEnabledError");
  EXPECT_EQ(off.error().str("APIHost"), "127.0.0.1");
  EXPECT_EQ(off.error().text(), "database analysis feature is not enabled for workspace: 127.0.0.1");
  ws.server->setFault("database_analyzer_user", Fault::NotFound, 1);
  EXPECT_EQ(client->databaseAnalyzer().checkEnabled().error().kind(), "AnalysisNotEnabledError");
  ws.server->setFault("database_analyzer_user", Fault::ServerError, 1);
  EXPECT_EQ(client->databaseAnalyzer().checkEnabled().error().kind(), "ErrorResponse");
}

TEST_F(ClientFixture, LargeAnswersStreamThroughATemporaryFile) {
  ws.server->setServersCount(5000);
  io::StringOutput out;
  auto res = client->servers().exportTo(out);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_GT(out.str().size(), 1u << 20);
  EXPECT_TRUE(validateJson(out.str()));
}

TEST(ClientCreate, UnreachableWorkspaceIsRequestFailure) {
  AuthConfig a;
  a.username = "u";
  a.baseURL = "https://127.0.0.1:1/api/v1/";
  a.authURL = a.baseURL + "authenticate";
  auto c = Client::createWithJwt(a, nullptr, curlClientFactory());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), "URLError");
}

}  // namespace
}  // namespace velka::api
