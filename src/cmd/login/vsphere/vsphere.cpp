#include "cmd/login/vsphere/vsphere.h"

#include "base/console/prompt.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/log.h"
#include "cmd/login/vsphere/settings.h"
#include "config/config.h"

namespace velka::cmd::login {

namespace {

class VsphereCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args&) override;
};

Status VsphereCmd::run(cli::Command&, const cli::Args&) {
  auto step = syncer_.newStep("vSphere Login");
  auto& prompt = step->prompt();
  if (auto st = prompt.mustInteractive(); !st) return st;
  auto cfg = syncer_.getConfig();
  if (!cfg) return fail(std::move(cfg.error()));
  config::Config& config = **cfg;
  auto& vs = config.vsphere;

  auto server = prompt.stringOrFallback("vSphere Server", vs.server);
  if (!server) return fail(std::move(server.error()));
  vs.server = *server;
  auto username = prompt.stringOrFallback("vSphere Username", vs.username);
  if (!username) return fail(std::move(username.error()));
  vs.username = *username;
  auto password = prompt.hiddenStringOrFallback("vSphere Password", "");
  if (!password) return fail(std::move(password.error()));
  vs.password = *password;
  auto apiPath = prompt.stringOrFallback("vSphere API Endpoint", vs.apiPath);
  if (!apiPath) return fail(std::move(apiPath.error()));
  vs.apiPath = *apiPath;
  vs.tls = prompt.boolOrFallback("Use SSL/TLS?", vs.tls);
  vs.insecure = prompt.boolOrFallback("Skip HTTPS certificate checks?", vs.insecure);

  vsphere::logSettings(config);
  console::spinners::start();
  auto client = velka::vsphere::Client::connect(vsphere::settingsFrom(config));
  console::spinners::stop();
  if (!client) {
    step->failuref("Login to vSphere failed.");
    log::withErr(client.error()).error("Failed to login to vSphere");
    return fail(std::move(client.error()));
  }
  client->reset();
  if (auto st = config.save(); !st) return st;
  step->successf("Login to vSphere successful.");
  return {};
}

}  // namespace

cli::Command newVsphereCmd(cli::Syncer& syncer) {
  cli::Params params;
  params.use = "vsphere";
  params.shortText = "Login to vSphere API";
  params.longText = "Login to vSphere API";
  return cli::newCommand(std::make_shared<VsphereCmd>(syncer), std::move(params));
}

}  // namespace velka::cmd::login
