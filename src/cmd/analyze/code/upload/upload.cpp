#include "cmd/analyze/code/upload/upload.h"

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/records.h"
#include "api/services.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/io.h"
#include "base/json.h"
#include "base/task_group.h"
#include "cmd/analyze/results_upload.h"
#include "code/report_json.h"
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

namespace {

constexpr std::string_view kResultsMarker = "velka-upload-results-go-here";

// The body of one upload as it is sent: the record's JSON around its "results" text, and in
// that text the artifact copied compact from its file (scc's inside {"data": ...}), quoted.
// The artifact is never held whole.
class UploadBody : public io::Input {
 public:
  UploadBody(std::string_view head, std::string_view tail, bool wrapData, std::unique_ptr<io::Input> artifact)
      : artifact_(std::move(artifact)), source_(*artifact_), copier_(source_, &compact_, true), tail_(tail),
        wrapData_(wrapData) {
    pending_ = head;
    if (wrapData_) code::appendQuotedInside(pending_, "{\"data\":");
  }
  long read(char* buf, std::size_t n) override {
    while (at_ == pending_.size()) {
      if (finished_) return 0;
      pending_.clear();
      at_ = 0;
      auto piece = copier_.next();
      if (!piece) {
        error = piece.error();
        return -1;
      }
      if (piece->empty()) {
        if (wrapData_) code::appendQuotedInside(pending_, "}");
        pending_.append(tail_);
        finished_ = true;
      } else {
        code::appendQuotedInside(pending_, *piece);
      }
    }
    std::size_t k = std::min(n, pending_.size() - at_);
    std::memcpy(buf, pending_.data() + at_, k);
    at_ += k;
    return static_cast<long>(k);
  }
  /// Why reading failed (the artifact's file), if it did.
  std::optional<Error> error;

 private:
  std::unique_ptr<io::Input> artifact_;
  code::JsonSource source_;
  code::JsonLayout compact_;
  code::JsonCopier copier_;
  std::string tail_;
  bool wrapData_;
  std::string pending_;
  std::size_t at_ = 0;
  bool finished_ = false;
};

// Sends one result: the record as the platform takes it, its body streamed from the artifact's
// file (measured first, so it goes with its length).
Status uploadOne(const api::Client& client, std::uint64_t appID, const code::AnalyzeResult& result,
                 const std::map<std::string, std::string>& env, std::stop_token stop) {
  auto record = api::codeAnalysisUpload(result.analyzerName, result.analyzerVersion,
                                        code::formatTime(result.completedAt), api::Json(nullptr), result.analyzerArgs, env);
  record.analysis.results = std::string(kResultsMarker);
  const std::string text = json::encode(api::toJson(record)) + "\n";
  const std::string slot = "\"results\":\"" + std::string(kResultsMarker) + "\"";
  const auto at = text.find(slot);
  if (at == std::string::npos) return fail("upload record without results");
  const std::string_view head = std::string_view(text).substr(0, at + std::string_view("\"results\":\"").size());
  const std::string_view tail = std::string_view(text).substr(at + slot.size() - 1);
  const bool wrapData = result.analyzerName == "scc";

  auto body = [&]() -> Result<std::unique_ptr<UploadBody>> {
    auto artifact = code::openArtifact(result.artifact);
    if (!artifact) return fail(artifact.error());
    return std::make_unique<UploadBody>(head, tail, wrapData, std::move(*artifact));
  };
  auto measured = body();
  if (!measured) return fail(measured.error());
  long long size = 0;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    if (stop.stop_requested()) return fail(Error("context canceled"));
    long n = (*measured)->read(buf.data(), buf.size());
    if (n < 0) return fail(*(*measured)->error);
    if (n == 0) break;
    size += n;
  }
  auto sending = body();
  if (!sending) return fail(sending.error());
  auto sent = client.appAnalyzer().updateFrom(appID, **sending, size, stop);
  if (!sent && (*sending)->error) return fail(*(*sending)->error);
  return sent;
}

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
      // The first failure, or the end of the command's context, ends the uploads still going.
      return uploadOne(client, appID, result, env, stop);
    });
  }
  auto sent = group.wait();
  if (!sent && ctx.done()) return fail(ctx.err());
  return sent;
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
