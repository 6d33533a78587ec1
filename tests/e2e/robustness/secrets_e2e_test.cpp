// No secret anywhere: the workspace, sync, export, request, database analysis and configuration
// flows run with --debug and distinctive passwords, then every file the program left (logs, configuration,
// cache stores, outputs), everything it printed and everything the crash-report and analytics
// collectors received is searched for the passwords, the bearer tokens the workspace issued
// and the service keys. Only config.yaml may hold a password, and only in its encrypted form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "net_collector.h"
#include "workspace_fixture.h"

namespace velka::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kVelkaPassword = "Pw-9c41-velka-secret";
constexpr std::string_view kTypedPassword = "Pw-3d7a-typed-at-prompt";
constexpr std::string_view kVspherePassword = "Vs-5e2b-vsphere-secret";
constexpr std::string_view kDatabasePassword = "Db-71f0-database-secret";

class NoSecretAnywhere : public WorkspaceE2E {
 protected:
  void SetUp() override {
    // The fixture's workspace knows the default password; this one knows the distinctive one.
    char tmpl[] = "/tmp/velka-secrets-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    fs::create_directories(home / "config");
    fs::create_directories(home / "tmp");
    testing::WorkspaceServer::Options options;
    options.password = std::string(kVelkaPassword);
    auto s = testing::WorkspaceServer::start(options);
    ASSERT_TRUE(s) << s.error().text();
    server = std::move(*s);
  }

  ProcessSpec spec(std::vector<std::string> args, bool configured = true) {
    // Every run's log is kept, not only the last one's.
    args.insert(args.begin(), {"--debug", "--keep-log"});
    ProcessSpec s = programSpec(std::move(args), configured);
    // The release build: only it sends usage statistics and crash reports, whose bodies are
    // searched too.
    s.argv[0] = VELKA_RELEASE_BINARY;
    s.env["VELKA_CRASH_REPORT_URL"] = collector.baseUrl() + "/entries";
    s.env["VELKA_ANALYTICS_URL"] = collector.baseUrl() + "/collect";
    s.env["TERM"] = "dumb";
    return s;
  }

  /// Runs a flow; its output joins what is searched.
  ProcessResult run(std::vector<std::string> args, std::string input = "") {
    ProcessSpec s = spec(args);
    s.input = std::move(input);
    auto r = runProcess(s);
    EXPECT_FALSE(r.timedOut) << args[0];
    printed.push_back({args[0] + " (standard output)", r.out});
    printed.push_back({args[0] + " (standard error)", r.err});
    return r;
  }

  testing::NetCollector collector;
  std::vector<std::pair<std::string, std::string>> printed;
};

// Where a secret was found: "<place>: ...context...".
std::vector<std::string> findings(const std::string& place, const std::string& text,
                                  const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  for (const auto& secret : secrets) {
    if (secret.size() < 8) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
      auto from = at < 40 ? 0 : at - 40;
      out.push_back(place + ": ..." + text.substr(from, secret.size() + 80) + "...");
    }
  }
  return out;
}

