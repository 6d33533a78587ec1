#include "cmd/login/login.h"

#include <fmt/core.h>

#include "api/client.h"
#include "api/session.h"
#include "base/console/step.h"
#include "config/config.h"
#include "velka/build_settings.h"

namespace velka::cmd {

namespace {

class LoginCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args&) override { return runLogin(syncer_); }
};

}  // namespace

Status runLogin(cli::Syncer& syncer) {
  auto step = syncer.newStep("Velka Login");
  step->start();
  step->status(fmt::format(
      "\nDon't have a user account yet? Ask any of your current Velka Corvane\nadministrators to invite you to your "
      "organizations Workspace. \nOr if you are new to Velka Corvane, signup and create a new Workspace at\n{}\n\n",
      build::kSignupUrl));
  auto cfg = syncer.getConfig();
  if (!cfg) return fail(api::loginError(cfg.error().text()));
  config::Config& config = **cfg;
  auto& prompt = step->prompt();
  auto url = prompt.stringOrFallback("Velka Workspace", config.velka.url);
  if (!url) return fail(api::loginError(url.error().text()));
  config.velka.url = *url;
  config.markAnswered("velka.url");
  auto email = prompt.stringOrFallback("Velka E-Mail", config.velka.email);
  if (!email) return fail(api::loginError(email.error().text()));
  config.velka.email = *email;
  config.markAnswered("velka.email");

  auto client = syncer.getAPI();
  if (!client) {
    step->failuref("Login failed for Velka Tools.");
    return fail(api::loginError(client.error().text()));
  }
  step->successf("Login to {}://{} successful.", (*client)->scheme(), (*client)->host());
  return {};
}

cli::Command newLoginCmd(cli::Syncer& syncer, std::vector<cli::Command> children) {
  cli::Params params;
  params.use = "login";
  params.shortText = "Login to APIs";
  params.longText = fmt::format(
      "Use this command to log in to a Velka Corvane workspace.\nYou will need the following information:\n"
      "\tVelka Workspace URL = \"{}\"\n\tVelka E-Mail = \"{}\"\n\tVelka Password = \"*********\"\n"
      "Your password will not be saved in your configuration file. \nIf you need to do so, You can use the 'velka "
      "config set velka.password' command.\n",
      build::kExampleHost, build::kExampleEmail);
  params.annotations.guide = "velka-tools.html#login";
  params.args = cli::NoArgs;
  params.children = std::move(children);
  return cli::newCommand(std::make_shared<LoginCmd>(syncer), std::move(params));
}

}  // namespace velka::cmd
