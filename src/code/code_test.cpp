#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/io.h"
#include "code/analyzer.h"
#include "code/analyzers.h"
#include "code/rules.h"
#include "docker/docker.h"
#include "telemetry/reporting.h"
#include "telemetry/sender.h"

namespace velka::code {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/velka-code-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

TEST(SourceMounts, CleanedPathsUnderSrcReadOnly) {
  EXPECT_EQ(dockerSourcePathsFromLocal({"/home/u/app", "C:\\Work\\my app", "/a/it's \"q\"/x:y"}),
            (std::vector<std::string>{"/home/u/app:/src/home/u/app:ro", "C:\\Work\\my app:/src/C/Work/myapp:ro",
                                      "/a/it's \"q\"/x:y:/src/a/itsq/xy:ro"}));
  // Paths that differ only in removed characters meet in the container.
  auto both = dockerSourcePathsFromLocal({"/w/a b", "/w/ab"});
  EXPECT_EQ(both[0].substr(both[0].find(":/src")), both[1].substr(both[1].find(":/src")));
}

TEST(ResultFiles, NamedAfterTheAnalyzerAndTheTime) {
  TempDir dir;
  auto inDir = newAnalysisResultFile(dir.path().string(), "cloc");
  ASSERT_TRUE(inDir) << inDir.error().text();
  EXPECT_THAT(fs::path(*inDir).filename().string(), ::testing::MatchesRegex(R"(cloc-code-analysis-[0-9]{14}\.json)"));
  EXPECT_EQ(fs::file_size(*inDir), 0u);
  // Truncated when it exists.
  std::ofstream(*inDir) << "old";
  auto again = newAnalysisResultFile(dir.path().string(), "cloc");
  ASSERT_TRUE(again);
  if (*again == *inDir) {
    EXPECT_EQ(fs::file_size(*inDir), 0u);
  }

  ::setenv("TMPDIR", dir.path().c_str(), 1);
  auto temp = newAnalysisResultFile("", "scc");
  auto temp2 = newAnalysisResultFile("", "scc");
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(temp && temp2);
  EXPECT_NE(*temp, *temp2);
  EXPECT_EQ(fs::path(*temp).parent_path(), dir.path());
  EXPECT_THAT(fs::path(*temp).filename().string(), ::testing::MatchesRegex(R"(scc-code-analysis-[0-9]{14}\.json[0-9]+)"));

  auto missing = newAnalysisResultFile((dir.path() / "nope").string(), "cloc");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("no such file or directory"));
}

TEST(BuiltinRules, NineteenFilesInNameOrderWithTheirIds) {
  const std::pair<const char*, const char*> expected[] = {
      {"detect_csharp_filesystem.yml", "filesystem-csharp"},  {"detect_csharp_subprocess.yml", "subprocess-csharp"},
      {"detect_ips.yml", "ip-address"},                       {"detect_java_filesystem.yml", "filesystem-java"},
      {"detect_java_reading_files.yml", "reading-files-java"}, {"detect_java_subprocess.yml", "subprocess-java"},
      {"detect_java_writing_files.yml", "writing-files-java"}, {"detect_javascript_filesytem.yml", "filesystem-javascript"},
      {"detect_javascript_subprocess.yml", "subprocess-javascript"}, {"detect_listeners.yml", "listener"},
      {"detect_private_ips.yml", "private-ip-address"},       {"detect_python_filesystem.yml", "filesystem-python"},
      {"detect_python_reading_files.yml", "reading-files-python"}, {"detect_python_subprocess.yml", "subprocess-python"},
      {"detect_python_writing_files.yml", "writing-files-python"}, {"detect_ruby_filesystem.yml", "filesystem-ruby"},
      {"detect_ruby_reading_files.yml", "reading-files-ruby"}, {"detect_ruby_subprocess.yml", "subprocess-ruby"},
      {"detect_ruby_writing_files.yml", "writing-files-ruby"},
  };
  const auto& rules = builtinRules();
  ASSERT_EQ(rules.size(), std::size(expected));
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i].name, expected[i].first);
    EXPECT_THAT(std::string(rules[i].content), HasSubstr(std::string("- id: ") + expected[i].second + "\n"));
    EXPECT_THAT(std::string(rules[i].content), HasSubstr("severity: INFO"));
  }
}

