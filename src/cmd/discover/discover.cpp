#include "cmd/discover/discover.h"

#include <chrono>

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
    std::size_t failed = 0;
    for (const auto& path : args) {
      console::spinners::start("Discovery is in progress...");
      auto text = discovery::readPlanFile(path);
      if (!text) {
        reportUnread(*step, path, fmt::format("Failed opening file {}", path), text.error());
        ++failed;
        continue;
      }
      auto plan = discovery::newPlan(*text, discovery::planBasedir(path));
      if (!plan) {
        reportUnread(*step, path, fmt::format("Failed creating discovery plan from file {}", path), plan.error());
        ++failed;
        continue;
      }
      // Mistakes of the plan are the user's to see, not only the log's: an empty output must
      // not pass for "nothing found".
      for (const auto& w : (*plan)->warnings) {
        log::global().with("path", path).warnf("Discovery plan {}: {}", path, w);
        console::spinners::stop();
        step->errorf("{}: {}", path, w);
      }
      std::size_t usable = 0;
      for (const auto& entry : (*plan)->discovery) {
        if (!entry.usable()) continue;
        ++usable;
        discoverEntry(*step, entry);
      }
      if (usable == 0) {
        ++failed;
        const Error err(fmt::format("no usable entry (each needs networks, tcp_ports and zonefiles, "
                                    "path_to_bind or dns_service)"));
        reportUnread(*step, path, fmt::format("Discovery plan {} has nothing to discover", path), err);
      }
    }
    // A plan that could not be read or used is a failure of the run, not only a line in the
    // log: the caller must not take an empty output for "nothing found".
    if (failed > 0)
      return fail(Error(fmt::format("{} of {} discovery plan{} could not be read or used", failed, args.size(),
                                    args.size() == 1 ? "" : "s")));
    return {};
  }

 private:
  // Tests the pairs of one entry, printing each reachable one as soon as it is found (the
  // output streams into the next tool) and keeping counts on the spinner.
  static void discoverEntry(console::Step& step, const discovery::Discovery& entry) {
    using Clock = std::chrono::steady_clock;
    auto lastDraw = Clock::now() - std::chrono::seconds(1);
    const std::string label = entry.name.empty() ? std::string("Discovery is in progress") : fmt::format("Discovering {}", entry.name);
    console::spinners::start(label + ": reading the DNS data...");
    discovery::VerifyEvents events;
    events.reachable = [&](const discovery::HostPort& pair) {
      console::spinners::stop();
      step.status(pair.string());
    };
    events.progress = [&](std::size_t tested, std::size_t total, std::size_t reachable) {
      const auto now = Clock::now();
      if (tested != total && now - lastDraw < std::chrono::milliseconds(200)) return;
      lastDraw = now;
      console::spinners::start(
          fmt::format("{}: {}/{} pairs tested, {} reachable", label, tested, total, reachable));
    };
    const auto report = discovery::discoverEntry(entry, discovery::defaultDeps(), events);
    if (report.dataErrors > 0 || report.dataWarnings > 0 || report.undiallable > 0) {
      console::spinners::stop();
      std::string what;
      if (report.dataErrors > 0) what += fmt::format("{} error{}", report.dataErrors, report.dataErrors == 1 ? "" : "s");
      if (report.dataWarnings > 0)
        what += fmt::format("{}{} warning{}", what.empty() ? "" : " and ", report.dataWarnings, report.dataWarnings == 1 ? "" : "s");
      if (report.undiallable > 0)
        what += fmt::format("{}{} name{} that cannot be dialled", what.empty() ? "" : " and ", report.undiallable,
                            report.undiallable == 1 ? "" : "s");
      step.errorf("{}: {} in the DNS data; see the log", entry.name.empty() ? entry.where : entry.name, what);
    }
  }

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