TEST_F(NoSecretAnywhere, NotInLogsOutputsStoresOrReports) {
  const fs::path fixtures = SYNC_FIXTURES;

  ASSERT_EQ(run({"config", "set", "velka.password", std::string(kVelkaPassword)}).status, 0);
  ASSERT_EQ(run({"config", "set", "vsphere.password", std::string(kVspherePassword)}).status, 0);
  EXPECT_EQ(run({"config", "list"}).status, 0);

  // Login at a terminal, then the flows with the stored session.
  ProcessSpec login = spec({"login"}, /*configured=*/false);
  login.env["VELKA_PASSWORD"] = std::string(kVelkaPassword);
  auto loggedIn = runInTerminal(login, {{"Velka Workspace", server->url()}, {"Velka E-Mail", server->options().email}});
  printed.push_back({"login at a terminal", loggedIn.out});
  EXPECT_EQ(loggedIn.status, 0) << loggedIn.out;

  EXPECT_EQ(run({"ping"}).status, 0);
  EXPECT_EQ(run({"sync", "servers", (fixtures / "servers.json").string()}).status, 0);
  EXPECT_EQ(run({"sync", "apps", (fixtures / "apps-a.json").string()}).status, 0);
  EXPECT_EQ(run({"export", "servers"}).status, 0);
  EXPECT_EQ(run({"export", "apps", "--excel", "--output", (home / "apps.xlsx").string()}).status, 0);
  EXPECT_EQ(run({"request", "apps"}).status, 0);
  EXPECT_EQ(run({"request", "servers", "--csv-output"}).status, 0);
  EXPECT_EQ(run({"request", "-X", "POST", "apps"}, R"({"name":"x"})").status, 0);
  // A failing request (an API error on the error stream).
  run({"request", "no/such/collection"});

  // Database analyses whose database does not answer (no container engine is needed to get
  // there): the configuration file's password goes nowhere. The file itself is the user's.
  const fs::path databases = home / "databases.yaml";
  std::ofstream(databases) << "databases:\n  - id: 4\n    engine: postgres\n    host: 127.0.0.1\n    port: 1\n"
                              "    user: probe\n    password: "
                           << kDatabasePassword << "\n";
  EXPECT_EQ(run({"analyze", "db", databases.string()}).status, 255);
  EXPECT_EQ(run({"analyze", "db", databases.string(), "--offline"}).status, 255);
  fs::remove(databases);

  // A refused token at a terminal: the program asks for the password, and a typed one is
  // never saved (this one is wrong, so the session fails).
  server->revokeTokens();
  ProcessSpec retry = spec({"ping"}, /*configured=*/false);
  retry.env["VELKA_URL"] = server->url();
  retry.env["VELKA_EMAIL"] = server->options().email;
  auto typed = runInTerminal(retry, {{"Velka Password", std::string(kTypedPassword)}});
  printed.push_back({"ping at a terminal", typed.out});
  EXPECT_EQ(typed.status, 255) << typed.out;

  std::vector<std::string> secrets = {std::string(kVelkaPassword), std::string(kTypedPassword),
                                      std::string(kVspherePassword), std::string(kDatabasePassword),
                                      "velka-crash-key"};
  std::set<std::string> tokens;
  for (const auto& request : server->requests()) {
    std::string auth = request.header("Authorization");
    if (auth.starts_with("Bearer ")) tokens.insert(auth.substr(7));
  }
  ASSERT_FALSE(tokens.empty()) << "no request carried a token";
  for (const auto& token : tokens) {
    secrets.push_back(token);
    secrets.push_back(token.substr(token.rfind('.') + 1));  // the signature alone
  }

  std::vector<std::string> found;
  for (const auto& [place, text] : printed) {
    auto f = findings(place, text, secrets);
    found.insert(found.end(), f.begin(), f.end());
  }
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    auto f = findings(entry.path().string(), readFile(entry.path()), secrets);
    found.insert(found.end(), f.begin(), f.end());
  }
  for (const auto& hit : collector.hits()) {
    std::string body;
    for (const auto& [k, v] : hit) body += k + "=" + v + "&";
    auto f = findings("analytics hit", body, secrets);
    found.insert(found.end(), f.begin(), f.end());
  }
  for (const auto& report : collector.reports()) {
    auto f = findings("crash report", report.body, secrets);
    found.insert(found.end(), f.begin(), f.end());
  }
  EXPECT_THAT(found, ::testing::IsEmpty());
  // The search covered what the collectors received.
  EXPECT_FALSE(collector.hits().empty());
  EXPECT_FALSE(collector.reports().empty());
  // The search covered the stores and the log.
  EXPECT_TRUE(fs::exists(appDir() / "velka.db"));
  EXPECT_TRUE(fs::exists(appDir() / "velka.log"));
  EXPECT_TRUE(fs::exists(appDir() / "config.yaml"));
  EXPECT_GE(files, 4u);
}

}  // namespace
}  // namespace velka::e2e
