#include "cmd/analyze/code/upload/upload.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/records.h"
#include "api/services.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/task_group.h"
#include "cmd/analyze/results_upload.h"
#include "meta/meta.h"

namespace velka::cmd {

namespace {

class UploadCmd : public cli::SyncerCmder<cli::LifecycleCmder> {
 public:
  using SyncerCmder::SyncerCmder;
  std::uint64_t appID = 0;

  Status before(cli::Command&, const cli::Args&) override { return {}; }
  Status after(cli::Command&, const cli::Args&) override { return {}; }

  Status run(cli::Command&, const cli::Args& args) override {
    struct SpinnerGuard {
      ~SpinnerGuard() { console::spinners::stop(); }
    } guard;
    const std::string& file = args.at(0);
    auto step = syncer_.newStep("UploadFile Code Analysis");
    auto client = syncer_.getAPI();
    if (!client) return fail(client.error());
    const api::Client& api = **client;
    ResultsUpload upload;
    upload.check = confirmApplication(*step, api, appID, "analysis data", file);
    upload.sending = "Loading source code analysis data...";
    upload.send = [&]() -> Status {
      auto results = code::loadResults(file);
      if (!results) return fail(results.error());
      return uploadCodeResults(Context(), api, appID, *results);
    };
    upload.done = {applicationResultsLine(api, appID)};
    return uploadResults(*step, upload);
  }
};

}  // namespace

Status uploadCodeResults(const Context& ctx, const api::Client& client, std::uint64_t appID,
                         const code::AnalyzeResults& results) {
  struct SpinnerGuard {
    ~SpinnerGuard() { console::spinners::stop(); }
  } guard;
  console::spinners::start("Uploading source code analysis data...");
  const auto env = meta::getMeta();
  TaskGroup group(ctx.token());
  for (const auto& result : results) {
    group.start([&, &result = result](std::stop_token stop) -> Status {
      if (stop.stop_requested()) return fail(ctx.done() ? ctx.err() : Error("context canceled"));
      auto artifact = api::Json::parse(result.artifact, nullptr, false);
      auto request = api::codeAnalysisUpload(result.analyzerName, result.analyzerVersion,
                                             code::formatTime(result.completedAt), artifact, result.analyzerArgs, env);
      return client.appAnalyzer().update(appID, request);
    });
  }
  return group.wait();
}

cli::Command newAnalyzeCodeUploadCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<UploadCmd>(syncer);
  cli::Params params;
  params.use = "upload [FILE]";
  params.shortText = "Upload source code analysis results for an application";
  params.annotations.guide = "analyze-source-code.html";
  params.longText =
      "Upload source code analysis results for an application to the Corvane API.\n"
      "\n"
      "You can get started by running an offline source code analysis:\n"
      "\n"
      "\tvelka analyze code [directory] --offline\n"
      "\n"
      "And upload the produced analysis result file by using the following command:\n"
      "\n"
      "\tvelka analyze code upload [file] --app-id [app_id_for_your_application]";
  params.args = cli::With({cli::ExactArgs(1), cli::AbsFile});
  params.flags = [c = cmder.get()](cli::FlagSet& fs) {
    fs.uint64Var(c->appID, "app-id", "", 0, "Application identifier");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
