// The real binary against the test workspace on loopback: login and ping, the token cache
// across runs, export of every collection, raw requests, and how API failures are explained.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/json_text.h"
#include "canned_data.h"
#include "workspace_fixture.h"

namespace velka::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Fault;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class ApiE2E : public WorkspaceE2E {
 protected:
  /// Runs velka with the workspace configured through the environment (unless `configured`
  /// is false) and TLS verification off (the test certificate is self-signed).
  ProcessSpec spec(std::vector<std::string> args, bool configured, const std::map<std::string, std::string>& extraEnv) {
    auto verify = std::find(args.begin(), args.end(), "--verify-tls");
    bool verifyTls = verify != args.end();
    if (verifyTls) args.erase(verify);
    ProcessSpec spec = programSpec(std::move(args), configured, verifyTls);
    spec.env["TERM"] = "dumb";
    for (auto& [k, v] : extraEnv) spec.env[k] = v;
    return spec;
  }

  /// Runs velka with the workspace configured through the environment (unless `configured`
  /// is false) and TLS verification off (the test certificate is self-signed); standard input
  /// is a pipe holding `input`.
  ProcessResult velka(std::vector<std::string> args, std::string input = "", bool configured = true,
                      std::map<std::string, std::string> extraEnv = {}) {
    ProcessSpec s = spec(std::move(args), configured, extraEnv);
    s.input = std::move(input);
    auto r = runProcess(s);
    EXPECT_FALSE(r.timedOut) << "velka did not finish: " << r.out << r.err;
    return r;
  }

  /// Runs velka on a terminal, answering its prompts.
  ProcessResult velkaAtTerminal(std::vector<std::string> args, const std::vector<Exchange>& script,
                                std::map<std::string, std::string> env) {
    auto r = runInTerminal(spec(std::move(args), false, env), script);
    EXPECT_FALSE(r.timedOut) << "velka did not finish: " << r.out;
    return r;
  }
};

