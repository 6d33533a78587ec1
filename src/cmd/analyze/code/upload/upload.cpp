#include "cmd/analyze/code/upload/upload.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/records.h"
#include "api/services.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/task_group.h"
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
    auto name = applicationDisplayName(api, appID);
    if (!name) return fail(name.error());

    step->statusf("\nYou are about to upload the analysis data for the application\n\n\t{}\n\nfrom the file\n\n\t{}\n\n",
                  *name, file);
    if (!step->prompt().boolOrFallback("Is this the application data you want to upload?", true)) {
      step->statusf("\nOh, no problem! You can see all your applications here:\n\n\thttps://{}/applications\n\nand pick a "
                    "different one.\n",
                    api.host());
      return {};
    }
    console::spinners::start("Loading source code analysis data...");
    auto results = code::loadResults(file);
    if (!results) return fail(results.error());
    if (auto sent = uploadCodeResults(Context(), api, appID, *results); !sent) return sent;
    console::spinners::stop();
    step->statusf("\nThe results are being uploaded and can be viewed here when ready:\n\n\thttps://{}/applications/{}\n",
                  api.host(), appID);
    return {};
  }
};

}  // namespace

Result<std::string> applicationDisplayName(const api::Client& client, std::uint64_t appID) {
  auto app = client.applications().get(appID);
  if (!app) return fail(app.error());
  if (app->name && !app->name->empty()) return *app->name;
  return fmt::format("app-{}", appID);
}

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