TEST(RuleData, UserFilesFirstThenTheBuiltInOnes) {
  TempDir dir;
  AnalyzeRequest request;
  request.outputDir = dir.path().string();
  request.semgrepRuleFiles = {"/home/u/rules.yml"};
  request.addDefaultRules = true;
  auto data = getRuleData(request);
  ASSERT_TRUE(data) << data.error().text();
  ASSERT_EQ(data->args.size(), 40u);
  EXPECT_EQ(data->args[0], "--config");
  EXPECT_EQ(data->args[1], "/rule-0--rules.yml");
  EXPECT_EQ(data->sources[0], "/home/u/rules.yml:/rule-0--rules.yml:ro");
  EXPECT_THAT(data->args[3], ::testing::MatchesRegex(R"(/rule-1--default-detect_csharp_filesystem\.yml-[0-9]{14})"));
  ASSERT_EQ(data->written.size(), 19u);
  EXPECT_EQ(dir.names().size(), 19u);
  std::ifstream first(data->written[0]);
  std::string line;
  std::getline(first, line);
  EXPECT_EQ(line, "rules:");

  request.addDefaultRules = false;
  request.semgrepRuleFiles.clear();
  auto none = getRuleData(request);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->args.empty());
  EXPECT_TRUE(none->written.empty());

  // A folder that cannot be written: nothing is left behind.
  request.addDefaultRules = true;
  request.outputDir = (dir.path() / "missing").string();
  EXPECT_FALSE(getRuleData(request));
}

TEST(ResultsDocument, OrderIndentEscapesAndRoundTrip) {
  AnalyzeResult r;
  r.analyzerName = "velka";
  r.analyzerVersion = "2.4.0";
  r.analyzerArgs = {"/usr/bin/velka", "analyze", "code"};
  r.startedAt = Clock::time_point(std::chrono::seconds(1700000000)) + 120ms;
  r.completedAt = Clock::time_point(std::chrono::seconds(1700000005));
  TempDir dir;
  const std::string report = R"({"z":1,"a":{"text":"<a & b>"},"n":[1.5,true,null]})";
  std::ofstream(dir.path() / "report.json") << report;
  auto artifact = checkReport((dir.path() / "report.json").string());
  ASSERT_TRUE(artifact) << artifact.error().text();
  r.artifact = *artifact;
  auto made = resultsDocument({r});
  ASSERT_TRUE(made) << made.error().text();
  const std::string& doc = *made;
  EXPECT_THAT(doc, ::testing::StartsWith("[\n  {\n    \"analyzer_name\": \"velka\",\n    \"analyzer_version\": \"2.4.0\",\n"
                                         "    \"analyzer_args\": [\n      \"/usr/bin/velka\","));
  EXPECT_THAT(doc, HasSubstr("\\u003ca \\u0026 b\\u003e"));
  EXPECT_EQ(doc.find('<'), std::string::npos);
  EXPECT_LT(doc.find("\"started_at\""), doc.find("\"completed_at\""));
  EXPECT_LT(doc.find("\"completed_at\""), doc.find("\"artifact\""));
  // The artifact nested as JSON, indented at its place.
  EXPECT_THAT(doc, HasSubstr("    \"artifact\": {\n      \"z\": 1,\n      \"a\": {\n        \"text\""));
  EXPECT_THAT(doc, ::testing::EndsWith("\n    }\n  }\n]\n"));

  auto path = (dir.path() / "sub" / "out.json").string();
  ASSERT_TRUE(exportResults({r, r}, path));
  auto back = loadResults(path);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].analyzerName, "velka");
  EXPECT_EQ((*back)[0].analyzerArgs, r.analyzerArgs);
  EXPECT_EQ((*back)[0].startedAt, r.startedAt);
  EXPECT_EQ((*back)[0].completedAt, r.completedAt);
  // Read back in place: the artifact's bytes in the result file are the same value.
  auto in = openArtifact((*back)[1].artifact);
  ASSERT_TRUE(in);
  std::string bytes(1 << 16, '\0');
  bytes.resize(static_cast<std::size_t>((*in)->read(bytes.data(), bytes.size())));
  EXPECT_EQ(nlohmann::json::parse(bytes), nlohmann::json::parse(report));
  // Written again from there, the document is the same.
  auto rewritten = resultsDocument(*back);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten, *resultsDocument({r, r}));

  struct Bad {
    const char* text;
    const char* error;
  } bads[] = {
      {"{not json", "json: cannot unmarshal object into Go value of type analyzers.AnalyzeResults"},
      {"[{\"artifact\": {not json}}]", "unexpected character 'n' where a member name was expected at line 1, column 16"},
      {"[{\"artifact\": 1}", "unexpected end of the text at line 1, column 17"},
      {"{\"a\":1}", "json: cannot unmarshal object into Go value of type analyzers.AnalyzeResults"},
      {"[{\"started_at\":\"yesterday\"}]", "parsing time \"yesterday\" as RFC 3339 failed"},
      {"[{\"analyzer_name\":5}]",
       "json: cannot unmarshal number into Go struct field AnalyzeResult.analyzer_name of type string"},
      // outside what the clock's 64-bit count of nanoseconds holds
      {"[{\"started_at\":\"1025-10-10T13:00:00Z\"}]", "out of range"},
      {"[{\"completed_at\":\"9999-12-31T23:59:59Z\"}]", "out of range"},
  };
  for (const auto& bad : bads) {
    std::ofstream(path) << bad.text;
    auto loaded = loadResults(path);
    ASSERT_FALSE(loaded) << bad.text;
    EXPECT_THAT(loaded.error().text(), HasSubstr(bad.error)) << bad.text;
  }
  EXPECT_FALSE(loadResults((dir.path() / "none.json").string()));
}

