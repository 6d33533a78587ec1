#include "cmd/analyze/code/code.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "api/client.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/context.h"
#include "base/fs.h"
#include "cmd/analyze/code/upload/upload.h"
#include "code/analyzer.h"
#include "message/kinds.h"

namespace velka::cmd {

namespace {

std::string tabbedPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += (out.empty() ? "\t" : "\n\t") + p;
  return out;
}

Error analyzeError(const std::vector<std::string>& paths, const Error& cause) {
  Error e(std::string(message::kinds::kAnalyze), cause.text());
  e.set(std::string(message::fields::kPaths), paths);
  e.set(std::string(message::fields::kReason), cause.text());
  e.withCause(cause);
  return e;
}

/// The local time as YYYYMMDD-hhmmss.
std::string fileStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

class CodeCmd : public cli::SyncerCmder<cli::LifecycleCmder> {
 public:
  using SyncerCmder::SyncerCmder;

  std::uint64_t appID = 0;
  bool offline = false;
  AnalysisType type = analysisTypes().front();
  std::shared_ptr<cli::Dir> outputDir = std::make_shared<cli::Dir>(".");
  std::string outputFilename;
  std::vector<std::string> ruleFiles;
  bool ignoreDefaultRules = false;
  std::chrono::nanoseconds timeout = std::chrono::minutes(15);

  Status before(cli::Command& cmd, const cli::Args&) override {
    if (!offline) {
      if (auto marked = cmd->markFlagRequired("app-id"); !marked) return marked;
    }
    if (auto ok = outputDir->validate(); !ok) return ok;
    if (ignoreDefaultRules && ruleFiles.empty()) {
      console::spinners::stop();
      syncer_.newStep("warning")->status(
          "Flag --ignore-default-rules specified but no custom rules provided. Using default rules instead.");
      console::spinners::start();
      ignoreDefaultRules = false;
    }
    return {};
  }
  Status after(cli::Command&, const cli::Args&) override { return {}; }

  Status run(cli::Command&, const cli::Args& args) override {
    struct SpinnerGuard {
      ~SpinnerGuard() { console::spinners::stop(); }
    } guard;
    Context ctx;
    if (timeout.count() > 0) {
      ctx = ctx.withTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    }
    std::vector<std::string> paths = args;
    std::error_code ec;
    // The current folder may have been removed under the shell that runs us.
    if (paths.empty()) {
      auto cwd = std::filesystem::current_path(ec);
      if (ec) return fail(fs::pathError("getwd", ".", ec.value()));
      paths.push_back(cwd.string());
    }

    code::AnalyzeRequest request;
    request.offline = offline;
    request.sourcePaths = paths;
    request.addDefaultRules = !ignoreDefaultRules;
    request.semgrepRuleFiles = ruleFiles;
    if (const char* dir = std::getenv("CONTAINER_TEMP_DIR"); dir != nullptr) {
      auto absolute = std::filesystem::absolute(*dir == '\0' ? "." : dir, ec);
      if (ec) return fail(fs::pathError("abs", dir, ec.value()));
      request.outputDir = absolute.lexically_normal().string();
      while (request.outputDir.size() > 1 && request.outputDir.ends_with('/')) request.outputDir.pop_back();
    }
    return offline ? runOffline(ctx, request) : runOnline(ctx, request);
  }

 private:
  Status runOnline(const Context& ctx, const code::AnalyzeRequest& request) {
    auto step = syncer_.newStep("Online Code Analysis");
    auto client = syncer_.getAPI();
    if (!client) return fail(client.error());
    (*client)->cancelWith(ctx.token());
    const api::Client& api = **client;
    auto name = applicationDisplayName(api, appID);
    if (!name) return fail(ctx.done() ? ctx.err() : name.error());
    step->statusf(
        "\nYou are about to analyze the application {}\nfrom code located in the following locations\n\n{}\n\n", *name,
        tabbedPaths(request.sourcePaths));
    if (!step->prompt().boolOrFallback("Is this the application you want to analyze?", true)) {
      step->statusf("\nOh, no problem! You can see all your applications here:\n\n\thttps://{}/applications\n\nand pick a "
                    "different one.\n",
                    api.host());
      return {};
    }
    console::spinners::start("Analyzing source code...");
    auto outcome = code::analyze(ctx, type.analyzers, request);
    console::spinners::stop();
    if (outcome.error) {
      step->error("Analysis failed with an error, cancelling...");
      return fail(analyzeError(request.sourcePaths, *outcome.error));
    }
    if (auto sent = uploadCodeResults(ctx, api, appID, outcome.results); !sent) return sent;
    step->statusf(
        "\nSource code analysis for the application {} is finished!\nThe results are being uploaded and can be viewed "
        "here when ready:\n\n\thttps://{}/applications/{}\n",
        *name, api.host(), appID);
    return {};
  }

