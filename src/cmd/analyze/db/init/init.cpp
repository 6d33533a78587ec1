#include "cmd/analyze/db/init/init.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/console/step.h"
#include "base/fs.h"
#include "db/template.h"

namespace velka::cmd {

namespace {

class InitCmd : public cli::SyncerCmder<cli::LifecycleCmder> {
 public:
  using SyncerCmder::SyncerCmder;
  Status before(cli::Command&, const cli::Args&) override { return {}; }
  Status after(cli::Command&, const cli::Args&) override { return {}; }

  Status run(cli::Command&, const cli::Args& args) override {
    auto step = syncer_.newStep("Run");
    std::string target = args.empty() ? "databases.yaml" : args.front();
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      // Without a terminal nobody can answer, and the answers taken for granted would replace
      // the user's file: leave it alone and say so.
      if (!step->prompt().isInteractive())
        return fail(Error(fmt::format("{} already exists and the input is not interactive: it was not overwritten "
                                      "(name another file, or remove it first)",
                                      target)));
      if (!step->prompt().boolOrFallback(fmt::format("Warning, {} already exists. \nWould you like to overwrite it?", target),
                                         false)) {
        // Asked for real: an empty answer keeps the name, so the file is then replaced knowingly.
        auto answer = step->prompt().stringOrFallback("Enter new filename", target);
        if (!answer) return fail(answer.error());
        if (!answer->empty()) target = *answer;
      }
    }
    auto text = db::databasesTemplate(cli::guidesSite() + "/analyze-database.html");
    if (!text) return fail(text.error());
    if (auto written = fs::writeFileAtomic(target, *text, 0600); !written) return written;
    step->statusf("Done, {} has been initialized.", target);
    return {};
  }
};

}  // namespace

cli::Command newAnalyzeDbInitCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<InitCmd>(syncer);
  cli::Params params;
  params.use = "init [FILE]";
  params.shortText = "Generates a database configuration file containing a template for each supported database engine";
  params.args = cli::MaximumNArgs(1);
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
