#include "cmd/get/vsphere/vsphere.h"

#include "api/spool.h"
#include "base/io.h"
#include "cmd/login/vsphere/settings.h"
#include "config/config.h"
#include "vsphere/inventory.h"

namespace velka::cmd::get {

namespace {

class VsphereCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args&) override {
    auto cfg = syncer_.getConfig();
    if (!cfg) return fail(std::move(cfg.error()));
    vsphere::logSettings(**cfg);
    auto settings = vsphere::settingsFrom(**cfg);
    // Without --use-proxy the connection to vCenter ignores the environment's proxies. Only
    // this client: the environment itself is left alone, as other threads read it.
    settings.proxyFromEnvironment = useProxy;
    auto client = velka::vsphere::Client::connect(settings);
    if (!client) return fail(std::move(client.error()));
    // Nothing of a failed retrieval is printed, so the document is kept aside until complete:
    // in memory while small, in an unlinked temporary file beyond that.
    api::Spool document;
    if (auto st = velka::vsphere::writeVMsDocument(**client, document); !st) {
      if (document.full()) return fail("the vSphere inventory is too large to keep aside");
      return st;
    }
    auto* out = syncer_.streams().writer.get();
    if (!document.forEach([out](std::string_view piece) { return out->write(piece); }))
      return fail("writing the inventory to the output failed");
    return {};
  }
  bool useProxy = false;  // --use-proxy
};

}  // namespace

cli::Command newVsphereCmd(cli::Syncer& syncer) {
  auto cmder = std::make_shared<VsphereCmd>(syncer);
  cli::Params params;
  params.use = "vsphere";
  params.shortText = "Use this command to retrieve information about virtual machines in a vSphere environment.";
  params.longText =
      "This command is used to retrieve information about virtual machines from\nvSphere vCenter versions 5.5 and "
      "above. In order to use it you should make sure\nyou are authenticated with the Velka Corvane API and your "
      "vSphere environment via\n`velka login`. You can check your connection to the Velka Corvane API with\n`velka "
      "ping`.";
  params.annotations.guide = "vsphere.html";
  params.persistentFlags = [cmder](cli::FlagSet& flags) {
    flags.boolVar(cmder->useProxy, "use-proxy", "", false, "Respect HTTP_PROXY and/or HTTPS_PROXY environment variables");
  };
  return cli::newCommand(cmder, std::move(params));
}

}  // namespace velka::cmd::get