  Status runOffline(const Context& ctx, const code::AnalyzeRequest& request) {
    auto step = syncer_.newStep("Offline Code Analysis");
    step->statusf(
        "\nYou are about to analyze the application\nfrom code located in the following locations\n\n{}\n\nand save "
        "the results of analysis to directory\n\n\t{}\n\n",
        tabbedPaths(request.sourcePaths), outputDir->string());
    if (!step->prompt().boolOrFallback("Is this the application you want to analyze?", true)) return {};
    console::spinners::start("Analyzing source code...");
    auto outcome = code::analyze(ctx, type.analyzers, request);
    console::spinners::stop();
    if (outcome.error) {
      step->error("Analysis failed with an error, cancelling...");
      return fail(analyzeError(request.sourcePaths, *outcome.error));
    }
    console::spinners::start("Exporting static code analysis results...");
    std::string name =
        outputFilename.empty() ? fmt::format("code-analysis-{}-{}.json", fileStamp(), type.name) : outputFilename;
    // Joined as the name is given, an absolute one too: the file stays inside the output folder.
    std::string path =
        (std::filesystem::path(outputDir->string()) / std::filesystem::path(name).relative_path()).lexically_normal().string();
    if (auto saved = code::exportResults(outcome.results, path); !saved) return saved;
    console::spinners::stop();
    step->statusf("\nOffline source code analysis is finished!\nThe code analysis artifact file was saved to\n\n\t{}\n",
                  path);
    return {};
  }
};

}  // namespace

const std::vector<AnalysisType>& analysisTypes() {
  static const std::vector<AnalysisType> types = {
      {"all", {"scc", "semgrep", "velka"}},
      {"stats-basic", {"scc"}},
      {"stats-advanced", {"cloc"}},
      {"patterns-basic", {"velka"}},
      {"patterns-advanced", {"semgrep"}},
  };
  return types;
}

std::string supportedAnalysisTypeValues() {
  std::string out;
  for (const auto& t : analysisTypes()) out += (out.empty() ? "" : ", ") + t.name;
  return out;
}

Status AnalysisTypeValue::set(std::string_view text) {
  if (text.empty()) {
    target_ = analysisTypes().front();
    return {};
  }
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& t : analysisTypes()) {
    if (t.name == lowered) {
      target_ = t;
      return {};
    }
  }
  return fail(fmt::format("unknown {}, supported: {}", type(), supportedAnalysisTypeValues()));
}

cli::Command newAnalyzeCodeCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<CodeCmd>(syncer);
  cli::Params params;
  params.use = "code [FILE...] [DIR...]";
  params.shortText = "Analyze and determine the migration difficulty given the source code of an application";
  params.annotations.guide = "analyze-source-code.html";
  params.longText =
      "Analyze source code of your application and determine the migration difficulty\n"
      "of moving the application to the cloud on PaaS.\n"
      "\n"
      "Run the analysis online and upload the results to an application:\n"
      "\n"
      "\tvelka analyze code /path/to/code --app-id 1\n"
      "\n"
      "Run the analysis offline and upload the produced file later:\n"
      "\n"
      "\tvelka analyze code /path/to/code --offline\n"
      "\tvelka analyze code upload code-analysis-20240101-120000-all.json --app-id 1\n"
      "\n"
      "Analyze several files and directories together:\n"
      "\n"
      "\tvelka analyze code /path/to/service /path/to/library /path/to/main.go --app-id 1";
  params.args = cli::AbsPath;
  params.flags = [c = cmder.get()](cli::FlagSet& fs) {
    fs.var(std::make_shared<AnalysisTypeValue>(c->type), "type", "t",
           fmt::format("Code analysis type, available options: {}", supportedAnalysisTypeValues()));
    fs.var(std::make_shared<cli::FileSlice>(c->ruleFiles), "rule", "r",
           "Rule configuration files to use for analysis if supported by selected analyzer type, otherwise ignored. "
           "You can specify multiple rule files, for example --rule ./file-a --rule ./file-b");
    fs.boolVar(c->ignoreDefaultRules, "ignore-default-rules", "", false,
               "Ignore default analysis rule configurations. Use this flag if you would like to only run analysis for "
               "custom rule files provided via --rule flag.If specified but ran without any custom --rule files, the "
               "default configuration will still apply.");
    fs.durationVar(c->timeout, "timeout", "", std::chrono::minutes(15),
                   "Code analysis timeout before the analysis is cancelled.Use --timeout=0 to disable timeout.");
    fs.boolVar(c->offline, "offline", "", false, "Run code analysis in offline mode");
    fs.var(c->outputDir, "output-dir", "o",
           "Directory where the code analysis artifact file will be saved to. It must point to an existing and "
           "accessible directory. Defaults to current directory.");
    fs.textVar(c->outputFilename, "output-file", "f", "",
               "Name to overwrite the offline analysis output artifact file. Not required.");
    fs.uint64Var(c->appID, "app-id", "", 0,
                 "Application identifier to upload analysis results to.Required when running in online mode.");
  };
  params.children.push_back(newAnalyzeCodeUploadCmd(syncer));
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
