#include "cmd/config/config.h"

#include <fmt/core.h>

#include "base/console/step.h"
#include "base/io.h"
#include "cmd/root.h"
#include "config/config.h"
#include "message/catalogue.h"
#include "velka/build_settings.h"

namespace velka::cmd {
namespace {

std::vector<std::string> completeKeys(cli::ParserCommand&, const cli::Args& args, std::string_view) {
  if (!args.empty()) return {};
  return config::knownKeys();
}

// Writes the command's usage text to the error stream when the argument count is wrong.
cli::ArgsValidator exactArgsWithUsage(int n, std::string (*usage)()) {
  return [n, usage](cli::ParserCommand& cmd, cli::Args& args) -> Status {
    auto st = cli::ExactArgs(n)(cmd, args);
    if (!st) cmd.errOrStderr()->write(usage());
    return st;
  };
}

void writeInvalidProperty(cli::Syncer& syncer, std::string_view key, config::Config& cfg) {
  syncer.streams().errWriter->write(message::invalidProperty(key, cfg.keys()));
}

class ListCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args&) override {
    auto step = newStep("Config");
    auto data = config().safeGetDataFor("");
    if (!data) return fail(data.error());
    for (const auto& [key, value] : *data) step->statusf("{} = {}", key, config::textOf(value));
    return {};
  }
};

class GetValueCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args& args) override {
    auto step = newStep("Config");
    config::Config& cfg = config();
    auto data = cfg.getDataFor(args.at(0));
    if (!data) {
      if (data.error().is(config::kKeyNotExistError)) writeInvalidProperty(*this, args.at(0), cfg);
      return fail(data.error());
    }
    for (const auto& [key, value] : *data) step->statusf("{} = {}", key, config::textOf(value));
    return {};
  }
};

class SetCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args& args) override {
    auto step = newStep("Set");
    const std::string& key = args.at(0);
    if (key.find("password") != std::string::npos) {
      step->error(
          "\nWARNING! Configuration file is not encrypted.\n"
          "Only your Velka Corvane password and vSphere password are encrypted using AES 256 bit encryption.\n"
          "Be aware that any other sensitive information will not be.");
    }
    if (key == config::kVelkaPassword) {
      step->error("\nWe advise you to use 'velka login' to authenticate to Velka Corvane API.\n");
    } else if (key == config::kVspherePassword) {
      step->error(
          "\nWe advise you to use read-only vSphere account and use either\n"
          "'--vsphere-password' or 'VSPHERE_PASSWORD' environment variable.\n");
    }
    config::Config& cfg = config();
    if (auto st = cfg.exists(key); !st) {
      writeInvalidProperty(*this, key, cfg);
      return st;
    }
    if (auto st = cfg.set(key, args.at(1)); !st) return st;
    // Everything in memory is written, values from the environment and flags included.
    if (auto st = cfg.saveAll(); !st) return st;
    step->statusf("Updated property: {}", key);
    return {};
  }
};

}  // namespace

cli::Command newConfigCmd(cli::Syncer& syncer) {
  cli::Params list;
  list.use = "list";
  list.shortText = "View Velka Tools properties";
  list.longText = list.shortText;

  cli::Params get;
  get.use = "get-value [KEY]";
  get.shortText = "Print the value of a Velka Tools property";
  get.longText = get.shortText;
  get.args = exactArgsWithUsage(1, message::getValueUsage);
  get.validArgsFunction = completeKeys;

  cli::Params set;
  set.use = "set [KEY] [VALUE]";
  set.shortText = "Set a Velka Tools property";
  set.longText = set.shortText;
  set.args = exactArgsWithUsage(2, message::setUsage);
  set.validArgsFunction = completeKeys;

  cli::Params group;
  group.use = "config [TYPE]";
  group.shortText = "View and edit Velka Tools properties";
  group.longText =
      "Use the velka config command to set, unset and list all the configuration\n"
      "details used by Velka Tools. This is useful for setting authentication\n"
      "credentials for the Velka Corvane API or other needed services.\n"
      "\n"
      "If --config parameter wasn't set, the following file will be used as the default\n"
      "configuration file: " +
      defaultAppDir() + "/config.yaml";
  group.example = fmt::format(
      "Use this command to manage various configuration details. For example you can\n"
      "set your email and password for the Velka Corvane API with:\n"
      "\n"
      "    velka config set velka.email {}\n"
      "    velka config set velka.password MySecretPassword\n"
      "    velka config set velka.url https://{}",
      build::kExampleEmail, build::kExampleHost);
  group.annotations.guide = "velka-tools.html#configuration-file";
  group.children.push_back(cli::newCommand(std::make_shared<ListCmd>(syncer), std::move(list)));
  group.children.push_back(cli::newCommand(std::make_shared<GetValueCmd>(syncer), std::move(get)));
  group.children.push_back(cli::newCommand(std::make_shared<SetCmd>(syncer), std::move(set)));
  return cli::newGroupCommand(std::move(group));
}

}  // namespace velka::cmd
