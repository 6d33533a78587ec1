#include "cmd/get/vsphere/vsphere.h"

#include <cstdlib>

#include "base/io.h"
#include "cmd/login/vsphere/settings.h"
#include "config/config.h"
#include "vsphere/inventory.h"

namespace velka::cmd::get {

namespace {

// Without --use-proxy the connection to vCenter ignores the environment's proxies: NO_PROXY is
// "*" while the command runs, and gone afterwards, however the command ends.
class NoProxyScope {
 public:
  explicit NoProxyScope(bool useProxy) : active_(!useProxy) {
    if (active_) ::setenv("NO_PROXY", "*", 1);
  }
  ~NoProxyScope() {
    if (active_) ::unsetenv("NO_PROXY");
  }
  NoProxyScope(const NoProxyScope&) = delete;
  NoProxyScope& operator=(const NoProxyScope&) = delete;

 private:
  bool active_;
};

class VsphereCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args&) override {
    NoProxyScope noProxy(useProxy);
    auto cfg = syncer_.getConfig();
    if (!cfg) return fail(std::move(cfg.error()));
    vsphere::logSettings(**cfg);
    auto client = velka::vsphere::Client::connect(vsphere::settingsFrom(**cfg));
    if (!client) return fail(std::move(client.error()));
    auto document = velka::vsphere::fetchVMsDocument(**client);
    if (!document) return fail(std::move(document.error()));
    syncer_.streams().writer->write(*document);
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
