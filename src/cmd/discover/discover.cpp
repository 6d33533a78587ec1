#include "cmd/discover/discover.h"

#include <fmt/format.h>

#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/log.h"
#include "discovery/discover.h"
#include "discovery/plan.h"

namespace velka::cmd {

namespace {

// Stops the process-wide spinner on every exit of the scope.
struct SpinnerGuard {
  ~SpinnerGuard() { console::spinners::stop(); }
};

class DiscoverCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;

  Status run(cli::Command&, const cli::Args& args) override {
    SpinnerGuard guard;
    auto step = syncer_.newStep("Discover");
    std::size_t unread = 0;
    for (const auto& path : args) {
      console::spinners::start("Discovery is in progress...");
      auto text = discovery::readPlanFile(path);
      if (!text) {
        reportUnread(*step, path, fmt::format("Failed opening file {}", path), text.error());
        ++unread;
        continue;
      }
      auto plan = discovery::newPlan(*text, discovery::planBasedir(path));
      if (!plan) {
        reportUnread(*step, path, fmt::format("Failed creating discovery plan from file {}", path), plan.error());
        ++unread;
        continue;
      }
      std::vector<discovery::HostPort> results;
      for (const auto& entry : (*plan)->discovery) {
        auto found = discovery::discover(entry);
        results.insert(results.end(), found.begin(), found.end());
      }
      for (const auto& r : results) {
        console::spinners::stop();
        step->status(r.string());
      }
    }
    // A plan that could not be read is a failure of the run, not only a line in the log: the
    // caller must not take an empty output for "nothing found".
    if (unread > 0)
      return fail(Error(fmt::format("{} of {} discovery plan{} could not be read", unread, args.size(),
                                    args.size() == 1 ? "" : "s")));
    return {};
  }

 private:
  static void reportUnread(console::Step& step, const std::string& path, const std::string& what, const Error& err) {
    log::global().with("path", path).withErr(err).error(what);
    console::spinners::stop();
    step.errorf("{}: {}", what, err.text());
  }
};

}  // namespace

cli::Command newDiscoverCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<DiscoverCmd>(syncer);
  cli::Params params;
  params.use = "discover [FILE...]";
  params.shortText = "Discover applications domains and URLs";
  params.annotations.guide = "discover.html";
  params.longText =
      "Quickly discover your applications by identifying domains based on your\n"
      "relevant subnetworks, ports, and DNS records.\n"
      "\n"
      "Try using the results with the 'analyze' command to learn even more about\n"
      "your applications!";
  params.args = cli::MinimumNArgs(1);
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd
