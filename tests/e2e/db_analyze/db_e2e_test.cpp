// `velka analyze db` as a user runs it: the real binary, a private engine with the
// database-analyzer stand-in in a local registry, the test workspace, and a listener on
// loopback standing for the database host of the network check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "db_servers.h"
#include "silent_server.h"
#include "test_engine.h"
#include "workspace_fixture.h"

namespace velka::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

/// The comment of an empty zip archive: what the stand-in probe was given as connection file.
std::string zipComment(const std::string& zip) {
  if (zip.size() < 22 || zip.compare(0, 4, "PK\x05\x06") != 0) return "<not the stand-in's archive>";
  std::size_t n = static_cast<unsigned char>(zip[20]) | (static_cast<unsigned char>(zip[21]) << 8);
  return zip.substr(22, n);
}

class DbE2E : public testing::WithEngine<WorkspaceE2E> {
 protected:
  static void SetUpTestSuite() {
    WithEngine::SetUpTestSuite();
    listener_ = std::make_unique<testing::SilentServer>();
  }
  static void TearDownTestSuite() {
    WithEngine::TearDownTestSuite();
    listener_.reset();
  }

  void SetUp() override {
    ASSERT_GT(listener_->port(), 0);
    WithEngine::SetUp();
  }

  /// `velka analyze db ...` with the suite's engine and registry.
  ProcessSpec db(std::vector<std::string> args) const {
    std::vector<std::string> full = {"analyze", "db"};
    full.insert(full.end(), args.begin(), args.end());
    ProcessSpec spec = programSpec(full);
    addEngineEnvironment(spec.env);
    spec.timeout = 120s;
    return spec;
  }
  /// Writes a configuration file into the home folder; its path.
  std::string config(const std::string& name, const std::string& text) const {
    std::ofstream(home / name) << text;
    return (home / name).string();
  }
  /// One database entry at the listener.
  static std::string entry(int id, const std::string& engine, const std::string& version = "1.0",
                           const std::string& host = "127.0.0.1", std::string port = "") {
    if (port.empty()) port = std::to_string(listener_->port());
    return "  - id: " + std::to_string(id) + "\n    name: db" + std::to_string(id) + "\n    engine: " + engine +
           "\n    version: " + version + "\n    host: " + host + "\n    port: " + port +
           "\n    db_name: shop\n    user: probe\n    password: 's3cr:et pw'\n";
  }
  /// The engine holds the database-analyzer image under `tag` (pulled from the registry).
  void pullAnalyzer(const std::string& tag = "v3.1.6") const {
    engine_->api("POST", "/images/create?fromImage=" + engine_->imageRegistry() + "/velka-db-analyzer&tag=" + tag);
    ASSERT_TRUE(engine_->hasImage(engine_->imageRegistry() + "/velka-db-analyzer:" + tag));
  }
  std::vector<fs::path> archives() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home)) {
      if (e.path().filename().string().starts_with("db-analyze-")) out.push_back(e.path());
    }
    return out;
  }

  static std::unique_ptr<testing::SilentServer> listener_;
};

std::unique_ptr<testing::SilentServer> DbE2E::listener_;