TEST(FormatTime, NanosecondsWithoutTrailingZerosAndTheLocalZone) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Clock::time_point t(std::chrono::seconds(1700000000));
  EXPECT_EQ(formatTime(t), "2023-11-14T22:13:20Z");
  EXPECT_EQ(formatTime(t + 120ms), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(formatTime(t + std::chrono::nanoseconds(1)), "2023-11-14T22:13:20.000000001Z");
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(formatTime(t), "2023-11-14T17:13:20-05:00");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(ProgramArgs, PasswordsAndTheirValuesAreDropped) {
  EXPECT_EQ(withoutPasswords({"velka", "--velka-password", "s1", "analyze", "--vsphere-password=s2", "code",
                              "--vsphere-password", "s3", "--velka-url", "u"}),
            (std::vector<std::string>{"velka", "analyze", "code", "--velka-url", "u"}));
  EXPECT_EQ(withoutPasswords({"velka", "--velka-password"}), std::vector<std::string>{"velka"});
  auto own = programArgs();
  ASSERT_FALSE(own.empty());
  EXPECT_THAT(own[0], HasSubstr("code_test"));
}

/// An analyzer whose behaviour a test chooses: `run` gives the report's text, written to a
/// result file as a tool writes it.
class FakeAnalyzer : public Analyzer {
 public:
  FakeAnalyzer(std::string name, std::function<Result<std::string>(const Context&)> run)
      : name_(std::move(name)), run_(std::move(run)) {}
  Result<std::string> analyze(const Context& ctx, const AnalyzeRequest&) override {
    auto text = run_(ctx);
    if (!text) return text;
    auto file = newAnalysisResultFile("", name_);
    if (!file) return file;
    std::ofstream(*file) << *text;
    return file;
  }
  AnalyzerName getName(const Context&) override { return name_; }
  std::string getVersion(const Context&) override { return "9.9"; }

 private:
  std::string name_;
  std::function<Result<std::string>(const Context&)> run_;
};

void registerFakes() {
  static bool done = [] {
    registerAnalyzer("fake-ok", std::make_shared<FakeAnalyzer>("fake-ok", [](const Context&) -> Result<std::string> {
                       return std::string(R"({"ok":true})");
                     }));
    registerAnalyzer("fake-fail", std::make_shared<FakeAnalyzer>("fake-fail", [](const Context&) -> Result<std::string> {
                       std::this_thread::sleep_for(100ms);
                       return fail("fake failure");
                     }));
    registerAnalyzer("fake-notjson", std::make_shared<FakeAnalyzer>("fake-notjson", [](const Context&) -> Result<std::string> {
                       return std::string("not json");
                     }));
    registerAnalyzer("fake-slow", std::make_shared<FakeAnalyzer>("fake-slow", [](const Context& ctx) -> Result<std::string> {
                       if (!ctx.sleepFor(30s)) return fail(ctx.err());
                       return std::string("{}");
                     }));
    return true;
  }();
  (void)done;
}

TEST(Analyze, UnknownNameFailsBeforeAnythingRuns) {
  registerFakes();
  auto outcome = analyze(Context(), {"fake-ok", "nope"}, AnalyzeRequest{});
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->is(kUnknownAnalyzer));
  EXPECT_EQ(outcome.error->text(), "unknown Analyzer name nope");
  EXPECT_TRUE(outcome.results.empty());
}

