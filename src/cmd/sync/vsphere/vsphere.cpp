#include "cmd/sync/vsphere/vsphere.h"

#include "api/client.h"
#include "api/services.h"
#include "base/console/step.h"
#include "base/io.h"
#include "cmd/login/vsphere/settings.h"
#include "cmd/sync/inventory.h"
#include "config/config.h"
#include "message/catalogue.h"
#include "sync/send.h"
#include "vsphere/inventory.h"

namespace velka::cmd::sync {

namespace {

class VsphereCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args&) override;
  InventoryOptions options;
};

Status VsphereCmd::run(cli::Command&, const cli::Args&) {
  auto step = syncer_.newStep("Sync vSphere");
  auto cfg = syncer_.getConfig();
  if (!cfg) return fail(std::move(cfg.error()));
  vsphere::logSettings(**cfg);
  SpinnerScope spinner(kSyncInProgress);

  auto client = velka::vsphere::Client::connect(vsphere::settingsFrom(**cfg));
  if (!client) return fail(std::move(client.error()));
  auto inventory = velka::vsphere::fetchVMs(**client);
  if (!inventory) return fail(std::move(inventory.error()));
  client->reset();

  auto api = syncer_.getAPI();
  if (!api) return fail(std::move(api.error()));
  std::string body = velka::vsphere::serversSyncBody(*inventory);
  *inventory = {};
  auto answer = velka::sync::postJson(**api, api::kServersSyncPath, std::move(body));
  if (!answer) return fail(std::move(answer.error()));

  Inventory servers;
  servers.serverAnswer = true;
  servers.success = message::serverSyncSuccess;
  return reportAnswer(syncer_, *step, **answer, servers, options);
}

}  // namespace

cli::Command newVsphereCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<VsphereCmd>(syncer);
  cli::Params params;
  params.use = "vsphere";
  params.shortText = "Sync your vSphere servers directly to the Velka Corvane API";
  params.longText =
      "This command will transfer your vSphere server inventories to your Velka Corvane\nworkspace.\n\nYou must have "
      "vSphere credentials configured by logging into your vSphere \nenvironment via: \n\t\n    velka login vsphere";
  params.flags = [cmder](cli::FlagSet& flags) {
    flags.boolVar(cmder->options.printJSON, "to-json", "", false, "Print sync result as JSON output");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd::sync
