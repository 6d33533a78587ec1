#include "cmd/analyze/logs/generate/generate.h"

#include "base/console/spinner.h"
#include "base/console/step.h"
#include "logs/process.h"
#include "report/report.h"

namespace velka::cmd {

namespace {

class GenerateCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;

  Status run(cli::Command&, const cli::Args& args) override {
    struct SpinnerGuard {
      ~SpinnerGuard() { console::spinners::stop(); }
    } guard;
    auto step = syncer_.newStep("Run");
    step->start();
    console::spinners::start("Converting data...");
    auto result = logs::importFromJSON(args.at(0));
    if (!result) {
      console::spinners::stop();
      step->failuref("Failed, could not import JSON data from file.");
      return fail(result.error());
    }
    const std::string out = report::pdfPathFor(args.at(0));
    Status exported = report::exportCharts(&result->timeSeries, out);
    console::spinners::stop();
    if (!exported) {
      step->failuref("Failed, could not export PDF data to a file.");
      return exported;
    }
    step->successf("Successfully generated PDF report. Results saved to file {}", out);
    return {};
  }
};

}  // namespace

cli::Command newAnalyzeLogsGenerateCmd(cli::Syncer& syncer) {
  cli::Params params;
  params.use = "generate [FILE]";
  params.shortText = "Generate PDF log report from JSON data";
  params.annotations.guide = "analyze-logs.html";
  params.longText =
      "Generate PDF log report from log analysis JSON data.\n"
      "\n"
      "You can get started by running log analysis:\n"
      "\n"
      "\tvelka analyze logs [directory] --json\n"
      "\n"
      "And generate a PDF report from the produced JSON result file by running:\n"
      "\n"
      "\tvelka analyze logs generate [file]";
  params.args = cli::With({cli::ExactArgs(1), cli::AbsFile});
  return cli::newCommand(std::make_shared<GenerateCmd>(syncer), std::move(params));
}

}  // namespace velka::cmd