TEST(Analyze, FirstFailureCancelsTheOthersAndKeepsFinishedResults) {
  registerFakes();
  auto start = std::chrono::steady_clock::now();
  auto outcome = analyze(Context(), {"fake-slow", "fake-ok", "fake-fail"}, AnalyzeRequest{});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), "fake failure");
  ASSERT_EQ(outcome.results.size(), 1u);
  EXPECT_EQ(outcome.results[0].analyzerName, "fake-ok");
  EXPECT_EQ(outcome.results[0].analyzerVersion, "9.9");
  std::ifstream report(outcome.results[0].artifact.path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(report), {}), R"({"ok":true})");
  EXPECT_LE(outcome.results[0].startedAt, outcome.results[0].completedAt);

  auto bad = analyze(Context(), {"fake-notjson"}, AnalyzeRequest{});
  ASSERT_TRUE(bad.error);
  // Named after its analyzer, with the place in plain words.
  EXPECT_EQ(bad.error->text(),
            "the report of fake-notjson is not JSON: unexpected character 'o' in a literal at line 1, column 2");

  Context timed = Context().withTimeout(200ms);
  auto late = analyze(timed, {"fake-slow"}, AnalyzeRequest{});
  ASSERT_TRUE(late.error);
  EXPECT_EQ(late.error->text(), "context deadline exceeded");
}

TEST(AnalyzeDeath, RegisteringANameTwiceStopsTheProgram) {
  EXPECT_DEATH(registerAnalyzer("cloc", std::make_shared<FakeAnalyzer>("cloc", nullptr)), "analyzer cloc already registered");
}

class RecordingService : public telemetry::reporting::Service {
 public:
  Status configure(const telemetry::reporting::Config&) override { return {}; }
  Status submit(const telemetry::reporting::Report& report, std::stop_token) override {
    reports.push_back(report);
    return {};
  }
  std::vector<telemetry::reporting::Report> reports;
};

class MemoryStore : public telemetry::reporting::QueueStore {
 public:
  Result<std::optional<std::string>> load() override { return text; }
  Status save(const std::string& json) override {
    text = json;
    return {};
  }
  std::optional<std::string> text;
};

TEST(FailureReport, SentWithMessageStackAndMetadata) {
  ::setenv("DOCKER_HOST", "unix:///nonexistent/velka-code-test.sock", 1);
  docker::resetClient();
  auto service = std::make_shared<RecordingService>();
  telemetry::reporting::setDefaults(std::make_shared<MemoryStore>(), service);
  ASSERT_TRUE(telemetry::reporting::init(telemetry::reporting::Config{}));

  std::vector<std::string> cmd = {"--json", "/src", "--output", "/result.json"};
  auto sent = submitFailureReport(
      R"({"message":"cannot parse","className":"E","stackTrace":[{"lineNumber":"12","className":"P","columnNumber":"3","fileName":"p.py","methodName":"parse"},{"lineNumber":"x","className":"M","columnNumber":"1","fileName":"m.py","methodName":"run"}]})"
      "\n",
      cmd);
  ASSERT_TRUE(sent) << sent.error().text();
  // Reports go out through the process's background sender.
  auto delivered = [] { return telemetry::sender().finish(std::chrono::steady_clock::now() + std::chrono::seconds(10)); };
  ASSERT_TRUE(delivered());
  ASSERT_EQ(service->reports.size(), 1u);
  const auto& report = service->reports[0];
  EXPECT_EQ(report.message, "Velka Analyzer Failed, reason: cannot parse");
  EXPECT_EQ(report.args, cmd);
  EXPECT_EQ(report.tags, std::vector<std::string>{"code-analysis"});
  ASSERT_TRUE(report.stackTrace);
  ASSERT_EQ(report.stackTrace->size(), 2u);
  EXPECT_EQ((*report.stackTrace)[0].lineNumber, 12);
  EXPECT_EQ((*report.stackTrace)[0].className, "P");
  EXPECT_EQ((*report.stackTrace)[0].fileName, "p.py");
  EXPECT_EQ((*report.stackTrace)[0].methodName, "parse");
  EXPECT_EQ((*report.stackTrace)[1].lineNumber, 0);
  EXPECT_EQ(report.metadata.size(), 10u);
  EXPECT_EQ(report.metadata.at("server_version"), "unknown");

  ASSERT_TRUE(submitFailureReport(R"({"message":""})", cmd));
  ASSERT_TRUE(delivered());
  EXPECT_EQ(service->reports.back().message, "Velka Analyzer Failed, reason: unknown");

  auto empty = submitFailureReport("", cmd);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "no error message");
  EXPECT_FALSE(submitFailureReport("boom", cmd));
  EXPECT_EQ(service->reports.size(), 2u);
  telemetry::reporting::setDefaults(nullptr, nullptr);
  docker::resetClient();
}

TEST(AnalyzerImages, PrefixFromTheEnvironment) {
  ::setenv("VELKA_IMAGE_REGISTRY", "127.0.0.1:5000/acct/", 1);
  EXPECT_EQ(analyzerImage("code-analyzer").path(), "127.0.0.1:5000/acct/code-analyzer:latest");
  ::unsetenv("VELKA_IMAGE_REGISTRY");
}

}  // namespace
}  // namespace velka::code