TEST_F(DbE2E, DumpConfigPrintsTheConnectionFiles) {
  auto file = config("dbs.yaml", "databases:\n" + entry(7, "MySQL") + entry(8, "SQL Server") +
                                     "  - id: 9\n    engine: oracle\n    sid_or_service_name: ORCL\n    password: 'a\"b'\n");
  auto r = runProcess(db({"--dump-config", file}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("// srcConfig_mysql.txt\nName:Probe:Version:Host:Port:DB/SID:User:Pass:Tags\n"
                               "7|db7:true:1.0:127.0.0.1:" + std::to_string(listener_->port()) +
                               ":shop:probe:\"s3cr:et pw\":\n"));
  EXPECT_THAT(r.out, HasSubstr("// srcConfig_sqlserver.txt\nName:Probe:Version:Host:Port:DB/SID:User:Pass:Tags:Windows Auth\n"));
  EXPECT_THAT(r.out, HasSubstr("// srcConfig_oracle.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("9|:true:false:::::ORCL::\"a\"\"b\"::false:::\n"));
  EXPECT_EQ(server->requests().size(), 0u);
  EXPECT_EQ(engine_->containers(), std::vector<std::string>{});
}

TEST_F(DbE2E, OfflineProbeSavesTheArchiveAndKeepsPasswordsOutOfTheLog) {
  pullAnalyzer();
  auto file = config("dbs.yaml", "databases:\n" + entry(7, "mysql") + entry(8, "postgres", "standin-two-archives"));
  // Results of earlier runs under every name the coming minute gives: none may be replaced.
  std::vector<fs::path> earlier;
  for (std::time_t t = std::time(nullptr), end = t + 60; t <= end; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char name[64];
    std::snprintf(name, sizeof name, "db-analyze-%04d-%02d-%02d_%02d-%d-%d.zip", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    earlier.push_back(home / name);
    std::ofstream(earlier.back()) << "earlier result";
  }
  auto r = runProcess(db({file, "--offline", "--debug"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& e : earlier) EXPECT_EQ(readFile(e), "earlier result") << e;
  EXPECT_EQ(archives().size(), earlier.size() + 2);
  EXPECT_THAT(r.out, HasSubstr("[*] Checking DB id=7 connection..."));
  EXPECT_THAT(r.out, HasSubstr("[+] DB connection id=7 is OK"));
  EXPECT_THAT(r.out, HasSubstr("[*] Checking DB id=8 connection..."));
  std::smatch m;
  const std::regex saved(R"(Results for database instance #8 saved to (db-analyze-\d{4}-\d\d-\d\d_\d\d-\d{1,2}-\d{1,2}_\d+\.zip))");
  ASSERT_TRUE(std::regex_search(r.out, m, saved)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\nDone:\nResults for database instance #7 saved to db-analyze-"));
  // The second probe named two archives: the one named last is kept, and it is exactly the
  // archive the probe wrote, the connection file it was given inside.
  std::string zip = readFile(home / m[1].str());
  EXPECT_EQ(zipComment(zip), "Name:Probe:Version:Host:Port:DB/SID:User:Pass:Tags\n8|db8:true:standin-two-archives:127.0.0.1:" +
                                 std::to_string(listener_->port()) + ":shop:probe:\"s3cr:et pw\":\n");
  EXPECT_EQ(server->requests().size(), 0u);
  // Passwords stay out of the console (also with --debug) and of the log file.
  std::string log;
  for (const auto& e : fs::recursive_directory_iterator(home / "config")) {
    if (e.is_regular_file()) log += readFile(e.path());
  }
  for (const auto& text : {r.out, r.err, log}) EXPECT_THAT(text, Not(HasSubstr("s3cr"))) << text;
}

TEST_F(DbE2E, ProbeFailuresAreExplained) {
  pullAnalyzer();
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  } cases[] = {
      {"probe fails, login test without a driver",
       "databases:\n" + entry(5, "mongodb", "standin-fail") + entry(6, "mysql"),
       {"[-] Database id=5 analysis failed. Running Diagnosis...",
        "diagnosis error: database id=5, err=sql: unknown driver \"mongodb\" (forgotten import?)"},
       {"id=6"}},
      {"probe names no archive", "databases:\n" + entry(5, "mysql", "standin-no-archive"),
       {"the database probe named no archive in its log"}, {}},
      {"localhost is refused before anything runs",
       "databases:\n" + entry(3, "mysql", "1.0", "localhost") + entry(4, "mysql"),
       {"[*] Checking DB id=3 connection...",
        "diagnosis error: database id=3, err=localhost db connection is not supported"},
       {"id=4", "is OK"}},
      {"closed port", "databases:\n" + entry(3, "postgres", "1.0", "127.0.0.1", "1"),
       {"diagnosis error: database id=3, err=dial tcp 127.0.0.1:1: connect: connection refused"}, {"is OK"}},
  };
  for (const auto& c : cases) {
    auto file = config("dbs.yaml", c.yaml);
    auto started = std::chrono::steady_clock::now();
    auto r = runProcess(db({file, "--offline"}));
    EXPECT_EQ(r.status, 255) << c.name << "\n" << r.out << r.err;
    for (const auto& e : c.expected) EXPECT_THAT(r.out + r.err, HasSubstr(e)) << c.name;
    for (const auto& a : c.absent) EXPECT_THAT(r.out + r.err, Not(HasSubstr(a))) << c.name;
    EXPECT_EQ(archives(), std::vector<fs::path>{}) << c.name;
    EXPECT_EQ(engine_->containers(), std::vector<std::string>{}) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.name;
  }
}

// At a terminal the spinner counts the databases done; elsewhere its line stays plain.
TEST_F(DbE2E, ProgressCountsDatabasesOnlyAtATerminal) {
  pullAnalyzer();
  auto file = config("dbs.yaml", "databases:\n" + entry(7, "mysql") + entry(8, "mysql") + entry(9, "mysql"));
  auto spec = db({file, "--offline"});
  spec.timeout = 60s;
  auto shown = runInTerminal(spec, {});
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_THAT(shown.out, HasSubstr("Database analysis in progress... (0/3)"));
  EXPECT_THAT(shown.out, HasSubstr("Database analysis in progress... (2/3)"));
  auto piped = runProcess(db({file, "--offline"}));
  EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_THAT(piped.out + piped.err, Not(HasSubstr("/3)")));
}

TEST_F(DbE2E, InterruptedProbeIsNeitherDiagnosedNorBlamed) {
  pullAnalyzer();
  auto file = config("dbs.yaml", "databases:\n" + entry(7, "mysql", "standin-sleep") + entry(8, "mysql"));
  auto spec = db({file, "--offline", "--debug"});
  spec.timeout = 60s;
  // Ctrl-C once the probe's container runs.
  auto r = runInTerminal(spec, {{"Database probe started", "\x03"}});
  EXPECT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Database probe started"));
  for (const char* absent : {"analysis failed", "Running Diagnosis", "diagnosis error", "Database login test", "id=8"})
    EXPECT_THAT(r.out, Not(HasSubstr(absent))) << r.out;
  EXPECT_EQ(archives(), std::vector<fs::path>{});
  EXPECT_EQ(engine_->containers(), std::vector<std::string>{});
}

TEST_F(DbE2E, FailedProbesAreDiagnosedWithTheRealServers) {
  ASSERT_EQ(dbServers().error, "");
  auto yaml = [](int id, const char* engine, int port, const char* name, const char* password) {
    return "  - id: " + std::to_string(id) + "\n    name: " + name + "\n    engine: " + engine +
           "\n    version: standin-fail\n    host: 127.0.0.1\n    port: " + std::to_string(port) +
           "\n    user: probe\n    password: " + password + "\n";
  };
  // The password in YAML single quotes: its quote doubled.
  const std::string right = "'p w''=\"x:y'";
  struct Case {
    const char* name;
    std::string entry;
    std::string diagnosis;
  } cases[] = {
      {"postgres accepts the login: the probe's own error", yaml(5, "PostgreSQL", dbServers().pgPort, "shop", right.c_str()),
       "diagnosis error: database id=5, err=container process error: probe failed: cannot read statistics"},
      {"postgres: the entry's name is the database", yaml(6, "postgres", dbServers().pgPort, "inventory", right.c_str()),
       "diagnosis error: database id=6, err=connection to server at \"127.0.0.1\", port " +
           std::to_string(dbServers().pgPort) + " failed: FATAL:  database \"inventory\" does not exist"},
      {"mariadb accepts the login: the probe's own error", yaml(7, "MySQL", dbServers().mariadbPort, "shop", right.c_str()),
       "diagnosis error: database id=7, err=container process error: probe failed: cannot read statistics"},
      {"mariadb refuses the password", yaml(8, "mysql", dbServers().mariadbPort, "shop", "'wrong'"),
       "diagnosis error: database id=8, err=Error 1045 (28000): Access denied for user 'probe'@'127.0.0.1'"},
  };
  for (const auto& c : cases) {
    auto file = config("dbs.yaml", "databases:\n" + c.entry);
    auto r = runProcess(db({file, "--offline", "--debug"}));
    EXPECT_EQ(r.status, 255) << c.name << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("analysis failed. Running Diagnosis...")) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.diagnosis)) << c.name << "\n" << r.err;
    std::string log;
    for (const auto& e : fs::recursive_directory_iterator(home / "config")) {
      if (e.is_regular_file()) log += readFile(e.path());
    }
    for (const auto& text : {r.out, r.err, log}) EXPECT_THAT(text, Not(HasSubstr("p w'"))) << c.name;
  }
}

TEST_F(DbE2E, BadConfigurationsAndArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{config("a.yaml", "databases: [\n")}, "yaml: "},
      {{config("b.yaml", "servers: []\n")}, "parse: not implemented"},
      {{config("c.yaml", "databases:\n  - engine: MS SQL\n")}, "unknown engine: \"mssql\""},
      {{config("d.yaml", "databases:\n  - engine: mysql\n    id: seven\n")}, "cannot unmarshal !!str `seven` into uint64"},
      {{(home / "missing.yaml").string(), "--offline"}, "open " + (home / "missing.yaml").string() + ": no such file"},
      {{}, "requires at least 1 arg(s), only received 0"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    if (args.size() == 1) args.push_back("--offline");
    auto r = runProcess(db(args));
    EXPECT_EQ(r.status, 255) << ::testing::PrintToString(c.args) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << r.err;
  }
  EXPECT_EQ(engine_->containers(), std::vector<std::string>{});
}

