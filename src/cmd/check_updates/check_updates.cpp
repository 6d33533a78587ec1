#include "cmd/check_updates/check_updates.h"

#include "base/console/step.h"
#include "version/version.h"

namespace velka::cmd {

namespace {

class CheckUpdatesCmd : public cli::SyncerCmder<> {
 public:
  CheckUpdatesCmd(cli::Syncer& syncer, upstream::Checker checker) : SyncerCmder(syncer), checker_(std::move(checker)) {}
  Status run(cli::Command&, const cli::Args&) override { return runCheckUpdates(syncer_, checker_); }

 private:
  upstream::Checker checker_;
};

}  // namespace

Status runCheckUpdates(cli::Syncer& syncer, upstream::Checker checker) {
  auto step = syncer.newStep("Check Updates");
  std::string current = checker.current.empty() ? std::string(version::text()) : checker.current;
  // Through the process's check: the site is asked once per run, and the root's notice after
  // the command shows this outcome.
  auto result = upstream::processCheck().ask(std::move(checker));
  if (result) {
    step->status("You already have the latest version of Velka Tools installed.");
  } else if (result.error().is(upstream::kErrUpdatesAvailable)) {
    step->status("Updates for Velka Tools available. " + result.error().text());
  } else {
    step->status("Running unknown version: " + current);
  }
  return {};
}

cli::Command newCheckUpdatesCmd(cli::Syncer& syncer, upstream::Checker checker) {
  cli::Params params;
  params.use = "check-updates";
  params.shortText = "Check for updates";
  return cli::newCommand(std::make_shared<CheckUpdatesCmd>(syncer, std::move(checker)), std::move(params));
}

}  // namespace velka::cmd
