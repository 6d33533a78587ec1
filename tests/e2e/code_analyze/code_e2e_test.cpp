// `velka analyze code` and `analyze code upload` as a user runs them: the real binary, a private
// engine with the analyzer images in a local registry, the test workspace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "net_collector.h"
#include "test_engine.h"
#include "workspace_fixture.h"

extern char** environ;

namespace velka::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Json = nlohmann::json;
namespace fs = std::filesystem;

class CodeE2E : public testing::WithEngine<WorkspaceE2E> {
 protected:
  void SetUp() override {
    WithEngine::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    src = home / "app";
    fs::create_directories(src / "lib");
    std::ofstream(src / "main.c") << "#include <stdio.h>\nint main(void) {\n  puts(\"hi\");\n  return 0;\n}\n";
    std::ofstream(src / "lib" / "util.py") << "import os\n\ndef f():\n    return os.listdir('.')\n";
    out = home / "out";
    fs::create_directories(out);
  }
  /// `velka analyze code ...` with the engine and registry of the suite; offline unless app-id.
  ProcessSpec code(std::vector<std::string> args) const {
    std::vector<std::string> full = {"analyze", "code"};
    full.insert(full.end(), args.begin(), args.end());
    ProcessSpec spec = programSpec(full);
    addEngineEnvironment(spec.env);
    spec.timeout = 300s;
    return spec;
  }
  void steer(const std::string& lines) const { std::ofstream(src / ".velka-standin") << lines; }