TEST_F(DbE2E, OfflineWithoutTheImageNamesIt) {
  auto file = config("dbs.yaml", "databases:\n" + entry(7, "mysql"));
  // "next" is in the registry but not on the engine: offline runs do not pull.
  engine_->api("DELETE", "/images/" + engine_->imageRegistry() + "/velka-db-analyzer:next");
  ASSERT_FALSE(engine_->hasImage(engine_->imageRegistry() + "/velka-db-analyzer:next"));
  auto r = runProcess(db({file, "--offline", "--upload", "--docker-tag", "next"}));
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("No such image: " + engine_->imageRegistry() + "/velka-db-analyzer:next"));
  EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(DbE2E, OnlineProbesUploadEachArchiveToTheWorkspace) {
  auto file = config("dbs.yaml", "databases:\n" + entry(7, "mysql") + entry(8, "postgresql"));
  auto r = runProcess(db({file, "--docker-tag", "next"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  for (int id : {7, 8}) {
    EXPECT_THAT(r.out, HasSubstr("[+] Checking DB id=" + std::to_string(id) + " connection...\n[+] DB connection id=" +
                                 std::to_string(id) + " is OK"));
    EXPECT_THAT(r.out, HasSubstr("Done!\nYour database has been analyzed, you can see the results in your workspace https://" +
                                 host + "/database-instances/" + std::to_string(id)));
  }
  EXPECT_TRUE(engine_->hasImage(engine_->imageRegistry() + "/velka-db-analyzer:next"));
  auto uploads = server->requestsTo("database_instances/analyze/upload");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_THAT(uploads[0].header("Content-Type"), HasSubstr("multipart/form-data"));
  EXPECT_THAT(uploads[0].body, HasSubstr("name=\"file\"; filename=\"db_stats.zip\""));
  EXPECT_THAT(uploads[0].body, HasSubstr("7|db7:true:1.0:127.0.0.1:"));
  EXPECT_THAT(uploads[1].body, HasSubstr("8|db8:true:1.0:127.0.0.1:"));
  EXPECT_EQ(archives(), std::vector<fs::path>{});
}

TEST_F(DbE2E, WorkspaceWithoutDatabaseAnalysisProbesAndUploadsNothing) {
  auto file = config("dbs.yaml", "databases:\n" + entry(7, "mysql"));
  auto zip = home / "saved.zip";
  std::ofstream(zip) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
  struct Case {
    const char* name;
    bool termsAccepted;
    bool missingAccount;
  } cases[] = {{"terms not accepted", false, false}, {"no analyzer account", true, true}};
  for (const auto& c : cases) {
    server->setTermsAccepted(c.termsAccepted);
    if (c.missingAccount) server->setFault("database_analyzer_user", testing::Fault::NotFound);
    for (const auto& args : {std::vector<std::string>{file}, std::vector<std::string>{"--upload", zip.string()}}) {
      auto r = runProcess(db(args));
      EXPECT_EQ(r.status, 255) << c.name << r.out << r.err;
      EXPECT_THAT(r.err, HasSubstr("Database Analysis is not enabled for your workspace.")) << c.name << r.err;
      EXPECT_THAT(r.out + r.err, Not(HasSubstr("Checking DB"))) << c.name;
    }
    server->clearFaults();
  }
  EXPECT_EQ(server->requestsTo("database_instances/analyze/upload").size(), 0u);
}

TEST_F(DbE2E, UploadSendsSavedArchives) {
  auto good = home / "db-analyze-2024-03-05_09-7-3.zip";
  const std::string archive = std::string("PK\x05\x06", 4) + std::string(16, '\0') + std::string("\x03\0", 2) + "abc";
  std::ofstream(good) << archive;
  auto r = runProcess(db({"--upload", good.string()}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Done!"));
  auto uploads = server->requestsTo("database_instances/analyze/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_THAT(uploads[0].body, HasSubstr("filename=\"db_stats.zip\""));
  EXPECT_THAT(uploads[0].body, HasSubstr(archive));

  auto text = home / "notes.txt";
  std::ofstream(text) << "these are notes, not an archive";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--upload", (home / "gone.zip").string()}, "open " + (home / "gone.zip").string() + ": no such file or directory"},
      {{"--upload", text.string()}, text.string() + " is not a zip archive"},
  };
  server->clearRequests();
  for (const auto& c : cases) {
    auto failed = runProcess(db(c.args));
    EXPECT_EQ(failed.status, 255) << failed.out << failed.err;
    EXPECT_THAT(failed.err, HasSubstr(c.message)) << failed.err;
  }
  EXPECT_EQ(server->requestsTo("database_instances/analyze/upload").size(), 0u);
}

/// `analyze db init` needs neither engine nor workspace.
class DbInitE2E : public WorkspaceE2E {
 protected:
  ProcessSpec init(std::vector<std::string> args = {}) const {
    std::vector<std::string> full = {"analyze", "db", "init"};
    full.insert(full.end(), args.begin(), args.end());
    ProcessSpec spec = programSpec(full);
    spec.cwd = home.string();
    spec.timeout = 30s;
    return spec;
  }
};

TEST_F(DbInitE2E, WritesTheTemplate) {
  auto r = runProcess(init());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Done, databases.yaml has been initialized."));
  auto path = home / "databases.yaml";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = readFile(path);
  for (const char* key : {"# Oracle", "# MS SQL", "# Postgres", "# MySQL", "engine: Oracle", "engine: SQL Server",
                          "engine: PostgreSQL", "engine: MySQL", "port: 1521", "port: 1433", "port: 5432", "port: 3306",
                          "sid_or_service_name:", "cdb_password: \"\"", "analyze-database.html"}) {
    EXPECT_THAT(text, HasSubstr(key));
  }
  // A file named on the command line.
  r = runProcess(init({"mine.yaml"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readFile(home / "mine.yaml"), text);
}

TEST_F(DbInitE2E, NeverReplacesAFileWithoutBeingTold) {
  auto path = home / "databases.yaml";
  // Without a terminal nobody can answer: the file stays as it is and the command fails.
  std::ofstream(path) << "mine";
  for (const std::string& input : {std::string(), std::string("n\n\n"), std::string("y\n")}) {
    auto spec = init();
    spec.input = input;
    auto r = runProcess(spec);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("databases.yaml already exists and the input is not interactive"));
    EXPECT_THAT(r.out, Not(HasSubstr("has been initialized")));
    EXPECT_EQ(readFile(path), "mine");
  }

  // At a terminal the answers decide.
  struct Case {
    std::vector<Exchange> script;
    std::string written;  // the file the template goes to
  } cases[] = {
      {{{"Would you like to overwrite it?", "n"}, {"Enter new filename", "other.yaml"}}, "other.yaml"},
      {{{"Would you like to overwrite it?", "n"}, {"Enter new filename", ""}}, "databases.yaml"},
      {{{"Would you like to overwrite it?", "y"}}, "databases.yaml"},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << "mine";
    std::filesystem::remove(home / "other.yaml");
    auto r = runInTerminal(init(), c.script);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Done, " + c.written + " has been initialized.")) << r.out;
    EXPECT_THAT(readFile(home / c.written), HasSubstr("engine: Oracle")) << c.written;
    if (c.written != "databases.yaml") EXPECT_EQ(readFile(path), "mine");
  }
  // The input ends at the question for the name: nothing is written.
  std::ofstream(path) << "mine";
  auto ended = runInTerminal(init(), {{"Would you like to overwrite it?", "n"}, {"Enter new filename", "\x04"}});
  EXPECT_NE(ended.status, 0) << ended.out;
  EXPECT_EQ(readFile(path), "mine");
}

}  // namespace
}  // namespace velka::e2e
