#include "cmd/ping/ping.h"

#include "api/client.h"
#include "base/console/step.h"
#include "base/log.h"

namespace velka::cmd {

namespace {

class PingCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args&) override { return runPing(syncer_); }
};

}  // namespace

Status runPing(cli::Syncer& syncer) {
  auto step = syncer.newStep("Ping");
  step->start();
  auto client = syncer.getAPI();
  if (!client) {
    step->status("API client could not be initialized");
    log::global().withErr(client.error()).error("API client initialization error");
    return fail(client.error());
  }
  step->successf("API server at {}://{} is up", (*client)->scheme(), (*client)->host());
  return {};
}

cli::Command newPingCmd(cli::Syncer& syncer) {
  cli::Params params;
  params.use = "ping";
  params.shortText = "Test connectivity to the Velka Corvane API";
  params.longText = "Test the connectivity of Velka Tools with the Velka Corvane API";
  params.annotations.guide = "velka-tools.html#testing-connectivity-and-authentication";
  params.args = cli::NoArgs;
  return cli::newCommand(std::make_shared<PingCmd>(syncer), std::move(params));
}

}  // namespace velka::cmd
