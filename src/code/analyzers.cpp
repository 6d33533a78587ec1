#include "code/analyzers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "base/fs.h"
#include "base/io.h"
#include "base/log.h"
#include "base/runtime.h"
#include "cache/cache.h"
#include "code/rules.h"
#include "meta/meta.h"
#include "net/settings.h"
#include "telemetry/reporting.h"

namespace velka::code {

namespace {

/// The local time as YYYYMMDDhhmmss.
std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return buf;
}

std::string tempDir() { return fs::tempDir(); }

/// Creates (or truncates) `name` in `dir`, or a new file named `name` and random digits in the
/// temporary folder; mode 0666 less the process's mask. Its path.
Result<std::string> createWorkFile(const std::string& dir, const std::string& name) {
  if (!dir.empty()) {
    std::string path = (std::filesystem::path(dir) / name).string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(fs::pathError("open", path, errno));
    ::close(fd);
    return path;
  }
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex mu;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::uint64_t n;
    {
      std::lock_guard lock(mu);
      n = random() % 1000000000ULL;
    }
    std::string path = (std::filesystem::path(tempDir()) / (name + std::to_string(n))).string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return fail(fs::pathError("open", path, errno));
  }
  return fail(Error("open " + tempDir() + "/" + name + "*: file exists"));
}

// Built-in rule files written for runs still going. A signal that ends the program mid-run
// removes them too (the shutdown handler runs the finalizer), as it kills the run's container.
std::mutex gRuleFilesMu;
std::set<std::string> gRuleFiles;  // guarded by gRuleFilesMu

void keepRuleFile(const std::string& path) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    runtime::addFinalizer([] {
      std::lock_guard lock(gRuleFilesMu);
      for (const auto& f : gRuleFiles) ::unlink(f.c_str());
      gRuleFiles.clear();
    });
  });
  std::lock_guard lock(gRuleFilesMu);
  gRuleFiles.insert(path);
}

void removeRuleFiles(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    {
      std::lock_guard lock(gRuleFilesMu);
      gRuleFiles.erase(f);
    }
    std::error_code ec;
    if (!std::filesystem::remove(f, ec) || ec) {
      log::global().with("path", f).errorf("Failed to remove temporary semgrep rule file {}", f);
    }
  }
}

/// The steps every analyzer shares: pull (its result ignored: a copy the engine already holds
/// serves), result file, mounts, run; the result file's path.
Result<std::string> runAnalyzer(const Context& ctx, const AnalyzeRequest& request, const AnalyzerName& name,
                                const docker::Image& image, const std::vector<std::string>& cmd,
                                const std::vector<std::string>& extraSources, io::Output* errSink = nullptr) {
  (void)docker::pull(ctx, image);
  auto resultFile = newAnalysisResultFile(request.outputDir, name);
  if (!resultFile) return fail(resultFile.error());
  docker::ExecuteOptions options;
  options.source = dockerSourcePathsFromLocal(request.sourcePaths);
  options.source.insert(options.source.end(), extraSources.begin(), extraSources.end());
  options.source.push_back(*resultFile + ":/result.json");
  options.logErrOutput = errSink;
  if (auto ran = docker::execute(ctx, image, cmd, options); !ran) return fail(ran.error());
  return *resultFile;
}

class SimpleAnalyzer : public Analyzer {
 public:
  SimpleAnalyzer(AnalyzerName name, std::string repository, std::vector<std::string> cmd,
                 std::vector<std::string> versionCmd)
      : name_(std::move(name)), repository_(std::move(repository)), cmd_(std::move(cmd)),
        versionCmd_(std::move(versionCmd)) {}

  Result<std::string> analyze(const Context& ctx, const AnalyzeRequest& request) override {
    return runAnalyzer(ctx, request, name_, analyzerImage(repository_), cmd_, {});
  }
  AnalyzerName getName(const Context&) override { return name_; }
  std::string getVersion(const Context& ctx) override {
    auto image = analyzerImage(repository_);
    (void)docker::pull(ctx, image);
    return getVersionFromDockerCmd(ctx, image, versionCmd_);
  }

 protected:
  AnalyzerName name_;
  std::string repository_;
  std::vector<std::string> cmd_, versionCmd_;
};

