#include "cmd/analyze/logs/upload/upload.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/records.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "cmd/analyze/results_upload.h"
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
    ResultsUpload upload;
    upload.check = confirmApplication(*step, api, appID, "log analysis data", file);
    upload.sending = "Loading log analysis data...";
    upload.send = [&]() -> Status {
      auto result = logs::importFromJSON(file);
      if (!result) return fail(result.error());
      console::spinners::start("Uploading log analysis data...");
      auto body = payload(*result);
      if (!body) return fail(body.error());
      const nlohmann::ordered_json json = api::toJson(*body);
      auto post = api.newRequest("POST", fmt::format("apps/{}/analyses", appID), &json);
      if (!post) return fail(post.error());
      if (auto r = api.send(*post); !r) return fail(r.error());
      return {};
    };
    upload.done = {applicationResultsLine(api, appID)};
    return uploadResults(*step, upload);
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
