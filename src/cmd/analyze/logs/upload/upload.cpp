#include "cmd/analyze/logs/upload/upload.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/records.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "logs/process.h"
#include "velka/build_settings.h"

namespace velka::cmd {

namespace {

// The upload request of a result: the document as one compact JSON text.
Result<api::AppAnalysisUploadRequest> payload(const logs::ProcessResult& result) {
  auto text = logs::toCompactJSON(result);
  if (!text) return fail(text.error());
  auto created = logs::formatRFC3339(result.createdAt);
  if (!created) return fail(Error("Time.MarshalJSON: year outside of range [0,9999]"));
  api::AppAnalysisUploadRequest r = api::logAnalysisUpload(*created, build::kVersion, nullptr);
  r.analysis.results = std::move(*text);
  return r;
}

class UploadCmd : public cli::SyncerCmder<cli::LifecycleCmder> {
 public:
  using SyncerCmder::SyncerCmder;
  std::uint64_t appID = 0;

  Status before(cli::Command& cmd, const cli::Args&) override { return cmd->markFlagRequired("app-id"); }
  Status after(cli::Command&, const cli::Args&) override { return {}; }

  Status run(cli::Command&, const cli::Args& args) override {
    struct SpinnerGuard {
      ~SpinnerGuard() { console::spinners::stop(); }
    } guard;
    const std::string& file = args.at(0);
    auto step = syncer_.newStep("Upload Log Analysis");
    step->start();
    auto client = syncer_.getAPI();
    if (!client) return fail(client.error());
    api::Client& api = **client;

    auto get = api.newRequest("GET", fmt::format("apps/{}", appID));
    if (!get) return fail(get.error());
    nlohmann::ordered_json app;
    if (auto r = api.send(*get, api::Target{nullptr, &app}); !r) return fail(r.error());
    std::string name;
    if (app.is_object() && app.contains("name") && app["name"].is_string()) name = app["name"].get<std::string>();
    if (name.empty()) name = fmt::format("app-{}", appID);

    step->statusf("\nYou are about to upload the log analysis data for the application\n\n\t{}\n\nfrom the file\n\n\t{}\n\n",
                  name, file);
    if (!step->prompt().boolOrFallback("Is this the application data you want to upload?", true)) {
      step->statusf("\nOh, no problem! You can see all your applications here:\n\n\thttps://{}/applications\n\nand pick a "
                    "different one.\n",
                    api.host());
      return {};
    }
    console::spinners::start("Loading log analysis data...");
    auto result = logs::importFromJSON(file);
    if (!result) return fail(result.error());
    console::spinners::start("Uploading log analysis data...");
    auto body = payload(*result);
    if (!body) return fail(body.error());
    const nlohmann::ordered_json json = api::toJson(*body);
    auto post = api.newRequest("POST", fmt::format("apps/{}/analyses", appID), &json);
    if (!post) return fail(post.error());
    if (auto r = api.send(*post); !r) return fail(r.error());
    console::spinners::stop();
    step->statusf("\nThe results are being uploaded and can be viewed here when ready:\n\n\thttps://{}/applications/{}\n",
                  api.host(), appID);
    return {};
  }
};

}  // namespace

cli::Command newAnalyzeLogsUploadCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<UploadCmd>(syncer);
  cli::Params params;
  params.use = "upload [FILE]";
  params.shortText = "Upload log analysis results for an application";
  params.annotations.guide = "analyze-logs.html";
  params.longText =
      "Upload log analysis results for an application to the Corvane API to see \n"
      "insights on an applications request volume and bandwidth usage patterns over time.\n"
      "\n"
      "You can get started by running log analysis:\n"
      "\n"
      "\tvelka analyze logs [directory] --json\n"
      "\n"
      "And upload the produced JSON log analysis result file by using the following command:\n"
      "\n"
      "\tvelka analyze logs upload [file] --app-id [app_id_for_your_application]";
  params.args = cli::With({cli::ExactArgs(1), cli::AbsFile});
  params.flags = [c = cmder.get()](cli::FlagSet& fs) {
    fs.uint64Var(c->appID, "app-id", "", 0, "Application identifier");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