class SemgrepAnalyzer : public SimpleAnalyzer {
 public:
  SemgrepAnalyzer()
      : SimpleAnalyzer("semgrep", std::string(kSemgrepRepository),
                       {"semgrep", "--json", "--metrics", "off", "--max-target-bytes", "100000000", "--timeout", "15",
                        "--exclude='*.md'", "--exclude='*.log'", "--exclude='*.svg'", "--use-git-ignore", "--verbose",
                        "--output", "/result.json", "/src"},
                       {"semgrep", "--version"}) {}

  Result<std::string> analyze(const Context& ctx, const AnalyzeRequest& request) override {
    auto rules = getRuleData(request);
    if (!rules) return fail(rules.error());
    struct Cleanup {
      const std::vector<std::string>& files;
      ~Cleanup() { removeRuleFiles(files); }
    } cleanup{rules->written};
    std::vector<std::string> cmd = cmd_;
    cmd.insert(cmd.end(), rules->args.begin(), rules->args.end());
    return runAnalyzer(ctx, request, name_, analyzerImage(repository_), cmd, rules->sources);
  }
};

class VelkaAnalyzer : public SimpleAnalyzer {
 public:
  VelkaAnalyzer()
      : SimpleAnalyzer("velka", std::string(kVelkaRepository), {"--json", "/src", "--output", "/result.json"}, {"--version"}) {}

  Result<std::string> analyze(const Context& ctx, const AnalyzeRequest& request) override {
    // Each write is one line of standard error; the report is the lines joined again.
    struct Lines : io::Output {
      std::mutex mu;
      std::string text;
      bool write(std::string_view line) override {
        std::lock_guard lock(mu);
        text.append(line).push_back('\n');
        return true;
      }
    } err;
    auto report = runAnalyzer(ctx, request, name_, analyzerImage(repository_), cmd_, {}, &err);
    if (!report) {
      if (auto sent = submitFailureReport(err.text, cmd_); !sent) {
        log::withErr(sent.error()).debug("Failed to extract report from analysis output");
      }
    }
    return report;
  }
};

}  // namespace

std::vector<std::pair<AnalyzerName, std::shared_ptr<Analyzer>>> builtinAnalyzers() {
  return {
      {"cloc", std::make_shared<SimpleAnalyzer>("cloc", std::string(kClocRepository), std::vector<std::string>{"/src", "--json", "-out", "/result.json"},
                                                std::vector<std::string>{"--version"})},
      {"scc", std::make_shared<SimpleAnalyzer>(
                  "scc", std::string(kSccRepository),
                  std::vector<std::string>{"/src", "--include-symlinks", "--exclude-dir", ".git", "-f", "json", "-o",
                                           "/result.json"},
                  std::vector<std::string>{"--version"})},
      {"semgrep", std::make_shared<SemgrepAnalyzer>()},
      {"velka", std::make_shared<VelkaAnalyzer>()},
  };
}

docker::Image analyzerImage(std::string_view repository) {
  std::string prefix = net::imageRegistry();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return docker::Image{prefix.empty() ? std::string(repository) : prefix + "/" + std::string(repository), "latest"};
}

std::vector<docker::Image> analyzerImages() {
  std::vector<docker::Image> images;
  for (auto repository : {kClocRepository, kSccRepository, kSemgrepRepository, kVelkaRepository})
    images.push_back(analyzerImage(repository));
  return images;
}

std::vector<std::string> dockerSourcePathsFromLocal(const std::vector<std::string>& paths) {
  std::vector<std::string> mounts;
  for (const auto& path : paths) {
    std::string cleaned;
    for (char c : path) {
      if (c == ':' || c == '"' || c == '\'' || c == ' ') continue;
      cleaned.push_back(c == '\\' ? '/' : c);
    }
    // "/src" and the cleaned path joined by one slash, whether or not the path starts with one.
    while (cleaned.starts_with('/')) cleaned.erase(0, 1);
    mounts.push_back(path + ":/src/" + cleaned + ":ro");
  }
  return mounts;
}

Result<std::string> newAnalysisResultFile(const std::string& dir, const AnalyzerName& name) {
  return createWorkFile(dir, name + "-code-analysis-" + stamp() + ".json");
}

