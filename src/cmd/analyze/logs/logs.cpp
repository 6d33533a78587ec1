#include "cmd/analyze/logs/logs.h"

#include <fmt/format.h>

#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/log.h"
#include "cmd/analyze/logs/generate/generate.h"
#include "cmd/analyze/logs/upload/upload.h"
#include "logs/process.h"
#include "message/kinds.h"
#include "report/report.h"

namespace velka::cmd {

namespace {

std::string supportedNames() {
  std::string out;
  for (const auto& t : logTypes()) out += (out.empty() ? "" : ", ") + t.name;
  return out;
}

Error processingError(const std::string& reason) {
  Error e(std::string(message::kinds::kProcessing), "log processing failed: " + reason);
  e.set(std::string(message::fields::kReason), reason);
  return e;
}

// Stops the process-wide spinner on every exit of the scope.
struct SpinnerGuard {
  ~SpinnerGuard() { console::spinners::stop(); }
};

class AnalyzeLogsCmd : public cli::SyncerCmder<cli::LifecycleCmder> {
 public:
  using SyncerCmder::SyncerCmder;
  AnalyzeLogsOptions opts;

  Status before(cli::Command&, const cli::Args&) override {
    opts.outputFile += opts.formatJSON ? ".json" : ".pdf";
    return {};
  }

  Status run(cli::Command&, const cli::Args& args) override {
    SpinnerGuard guard;
    auto step = syncer_.newStep("Web Log Analysis");
    step->start();
    console::spinners::start("Web Log Analysis in progress...");
    logs::ProcessResult result = processLogs(args);
    if (result.err) {
      console::spinners::stop();
      return fail(processingError(result.err->text()));
    }
    console::spinners::stop();
    step->status("Web logs analyzed.");
    console::spinners::start("Generating reports...");
    Status saved = opts.formatJSON ? logs::exportToJSON(result, opts.outputFile)
                                   : report::exportCharts(&result.timeSeries, opts.outputFile);
    console::spinners::stop();
    step->status("");
    if (!saved) {
      step->failuref("Web Log Analysis results could not be saved to file {}", opts.outputFile);
      return saved;
    }
    step->statusf("Total files processed: {}", result.files.read);
    step->statusf("Total files missed: {}", result.files.missed);
    step->statusf("Total lines read: {}", result.lines.read);
    step->statusf("Total lines missed: {}", result.lines.missed);
    step->status("");
    step->successf("Web Log Analysis succeeded. Results saved to file {}", opts.outputFile);
    return {};
  }

  Status after(cli::Command&, const cli::Args&) override { return {}; }

 private:
  logs::ProcessResult processLogs(const cli::Args& args) {
    auto step = syncer_.newStep("Log processing");
    step->start();
    logs::ProcessParams params;
    params.locations = args;
    params.logTypes = opts.type.types;
    params.dateLayout = std::string(logs::kDayLayout);
    params.startDate = opts.logFrom;
    params.endDate = opts.logTo;
    return logs::process(params, [&](const logs::ExtractResult& r) {
      console::spinners::stop();
      if (r.err && r.err->has(message::kinds::kPath)) {
        step->failuref("Failed processing file {}: could not process file", r.file);
        log::global().withErr(*r.err).debugf("Error occurred while processing file {}", r.file);
      } else if (r.err) {
        step->failuref("Failed processing file {}: {}", r.file, r.err->text());
      } else {
        step->successf("Successfully processed {} logs from {}", r.type, r.file);
      }
      console::spinners::start();
    });
  }
};

}  // namespace

const std::vector<LogType>& logTypes() {
  static const std::vector<LogType> all = {
      {"any", {std::string(logs::kNcsaType), std::string(logs::kIisType)}},
      {"ncsa", {std::string(logs::kNcsaType)}},
      {"iis", {std::string(logs::kIisType)}},
  };
  return all;
}

Status LogTypeValue::set(std::string_view text) {
  if (text.empty()) {
    target_ = logTypes().front();
    return {};
  }
  std::string lowered(text);
  for (auto& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& t : logTypes()) {
    if (t.name == lowered) {
      target_ = t;
      return {};
    }
  }
  return fail(fmt::format("unknown {}, supported: {}", type(), supportedNames()));
}

cli::Command newAnalyzeLogsCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<AnalyzeLogsCmd>(syncer);
  AnalyzeLogsOptions& o = cmder->opts;
  cli::Params params;
  params.use = "logs [FILE...] [DIR...] [WILDCARD...]";
  params.shortText = "Analyze HTTP web server access log files";
  params.annotations.guide = "analyze-logs.html";
  params.longText =
      "Analyze Apache, IIS, and Nginx access log files to see insights on an \n"
      "applications request volume and bandwidth usage patterns over time.\n"
      "\n"
      "You can get started by running:\n"
      "\n"
      "\tvelka analyze logs /file-1.log /file-2.log\n"
      "\n"
      "You can also use directories and wildcards:\n"
      "\n"
      "\tvelka analyze logs /dir-1 /dir-2/*.log";
  params.args = cli::MinimumNArgs(1);
  params.flags = [&o](cli::FlagSet& fs) {
    fs.var(std::make_shared<LogTypeValue>(o.type), "type", "t",
           fmt::format("Log type to check, available options: {}. Defaults to '{}'.", supportedNames(), "any"));
    fs.boolVar(o.formatJSON, "json", "j", false, "Export result as JSON instead of PDF");
    fs.textVar(o.outputFile, "output", "o", "log-report",
               "Output filename without file type. The file type will be added depending on the export type, e.g. "
               "JSON or PDF.");
    fs.textVar(o.logFrom, "from", "", "",
               "Specify the oldest record to take into account when analyzing logs. Analysis of logs before this "
               "value will be skipped. Uses YYYY-MM-DD layout, e.g. 2020-01-01");
    fs.textVar(o.logTo, "to", "", "",
               "Specify the newest record to take into account when analyzing logs. Analysis of logs after this "
               "value will be skipped. Uses YYYY-MM-DD layout, e.g. 2020-12-31");
  };
  params.children.push_back(newAnalyzeLogsGenerateCmd(syncer));
  params.children.push_back(newAnalyzeLogsUploadCmd(syncer));
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