  /// Whether a container of the engine runs within 60 s.
  bool waitForAContainer() const {
    for (int i = 0; i < 600; ++i) {
      if (!engine_->containers(false).empty()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  /// Interrupts the process and waits up to 30 s for it to end (then kills it); whether it
  /// ended by itself. `status` is its wait status.
  static bool interruptAndWait(int pid, int& status) {
    ::kill(pid, SIGINT);
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(100ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
  }
  std::vector<fs::path> outputs() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path());
    return files;
  }
  static Json readJson(const fs::path& p) { return Json::parse(readFile(p)); }

  fs::path src, out;
};

TEST_F(CodeE2E, OfflineLineCountWithTheRealClocAndADefaultFileName) {
  auto r = runProcess(code({src.string(), "--offline", "-t", "stats-advanced", "-o", out.string(),
                            "--velka-password", "hunter2", "--vsphere-password=vs3cret"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Offline source code analysis is finished!"));
  auto files = outputs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(code-analysis-\d{8}-\d{6}-stats-advanced\.json)")))
      << files[0];
  EXPECT_THAT(r.out, HasSubstr(files[0].string()));
  Json doc = readJson(files[0]);
  ASSERT_EQ(doc.size(), 1u);
  const Json& cloc = doc[0];
  std::vector<std::string> keys;
  for (auto it = cloc.begin(); it != cloc.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("analyzer_name", "analyzer_version", "analyzer_args", "started_at",
                                                    "completed_at", "artifact"));
  EXPECT_EQ(cloc["analyzer_name"], "cloc");
  EXPECT_EQ(cloc["analyzer_version"], "1.96");
  EXPECT_EQ(cloc["artifact"]["header"]["n_files"], 2);
  EXPECT_EQ(cloc["artifact"]["C"]["nFiles"], 1);
  EXPECT_EQ(cloc["artifact"]["Python"]["code"], 3);
  auto args = cloc["analyzer_args"].get<std::vector<std::string>>();
  EXPECT_EQ(args.front(), binaryUnderTest());
  std::string joined = readFile(files[0]);
  EXPECT_EQ(joined.find("hunter2"), std::string::npos);
  EXPECT_EQ(joined.find("vs3cret"), std::string::npos);
  EXPECT_THAT(args, ::testing::Contains("stats-advanced"));
  std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(cloc["started_at"].get<std::string>(), rfc3339)) << cloc["started_at"];
  EXPECT_TRUE(std::regex_match(cloc["completed_at"].get<std::string>(), rfc3339)) << cloc["completed_at"];
  // Two-space indentation.
  EXPECT_THAT(joined, HasSubstr("[\n  {\n    \"analyzer_name\": \"cloc\""));
}

// An image's version is asked of it once: the later run of the same image takes it from the
// cache and runs the analysis container only.
TEST_F(CodeE2E, AnImageIsAskedItsVersionOnce) {
  // The engine's events are counted from a whole second on: one that no earlier test's
  // container shares.
  std::this_thread::sleep_for(1100ms);
  const auto since = std::to_string(::time(nullptr));
  std::vector<std::string> versions;
  for (const char* name : {"first.json", "second.json"}) {
    auto r = runProcess(code({src.string(), "--offline", "-t", "stats-advanced", "-o", out.string(), "-f", name}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    versions.push_back(readJson(out / name)[0]["analyzer_version"].get<std::string>());
  }
  EXPECT_EQ(versions, (std::vector<std::string>{"1.96", "1.96"}));
  const auto until = std::to_string(::time(nullptr) + 1);
  // {"type":["container"],"event":["create"]}
  const std::string filters = "%7B%22type%22%3A%5B%22container%22%5D%2C%22event%22%3A%5B%22create%22%5D%7D";
  std::istringstream events(engine_->api("GET", "/events?since=" + since + "&until=" + until + "&filters=" + filters));
  int created = 0;
  for (std::string line; std::getline(events, line);) created += line.empty() ? 0 : 1;
  EXPECT_EQ(created, 3) << "the analysis twice and the version query once";
}

TEST_F(CodeE2E, AllAnalyzersWithUserRulesAndWorkFilesInContainerTempDir) {
  auto work = home / "work";
  fs::create_directories(work);
  auto rule = home / "user.yml";
  std::ofstream(rule) << "rules:\n  - id: my-own-rule\n    languages: [generic]\n    severity: INFO\n"
                         "    message: mine\n    pattern-regex: hi\n";
  ProcessSpec spec = code({src.string(), (home / "config").string(), "--offline", "-o", out.string(), "-f",
                           "results.json", "--rule", rule.string()});
  spec.env["CONTAINER_TEMP_DIR"] = work.string();
  auto r = runProcess(spec);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto file = out / "results.json";
  ASSERT_TRUE(fs::exists(file));
  std::string text = readFile(file);
  // Texts are written HTML-safe.
  EXPECT_THAT(text, HasSubstr("\\u003ca \\u0026 b\\u003e"));
  Json doc = Json::parse(text);
  ASSERT_EQ(doc.size(), 3u);
  std::map<std::string, Json> byName;
  for (const auto& item : doc) byName[item["analyzer_name"]] = item;
  ASSERT_TRUE(byName.contains("scc") && byName.contains("semgrep") && byName.contains("velka"));
  EXPECT_EQ(byName["scc"]["analyzer_version"], "scc version 3.1.0-standin");
  EXPECT_EQ(byName["velka"]["analyzer_version"], "2.4.0-standin");
  EXPECT_EQ(byName["semgrep"]["analyzer_version"], "1.50.0-standin");
  // Both sources were mounted: two files of the app and the configuration folder's files.
  EXPECT_GE(byName["scc"]["artifact"][0]["Count"].get<int>(), 2);
  const Json& configs = byName["semgrep"]["artifact"]["configs"];
  ASSERT_EQ(configs.size(), 20u);
  EXPECT_EQ(configs[0]["path"], "/rule-0--user.yml");
  EXPECT_EQ(configs[0]["id"], "my-own-rule");
  EXPECT_THAT(configs[1]["path"].get<std::string>(), ::testing::StartsWith("/rule-1--default-detect_csharp_filesystem.yml-"));
  EXPECT_EQ(configs[1]["id"], "filesystem-csharp");
  EXPECT_EQ(configs[19]["id"], "writing-files-ruby");
  // The user's rule file stays; the built-in ones written for the run are gone; result files stay.
  EXPECT_TRUE(fs::exists(rule));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  for (const auto& name : left) EXPECT_THAT(name, ::testing::MatchesRegex(R"((scc|semgrep|velka)-code-analysis-[0-9]{14}\.json)"));
}

TEST_F(CodeE2E, FailuresEndWithTheAnalysisMessageAndWriteNothing) {
  struct Case {
    const char* name;
    std::string steering;
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {"analyzer exits non-zero", "velka fail\n", {"-t", "patterns-basic"},
       "Reason: container process error: boom, status code: 3"},
      {"result is not JSON", "scc notjson\n", {"-t", "stats-basic"},
       "Reason: the report of scc is not JSON: unexpected character 'h' in a literal at line 1, column 2"},
      {"one of several fails", "semgrep fail\nscc sleep 20\n", {"-t", "all"},
       "Reason: container process error: boom, status code: 3"},
      {"time-out", "velka sleep 60\n", {"-t", "patterns-basic", "--timeout", "3s"}, "Reason: context deadline exceeded"},
      {"source path missing", "", {"-t", "stats-basic", (home / "nowhere").string()},
       "Reason: stat " + (home / "nowhere").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    steer(c.steering);
    std::vector<std::string> args = {src.string(), "--offline", "-o", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto started = std::chrono::steady_clock::now();
    auto r = runProcess(code(args));
    EXPECT_EQ(r.status, 255) << c.name << "\n" << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("Analysis failed with an error, cancelling...")) << c.name;
    EXPECT_THAT(r.err, HasSubstr("Static code analysis failed for paths: \n\n\t" + src.string())) << c.name << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.reason)) << c.name << r.err;
    EXPECT_EQ(outputs(), std::vector<fs::path>{}) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 50s) << c.name;
    EXPECT_EQ(engine_->containers(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(CodeE2E, FlagAndArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--offline", "-t", "foo"},
       "unknown AnalysisType, supported: all, stats-basic, stats-advanced, patterns-basic, patterns-advanced"},
      {{"--offline", "--rule", (home / "missing.yml").string()}, "cannot find or access path " + (home / "missing.yml").string()},
      {{"--offline", "--rule", home.string()}, "must be a file"},
      {{"--offline", "-o", (home / "missing").string()}, "cannot find or access path"},
      {{}, "required flag(s) \"app-id\" not set"},
  };
  for (const auto& c : cases) {
    auto r = runProcess(code(c.args));
    EXPECT_EQ(r.status, 255) << ::testing::PrintToString(c.args);
    EXPECT_THAT(r.out + r.err, HasSubstr(c.message)) << r.err;
  }
  auto upload = runProcess(programSpec({"analyze", "code", "upload", "a", "b", "--app-id", "42"}));
  EXPECT_EQ(upload.status, 255);
  EXPECT_THAT(upload.err, HasSubstr("accepts 1 arg(s), received 2"));
  EXPECT_EQ(server->requestsTo("analyses").size(), 0u);
}

TEST_F(CodeE2E, EngineFailuresAreExplained) {
  // No engine at all.
  ProcessSpec none = code({src.string(), "--offline", "-t", "stats-basic", "-o", out.string()});
  none.env["DOCKER_HOST"] = "unix://" + (home / "no-engine.sock").string();
  auto r = runProcess(none);
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.err, HasSubstr("Reason: Cannot connect to the Docker daemon at unix://" + (home / "no-engine.sock").string() +
                               ". Is the docker daemon running?"));

  // An image missing from engine and registry.
  ProcessSpec missing = code({src.string(), "--offline", "-t", "stats-basic", "-o", out.string()});
  missing.env["VELKA_IMAGE_REGISTRY"] = engine_->registry() + "/nobody";
  r = runProcess(missing);
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.err, HasSubstr("Reason: Error response from daemon: No such image: " + engine_->registry() +
                               "/nobody/scc:latest"));

  // An engine that refuses: its socket is out of reach for an unprivileged user.
  fs::permissions(home, fs::perms::all);
  for (const auto& p : fs::recursive_directory_iterator(home)) fs::permissions(p.path(), fs::perms::all);
  ProcessSpec refused = code({src.string(), "--offline", "-t", "stats-basic", "-o", out.string()});
  refused.argv.insert(refused.argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  r = runProcess(refused);
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("permission denied while trying to connect to the Docker daemon socket")) << r.err;
  EXPECT_THAT(r.err, HasSubstr("connect: permission denied"));
  EXPECT_EQ(outputs(), std::vector<fs::path>{});
}

TEST_F(CodeE2E, OnlineAnalysisUploadsEveryResult) {
  auto r = runProcess(code({src.string(), "--app-id", "42", "-t", "patterns-basic"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Source code analysis for the application"));
  EXPECT_THAT(r.out, HasSubstr("/applications/42"));
  auto posts = server->requestsTo("apps/42/analyses");
  ASSERT_EQ(posts.size(), 1u);
  Json analysis = Json::parse(posts[0].body)["analysis"];
  EXPECT_EQ(analysis["category"], "code");
  EXPECT_EQ(analysis["tool"], "velka_code");
  EXPECT_EQ(analysis["format"], "json");
  EXPECT_EQ(analysis["tool_version"], "2.4.0-standin");
  ASSERT_TRUE(analysis["results"].is_string());
  EXPECT_EQ(Json::parse(analysis["results"].get<std::string>())["score"]["files"], 2);
  const Json& env = analysis["execute_params"]["env"];
  EXPECT_EQ(env.size(), 10u);
  EXPECT_EQ(env["api_version"], "1.41");
  EXPECT_EQ(env["client_version"], "1.41");
  EXPECT_EQ(env["system_type"], "linux");
  EXPECT_EQ(analysis["execute_params"]["args"][0], binaryUnderTest());
}

TEST_F(CodeE2E, UnknownApplicationStopsBeforeAnyContainer) {
  auto startNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  auto since = std::to_string(::time(nullptr) - 1);
  auto r = runProcess(code({src.string(), "--app-id", "7"}));
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.err, HasSubstr("application not found"));
  EXPECT_EQ(server->requestsTo("analyses").size(), 0u);
  // The engine created no container meanwhile.
  std::istringstream events(engine_->api("GET", "/events?since=" + since + "&until=" + std::to_string(::time(nullptr) + 1) +
                                                    "&filters=%7B%22type%22%3A%5B%22container%22%5D%7D"));
  for (std::string line; std::getline(events, line);) {
    auto event = Json::parse(line, nullptr, false);
    if (event.is_object() && event.value("timeNano", std::int64_t{0}) >= startNanos) {
      EXPECT_NE(event.value("Action", ""), "create") << line;
    }
  }
}

TEST_F(CodeE2E, OfflineFileUploadedLater) {
  auto r = runProcess(code({src.string(), "--offline", "-t", "stats-basic", "-o", out.string(), "-f", "scc.json"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto up = runProcess(programSpec({"analyze", "code", "upload", (out / "scc.json").string(), "--app-id", "42"}));
  ASSERT_EQ(up.status, 0) << up.out << up.err;
  EXPECT_THAT(up.out, HasSubstr("The results are being uploaded and can be viewed here when ready:"));
  auto posts = server->requestsTo("apps/42/analyses");
  ASSERT_EQ(posts.size(), 1u);
  Json analysis = Json::parse(posts[0].body)["analysis"];
  EXPECT_EQ(analysis["tool"], "scc");
  EXPECT_EQ(analysis["format"], "scc_json");
  Json results = Json::parse(analysis["results"].get<std::string>());
  EXPECT_EQ(results["data"][0]["Count"], 2);
  Json saved = readJson(out / "scc.json");
  EXPECT_EQ(analysis["date"], saved[0]["completed_at"]);

  // A file that is not a result file.
  std::ofstream(out / "bad.json") << "[{\"artifact\": {not json}}]";
  auto bad = runProcess(programSpec({"analyze", "code", "upload", (out / "bad.json").string(), "--app-id", "42"}));
  EXPECT_EQ(bad.status, 255);
  EXPECT_THAT(bad.err, HasSubstr("unexpected character 'n' where a member name was expected at line 1, column 16"));
  EXPECT_EQ(server->requestsTo("apps/42/analyses").size(), 1u);
}

// A name given with a folder of its own, an absolute one too, is joined to the output folder.
TEST_F(CodeE2E, AnAbsoluteOutputFileNameStaysInTheOutputFolder) {
  const fs::path name = home / "elsewhere" / "scc.json";
  auto r = runProcess(code({src.string(), "--offline", "-t", "stats-basic", "-o", out.string(), "-f", name.string()}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path inside = out / name.relative_path();
  EXPECT_TRUE(fs::exists(inside)) << r.out;
  EXPECT_FALSE(fs::exists(name));
  EXPECT_THAT(r.out, HasSubstr("\t" + inside.string() + "\n"));
}

// The uploads of an online run end with the command's deadline, and with the first upload
// that fails: none keeps the command waiting, and a run they did not finish is no success.
TEST_F(CodeE2E, UploadsEndWithTheDeadlineAndTheFirstFailure) {
  server->setFault("apps/42/analyses", testing::Fault::Slow, -1, 25000);
  auto started = std::chrono::steady_clock::now();
  auto held = runProcess(code({src.string(), "--app-id", "42", "-t", "patterns-basic", "--timeout", "8s"}));
  EXPECT_EQ(held.status, 255) << held.out << held.err;
  EXPECT_THAT(held.err, HasSubstr("context deadline exceeded"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  // The application's lookup before the analysis is bound by the same deadline.
  server->clearFaults();
  server->setFault("apps/42", testing::Fault::Slow, -1, 25000);
  started = std::chrono::steady_clock::now();
  auto lookup = runProcess(code({src.string(), "--app-id", "42", "-t", "patterns-basic", "--timeout", "4s"}));
  EXPECT_EQ(lookup.status, 255) << lookup.out << lookup.err;
  EXPECT_THAT(lookup.err, HasSubstr("context deadline exceeded"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  server->clearFaults();

  // One upload refused at once, the others held: the refusal ends the run.
  server->setFault("apps/42/analyses", testing::Fault::ServerError, 1);
  started = std::chrono::steady_clock::now();
  auto refused = runProcess(code({src.string(), "--app-id", "42", "-t", "all"}));
  EXPECT_EQ(refused.status, 255) << refused.out << refused.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_THAT(refused.out, ::testing::Not(HasSubstr("is finished!")));
  server->clearFaults();
}

// An interrupt mid-run leaves neither a container nor the built-in rule files written for it.
TEST_F(CodeE2E, InterruptLeavesNoRuleFiles) {
  steer("semgrep sleep 120\n");
  ProcessSpec spec = code({src.string(), "--offline", "-t", "patterns-advanced", "-o", out.string()});
  const fs::path tmp = spec.env.at("TMPDIR");
  auto ruleFiles = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().starts_with("default-")) found.push_back(e.path().filename().string());
    return found;
  };
  int pid = startProcess(spec);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(waitForAContainer()) << "the analyzer's container never ran";
  EXPECT_EQ(ruleFiles().size(), 19u);
  int status = 0;
  ASSERT_TRUE(interruptAndWait(pid, status)) << "the program did not end after the interrupt";
  EXPECT_EQ(ruleFiles(), std::vector<std::string>{});
  for (const auto& id : engine_->containers()) engine_->api("DELETE", "/containers/" + id + "?force=1");
}

TEST_F(CodeE2E, InterruptLeavesNoContainerRunning) {
  steer("velka sleep 120\n");
  ProcessSpec spec = code({src.string(), "--offline", "-t", "patterns-basic", "-o", out.string()});
  std::vector<std::string> envText;
  {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    }
    for (const auto& name : spec.unset) env.erase(name);
    for (const auto& [k, v] : spec.env) env[k] = v;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  }
  std::vector<char*> argv, envp;
  for (auto& a : spec.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(spec.cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Wait (bounded) until the analyzer's container runs.
  EXPECT_TRUE(waitForAContainer()) << "the analyzer's container never ran";
  int status = 0;
  ASSERT_TRUE(interruptAndWait(pid, status)) << "the program did not end after the interrupt";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(engine_->containers(false), std::vector<std::string>{}) << "a container still runs";
  EXPECT_EQ(outputs(), std::vector<fs::path>{});
  // A container whose creation was still on its way when the signal came can stay behind
  // (stopped); the suite's check of leftovers is about the other runs.
  for (const auto& id : engine_->containers()) engine_->api("DELETE", "/containers/" + id + "?force=1");
}

// A development build never reports; the release build sends the analyzer's own failure report
// (its message and stack) to the crash-report address, and the run still fails as usual.
TEST_F(CodeE2E, ReleaseBuildReportsACrashingAnalyzer) {
  testing::NetCollector collector;
  steer("velka report\n");
  ProcessSpec spec = code({src.string(), "--offline", "-t", "patterns-basic", "-o", out.string()});
  spec.argv[0] = VELKA_RELEASE_BINARY;
  spec.env["VELKA_CRASH_REPORT_URL"] = collector.baseUrl() + "/entries";
  spec.env["VELKA_ANALYTICS_URL"] = collector.baseUrl() + "/collect";
  auto r = runProcess(spec);
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Static code analysis failed for paths:"));
  ASSERT_TRUE(collector.waitForReports(2, 20s)) << "the analyzer's and the failed command's reports did not both arrive\n" << r.err;
  // The failed command is reported as well; the analyzer's report is the one tagged for it.
  std::string analyzerReport;
  for (const auto& report : collector.reports()) {
    if (report.body.find("Velka Analyzer Failed") != std::string::npos) analyzerReport = report.body;
  }
  ASSERT_FALSE(analyzerReport.empty()) << ::testing::PrintToString(collector.reports().size());
  EXPECT_FALSE(Json::parse(analyzerReport, nullptr, false).is_discarded()) << analyzerReport;
  EXPECT_THAT(analyzerReport, HasSubstr("Velka Analyzer Failed, reason: cannot parse module"));
  EXPECT_THAT(analyzerReport, HasSubstr("code-analysis"));
  EXPECT_THAT(analyzerReport, HasSubstr("parser.py"));
  EXPECT_EQ(outputs(), std::vector<fs::path>{});
}

}  // namespace
}  // namespace velka::e2e