TEST_F(ApiE2E, PingLogsInOnceAndCachesTheToken) {
  auto first = velka({"ping"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("API server at https://127.0.0.1 is up"));
  EXPECT_EQ(server->requestsTo("authenticate").size(), 1u);
  // The workspace and e-mail came from the environment: the save after the ping leaves them
  // there, as it leaves the password.
  std::string config = readFile(appDir() / "config.yaml");
  EXPECT_THAT(config, Not(HasSubstr(server->url())));
  EXPECT_THAT(config, Not(HasSubstr(server->options().email)));

  // A second run within the token's life: no authentication, even without the password.
  auto second = velka({"ping"}, "", true, {{"VELKA_PASSWORD", ""}});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(server->requestsTo("authenticate").size(), 1u);
  EXPECT_EQ(server->requestsTo("ping").size(), 2u);
  EXPECT_THAT(server->requestsTo("ping").back().header("User-Agent"), HasSubstr("velka"));
}

// The binary opens libcurl only when a command needs it; the key log is written through the
// OpenSSL that libcurl runs on, so it must hold the secrets of the sessions it made.
TEST_F(ApiE2E, KeyLogHoldsTheSessionSecrets) {
  const fs::path keys = home / "tls" / "keys.log";
  auto r = velka({"ping", "--ssl-key-log-file", keys.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string log = readFile(keys);
  EXPECT_THAT(log, ::testing::StartsWith("# SSL/TLS secrets log file"));
  EXPECT_THAT(log, ::testing::ContainsRegex("\nCLIENT_TRAFFIC_SECRET_0 [0-9a-f]{64} [0-9a-f]+\n"));
  EXPECT_EQ(fs::status(keys).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The folders made on the way are the owner's alone, as is the program's own folder.
  EXPECT_EQ(fs::status(keys.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(appDir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ApiE2E, PromptsAreRefusedInAPipe) {
  auto ping = velka({"ping"}, "", false);
  EXPECT_EQ(ping.status, 255);
  EXPECT_THAT(ping.err, HasSubstr("Looks like you're trying to pipe some data to Velka Tools,"));
  EXPECT_THAT(ping.err, HasSubstr("\"Velka Workspace\""));
  EXPECT_TRUE(server->requests().empty());

  auto login = velka({"login"}, "", false);
  EXPECT_EQ(login.status, 255);
  EXPECT_THAT(login.out, HasSubstr("Don't have a user account yet?"));
  EXPECT_THAT(login.err, HasSubstr("Some information might be wrong, please provide login details in the form of:"));
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ApiE2E, LoginAtATerminal) {
  auto r = velkaAtTerminal({"login"},
                           {{"Velka Workspace", server->url()}, {"Velka E-Mail", server->options().email}},
                           {{"VELKA_PASSWORD", server->options().password}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Login to https://127.0.0.1 successful."));
  std::string config = readFile(appDir() / "config.yaml");
  EXPECT_THAT(config, HasSubstr(server->url()));

  // Later, login offers the stored values: an empty answer keeps them.
  auto again = velkaAtTerminal({"login"}, {{"Velka Workspace [" + server->url() + "]", ""}, {"Velka E-Mail [", ""}},
                               {{"VELKA_PASSWORD", server->options().password}});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(server->requestsTo("authenticate").size(), 1u) << "the cached token serves the second login";
}

// A new user has no password stored: login at a terminal asks for it when the workspace
// refuses the credentials, logs in with it, and keeps it out of the configuration file.
TEST_F(ApiE2E, LoginAtATerminalAsksANewUserForThePassword) {
  auto r = velkaAtTerminal({"login"},
                           {{"Velka Workspace", server->url()},
                            {"Velka E-Mail", server->options().email},
                            {"Velka Password", server->options().password}},
                           {});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Please enter your password."));
  EXPECT_THAT(r.out, HasSubstr("Login to https://127.0.0.1 successful."));
  EXPECT_THAT(r.out, Not(HasSubstr(server->options().password)));
  EXPECT_EQ(server->requestsTo("authenticate").size(), 2u);
  std::string config = readFile(appDir() / "config.yaml");
  EXPECT_THAT(config, HasSubstr(server->url()));
  EXPECT_EQ(count(config, "password: \"\"\n"), 2) << config;

  // Off a terminal the refusal is final and asks nothing.
  auto piped = velka({"ping"}, "", true, {{"VELKA_PASSWORD", "not the password"}, {"VELKA_EMAIL", "other@example.com"}});
  EXPECT_EQ(piped.status, 255);
  EXPECT_THAT(piped.err, HasSubstr("jwt: cannot fetch token: 401 Unauthorized"));
  EXPECT_THAT(piped.out, Not(HasSubstr("Please enter your password.")));
}

// The save after a successful ping keeps what the file held: a password given through the
// environment or a flag is not written into config.yaml.
TEST_F(ApiE2E, PasswordFromEnvironmentOrFlagIsNotSaved) {
  auto env = velka({"ping"});
  ASSERT_EQ(env.status, 0) << env.err;
  std::string config = readFile(appDir() / "config.yaml");
  EXPECT_THAT(config, Not(HasSubstr(server->url())));
  EXPECT_EQ(count(config, "password: \"\"\n"), 2) << config;

  // What the file holds stays; what the user answers is added.
  std::ofstream(appDir() / "config.yaml") << "velka:\n    url: " << server->url() << "\n";
  auto answered = velkaAtTerminal({"ping"}, {{"Velka E-mail", server->options().email}},
                                  {{"VELKA_PASSWORD", server->options().password}});
  ASSERT_EQ(answered.status, 0) << answered.out;
  config = readFile(appDir() / "config.yaml");
  EXPECT_THAT(config, HasSubstr("url: " + server->url()));
  EXPECT_THAT(config, HasSubstr("email: " + server->options().email));
  EXPECT_EQ(count(config, "password: \"\"\n"), 2) << config;

  auto flag = velka({"ping", "--velka-password", server->options().password, "--vsphere-password", "vs-secret"}, "",
                    true, {{"VELKA_PASSWORD", ""}});
  ASSERT_EQ(flag.status, 0) << flag.err;
  EXPECT_EQ(count(readFile(appDir() / "config.yaml"), "password: \"\"\n"), 2);

  // `config set` writes the password on purpose.
  auto set = velka({"config", "set", "velka.password", "stored-secret"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(count(readFile(appDir() / "config.yaml"), "password: \"\"\n"), 1);
}

// Under --debug each request is logged once, each event on one line, on the error stream.
TEST_F(ApiE2E, DebugLogsEachRequestOnceOnOneLine) {
  auto r = velka({"--debug", "ping"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr(" DBG ")));
  std::vector<std::string> authenticate, ping;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("curl ") == std::string::npos) continue;
    if (line.find("/api/v1/authenticate") != std::string::npos) authenticate.push_back(line);
    if (line.find("/api/v1/ping") != std::string::npos) ping.push_back(line);
  }
  ASSERT_EQ(authenticate.size(), 1u) << r.err;
  EXPECT_EQ(ping.size(), 1u) << r.err;
  EXPECT_THAT(authenticate[0], HasSubstr(" DBG curl "));
  EXPECT_THAT(authenticate[0], HasSubstr("\"password\":\"<REDACTED>\""));
  EXPECT_THAT(r.err, Not(HasSubstr(server->options().password)));
  std::string log = readFile(appDir() / "velka.log");
  EXPECT_EQ(count(log, "/api/v1/authenticate"), 1) << log;
  EXPECT_EQ(count(log, "/api/v1/ping'"), 1) << log;
}

TEST_F(ApiE2E, RejectedTokenAtATerminalAsksForThePassword) {
  ASSERT_EQ(velka({"ping"}).status, 0);
  server->revokeTokens();
  auto r = velkaAtTerminal({"ping"}, {{"Velka Password", "typed-secret"}},
                           {{"VELKA_URL", server->url()}, {"VELKA_EMAIL", server->options().email}});
  // The revoked token is still valid by its expiry, so the retry uses it again and fails.
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.out, HasSubstr("Please enter your password."));
  EXPECT_THAT(r.out, HasSubstr("Login or password you specified is invalid."));
  EXPECT_THAT(r.out, Not(HasSubstr("typed-secret")));
  EXPECT_THAT(readFile(appDir() / "config.yaml"), Not(HasSubstr("typed-secret")));
  EXPECT_THAT(readFile(appDir() / "velka.log"), Not(HasSubstr("typed-secret")));
}

TEST_F(ApiE2E, RefusedCredentialsAndUnreachableWorkspace) {
  auto wrong = velka({"ping", "--debug"}, "", true, {{"VELKA_PASSWORD", "not the password"}});
  EXPECT_EQ(wrong.status, 255);
  EXPECT_THAT(wrong.err, HasSubstr("Get " + server->url() + "/api/v1/ping"));
  EXPECT_THAT(wrong.err, HasSubstr("jwt: cannot fetch token: 401 Unauthorized"));
  EXPECT_EQ(server->requestsTo("ping").size(), 0u);
  std::string log = readFile(appDir() / "velka.log");
  EXPECT_FALSE(log.empty());
  EXPECT_THAT(log, Not(HasSubstr("not the password")));
  EXPECT_THAT(wrong.out, Not(HasSubstr("not the password")));

  auto unreachable = velka({"ping"}, "", true, {{"VELKA_URL", "https://127.0.0.1:1"}});
  EXPECT_EQ(unreachable.status, 255);
  EXPECT_THAT(unreachable.err, HasSubstr("Get https://127.0.0.1:1/api/v1/ping"));

  // Without --ssl-insecure the self-signed certificate is refused.
  auto tls = velka({"ping", "--verify-tls"});
  EXPECT_EQ(tls.status, 255);
  EXPECT_THAT(tls.err, HasSubstr("certificate"));
}

TEST_F(ApiE2E, NoSecretInTheLogEvenWithDebug) {
  auto r = velka({"ping", "--debug"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string log = readFile(appDir() / "velka.log");
  EXPECT_THAT(log, HasSubstr("Loaded Velka config data"));
  for (auto& text : {log, r.out, r.err}) {
    EXPECT_THAT(text, Not(HasSubstr(server->options().password)));
    EXPECT_THAT(text, Not(HasSubstr("eyJ")));  // no JWT
  }
  struct stat st{};
  ASSERT_EQ(stat((appDir() / "config.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(readFile(appDir() / "config.yaml"), Not(HasSubstr(server->options().password)));
}

TEST_F(ApiE2E, RevokedTokenAsksForThePasswordOnce) {
  ASSERT_EQ(velka({"ping"}).status, 0);
  server->revokeTokens();
  auto r = velka({"ping"});
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.out, HasSubstr("You are trying to log in to " + server->url() + " workspace with"));
  EXPECT_THAT(r.err, HasSubstr("\"Velka Password\""));
}

TEST_F(ApiE2E, ExportsEveryCollectionAsJson) {
  struct Case {
    std::string command;
    std::string_view canned;
    std::string path;
  } cases[] = {{"apps", testing::canned::kApps, "/api/v1/apps"},
               {"applications", testing::canned::kApps, "/api/v1/apps"},
               {"dbs", testing::canned::kDatabases, "/api/v1/database_instances"},
               {"move-groups", testing::canned::kMoveGroups, "/api/v1/move_groups"},
               {"servers", testing::canned::kServers, "/api/v1/servers"},
               {"vm-host-clusters", testing::canned::kClusters, "/api/v1/virtualization_clusters"}};
  for (auto& c : cases) {
    auto r = velka({"export", c.command});
    ASSERT_EQ(r.status, 0) << c.command << r.err;
    EXPECT_EQ(r.out, api::indentJson(c.canned).value()) << c.command;
    EXPECT_EQ(server->requests().back().path, c.path);
  }
}

TEST_F(ApiE2E, ExportsSpreadsheetsToFiles) {
  struct Case {
    std::string command, collection;
  } cases[] = {{"apps", "apps"},
               {"dbs", "database_instances"},
               {"servers", "servers"},
               {"vm-host-clusters", "virtualization_clusters"}};
  fs::create_directories(home / "out");
  for (auto& c : cases) {
    auto r = velka({"export", c.command, "--excel", "-o", "./out//" + c.command + ".xls"});
    ASSERT_EQ(r.status, 0) << c.command << r.err;
    EXPECT_EQ(readFile(home / "out" / (c.command + ".xls")), testing::canned::spreadsheet(c.collection));
    EXPECT_THAT(r.err + r.out, HasSubstr("Saved to out/" + c.command + ".xls"));
    EXPECT_EQ(server->requests().back().path, "/api/v1/" + c.collection + "/export.xls");
  }
  std::size_t before = server->requests().size();
  auto mg = velka({"export", "move-groups", "--excel"});
  EXPECT_EQ(mg.status, 255);
  EXPECT_THAT(mg.err, HasSubstr("export: excel not supported for move-groups"));
  EXPECT_EQ(server->requests().size(), before);
}

TEST_F(ApiE2E, FailedExportLeavesTheFileAlone) {
  std::ofstream(home / "keep.json") << "previous";
  server->setFault("servers", Fault::ServerError, 1);
  auto r = velka({"export", "servers", "-o", "keep.json"});
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.err, HasSubstr("GET " + server->url() + "/api/v1/servers: 500 <nil>"));
  EXPECT_EQ(readFile(home / "keep.json"), "previous");
  server->setFault("servers", Fault::NotJson, 1);
  r = velka({"export", "servers", "-o", "keep.json"});
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.err, HasSubstr("invalid character 'h' in literal true (expecting 'r')"));
  EXPECT_EQ(readFile(home / "keep.json"), "previous");
}

TEST_F(ApiE2E, RawRequests) {
  // Standard output carries the answer alone, so it can be redirected to a file.
  auto get = velka({"request", "apps"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, std::string(testing::canned::kApps) + "\n");
  auto abs = velka({"request", "/api/v1/apps"});
  ASSERT_EQ(abs.status, 0);
  EXPECT_EQ(server->requests().back().path, "/api/v1/apps");

  auto csv = velka({"request", "apps", "--csv-output"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_THAT(csv.out, ::testing::StartsWith("cots,description,id,name,pii,revenue,total_users,custom_fields/budget,"
                                 "custom_fields/owner,environment/id,environment/name,tags/0,tags/1,urls/0/url\n"));
  EXPECT_THAT(csv.out, HasSubstr("2.5e-05,Zo\xC3\xAB,"));
  EXPECT_THAT(csv.out, HasSubstr("1.234567e+06"));
  EXPECT_THAT(csv.out, HasSubstr("\"Invoices, payments\""));
  EXPECT_THAT(csv.out, HasSubstr("\"Line one\nline two\""));

  auto post = velka({"request", "-X", "post", "/api/v1/apps"}, "{ \"name\" : \"<new>\", \"n\": 1.50 }");
  ASSERT_EQ(post.status, 0) << post.err;
  EXPECT_EQ(server->requests().back().method, "POST");
  EXPECT_EQ(server->requests().back().body, "{\"name\":\"\\u003cnew\\u003e\",\"n\":1.50}\n");
  EXPECT_THAT(post.out, ::testing::StartsWith("{\""));
  EXPECT_TRUE(api::validateJson(post.out)) << post.out;

  std::ofstream(home / "a.json") << R"({"name":"renamed"})";
  auto put = velka({"request", "-X", "PUT", "apps/42", "a.json", "missing.json"});
  EXPECT_EQ(put.status, 0) << put.err;
  EXPECT_THAT(put.err, HasSubstr("Could not load data from missing.json"));
  EXPECT_EQ(server->requests().back().method, "PUT");
  EXPECT_EQ(put.out, std::string(R"({"name":"renamed","id":42})") + "\n");

  auto del = velka({"request", "-X", "DELETE", "apps/42"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_THAT(del.out, HasSubstr("Done, finished successfully!"));
  EXPECT_EQ(server->requests().back().method, "DELETE");

  auto out = velka({"request", "servers", "-o", "servers.json"});
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(readFile(home / "servers.json"), std::string(testing::canned::kServers) + "\n");
}

TEST_F(ApiE2E, RawRequestFailures) {
  std::size_t before = server->requests().size();
  auto patch = velka({"request", "-X", "patch", "apps"});
  EXPECT_EQ(patch.status, 255);
  EXPECT_THAT(patch.err, HasSubstr("You were trying to use PATCH as the HTTP method, which is not supported."));
  EXPECT_THAT(patch.err, HasSubstr("The accepted methods are: GET, POST, PUT, DELETE."));
  EXPECT_EQ(server->requests().size(), before);

  auto none = velka({"request"});
  EXPECT_EQ(none.status, 255);
  EXPECT_THAT(none.err, HasSubstr("requires at least 1 arg(s), only received 0"));

  auto badJson = velka({"request", "-X", "POST", "apps"}, "{\"a\":");
  EXPECT_EQ(badJson.status, 255);
  EXPECT_THAT(badJson.err, HasSubstr("unexpected end of JSON input"));
  EXPECT_TRUE(server->requestsTo("apps").empty() || server->requestsTo("apps").back().method != "POST");

  auto plain = velka({"request", "ping", "--csv-output"});
  EXPECT_EQ(plain.status, 0) << "an object converts";
  server->setFault("stats/count", Fault::NotJson, 1);
  auto notJson = velka({"request", "stats/count", "--csv-output"});
  EXPECT_EQ(notJson.status, 255);
  EXPECT_THAT(notJson.err, HasSubstr("invalid character 'h' in literal true (expecting 'r')"));

  server->setFault("apps", Fault::Unprocessable, 1);
  auto unprocessable = velka({"request", "apps"});
  EXPECT_EQ(unprocessable.status, 255);
  EXPECT_THAT(unprocessable.err, HasSubstr("422 map[name:[can't be blank]]"));

  server->setFault("apps", Fault::Unauthorized, 1);
  auto unauthorized = velka({"request", "apps"});
  EXPECT_EQ(unauthorized.status, 255);
  EXPECT_THAT(unauthorized.err, HasSubstr("Login or password you specified is invalid."));

  server->setFault("apps", Fault::RedirectLoop, -1);
  auto loop = velka({"request", "apps"});
  EXPECT_EQ(loop.status, 255);
  EXPECT_THAT(loop.err, HasSubstr("Too many redirects."));
}

TEST_F(ApiE2E, CsvOfAPlainValueIsRefused) {
  auto number = velka({"request", "stats/count"});
  ASSERT_EQ(number.status, 0) << number.err;
  EXPECT_THAT(number.out, HasSubstr("1234567\n"));
  auto csv = velka({"request", "stats/count", "--csv-output"});
  EXPECT_EQ(csv.status, 255);
  EXPECT_THAT(csv.err, HasSubstr("Unsupported JSON structure."));
}

// A hostile or broken workspace: answers nested too deeply to walk, bodies that never end or
// stall, and compressed ones that inflate without end. Nothing crashes or hangs: ping reads
// little of what it does not need, and every other command fails with a plain message.
TEST_F(ApiE2E, HostileAnswersNeitherCrashNorHang) {
  fs::create_directories(home / "out");
  struct Case {
    const char* name;
    std::string path;  // the path that misbehaves
    Fault fault;
    std::vector<std::string> args;
    int status;
    std::string message;  // in the error stream
  };
  const std::vector<Case> cases = {
      {"deep error answer", "apps", Fault::DeepErrors, {"export", "apps", "-o", "out/apps.json"}, 255,
       "/api/v1/apps: 400 <nil>"},
      {"deep answer to ping", "ping", Fault::DeepJson, {"ping"}, 0, ""},
      {"deep answer as CSV", "apps", Fault::DeepJson, {"request", "apps", "--csv-output"}, 255,
       "JSON nested deeper than 1000 levels"},
      {"deep export", "apps", Fault::DeepJson, {"export", "apps", "-o", "out/apps.json"}, 255,
       "JSON nested deeper than 1000 levels"},
      {"endless answer to ping", "ping", Fault::Endless, {"ping"}, 0, ""},
      {"endless compressed answer to ping", "ping", Fault::EndlessGzip, {"ping"}, 0, ""},
      {"stalled answer to ping", "ping", Fault::Stall, {"ping"}, 0, ""},
      {"endless error answer", "apps", Fault::EndlessError, {"request", "apps"}, 255, "/api/v1/apps: 500 <nil>"},
  };
  for (const auto& c : cases) {
    server->setFault(c.path, c.fault, 1);
    ProcessSpec s = spec(c.args, true, {});
    s.timeout = std::chrono::seconds(20);
    auto r = runProcess(s);
    server->clearFaults();
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    if (!c.message.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
    }
    EXPECT_FALSE(fs::exists(home / "out" / "apps.json")) << c.name;
  }
  // Input documents nested too deeply are refused as well, before anything is sent.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  auto sync = velka({"sync", "servers"}, R"({"servers":[{"name":"a","custom_fields":{"x":)" + deep + "}}]}");
  EXPECT_EQ(sync.status, 255) << sync.out << sync.err;
  EXPECT_THAT(sync.err, HasSubstr("Could not process sync data from input"));
  EXPECT_TRUE(server->requestsTo("servers/sync").empty());
  auto post = velka({"request", "-X", "POST", "apps"}, deep);
  EXPECT_EQ(post.status, 255);
  EXPECT_THAT(post.err, HasSubstr("JSON nested deeper than 1000 levels"));
}

// A server that takes the connection and never answers the TLS handshake is given up on after
// ten seconds, long before the thirty of the connection set-up as a whole.
TEST_F(ApiE2E, SilentTlsServerIsGivenUpAfterTenSeconds) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // the kernel accepts; nobody ever speaks
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  ProcessSpec s = spec({"ping"}, true, {{"VELKA_URL", url}});
  s.timeout = std::chrono::seconds(25);
  auto r = runProcess(s);
  ::close(listener);
  EXPECT_FALSE(r.timedOut) << r.out << r.err;
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.err, HasSubstr("Get " + url + "/api/v1/ping"));
  EXPECT_THAT(r.err, HasSubstr("net/http: TLS handshake timeout"));
}

}  // namespace
}  // namespace velka::e2e