namespace {

// Versions printed by analyzer images, by image ID and command. An ID names the image's
// content, so what its version command prints cannot change; asking once per image saves a
// whole container run (about as long as a small analysis) on every later run.
constexpr std::string_view kVersionBucket = "analyzer-versions";
constexpr auto kVersionTtl = std::chrono::hours(24 * 90);

// The store is opened for the lookup only when nothing else in the process holds it, and let
// go again, so a long analysis does not keep other runs of the program out of it.
template <typename Use>
void withStore(Use use) {
  auto& store = cache::current();
  const bool wasOpen = store.isOpen();
  use(store.bucket(std::string(kVersionBucket)));
  if (!wasOpen) (void)store.close();
}

}  // namespace

std::string getVersionFromDockerCmd(const Context& ctx, const docker::Image& image, const std::vector<std::string>& cmd) {
  auto sha = docker::imageSha(ctx, image);
  std::string key;
  if (sha && !sha->empty()) {
    key = *sha;
    for (const auto& arg : cmd) key += " " + arg;
    std::string known;
    withStore([&](const cache::Bucket& bucket) {
      nlohmann::json value;
      if (bucket.get(key, value) && value.is_string()) known = value.get<std::string>();
    });
    if (!known.empty()) return known;
  }
  io::StringOutput out;
  docker::ExecuteOptions options;
  options.logStdOutput = &out;
  auto ran = docker::execute(ctx, image, cmd, options);
  if (!out.str().empty()) {
    // Only a clean run is remembered: a failed or cut-short one may have printed half a version.
    if (ran && !key.empty()) {
      withStore([&](const cache::Bucket& bucket) {
        if (auto put = bucket.put(key, out.str(), kVersionTtl); !put) {
          log::withErr(put.error()).debug("Could not remember the analyzer's version");
        }
      });
    }
    return out.str();
  }
  if (sha && !sha->empty()) return *sha;
  return "unknown";
}

Result<RuleData> getRuleData(const AnalyzeRequest& request) {
  RuleData data;
  std::vector<std::string> files = request.semgrepRuleFiles;
  if (request.addDefaultRules) {
    const std::string when = stamp();
    for (const auto& rule : builtinRules()) {
      auto path = createWorkFile(request.outputDir, "default-" + std::string(rule.name) + "-" + when);
      Status written = path ? Status() : Status(fail(path.error()));
      if (path) {
        keepRuleFile(*path);
        data.written.push_back(*path);
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out.write(rule.content.data(), static_cast<std::streamsize>(rule.content.size()));
        out.close();
        if (!out) written = fail(fs::pathError("write", *path, EIO));
      }
      if (!written) {
        removeRuleFiles(data.written);
        return fail(written.error());
      }
      files.push_back(*path);
    }
  }
  for (std::size_t j = 0; j < files.size(); ++j) {
    std::string inside = "/rule-" + std::to_string(j) + "--" + std::filesystem::path(files[j]).filename().string();
    data.args.push_back("--config");
    data.args.push_back(inside);
    data.sources.push_back(files[j] + ":" + inside + ":ro");
  }
  return data;
}

Status submitFailureReport(const std::string& stderrText, const std::vector<std::string>& cmd) {
  std::string text = stderrText;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return fail("no error message");
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()));
  }
  if (!doc.is_object()) return fail("json: cannot unmarshal " + std::string(doc.type_name()) + " into Go value of type velka.errorReport");
  auto str = [](const nlohmann::json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  };
  telemetry::reporting::Report report;
  report.metadata = meta::getMeta();
  std::string message = str(doc, "message");
  report.message = "Velka Analyzer Failed, reason: " + (message.empty() ? std::string("unknown") : message);
  report.args = cmd;
  report.tags = {"code-analysis"};
  telemetry::reporting::StackTrace trace;
  if (doc.contains("stackTrace") && doc["stackTrace"].is_array()) {
    for (const auto& frame : doc["stackTrace"]) {
      if (!frame.is_object()) continue;
      telemetry::reporting::StackTraceElement e;
      std::string line = str(frame, "lineNumber");
      char* end = nullptr;
      long long n = line.empty() ? 0 : std::strtoll(line.c_str(), &end, 10);
      e.lineNumber = (end != nullptr && *end == '\0') ? n : 0;
      e.className = str(frame, "className");
      e.fileName = str(frame, "fileName");
      e.methodName = str(frame, "methodName");
      trace.push_back(std::move(e));
    }
  }
  report.stackTrace = std::move(trace);
  if (auto sent = telemetry::reporting::submit(report); !sent) {
    log::withErr(sent.error()).warn("Failed to submit report for failed analysis");
  }
  return {};
}

}  // namespace velka::code
