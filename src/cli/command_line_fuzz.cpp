// Fuzz target of the command-line parser: the input is an argument list (words separated by NUL
// bytes) executed against a small tree that declares every kind of flag (persistent and local,
// shorthands, values with defaults, lists, durations, numbers), required and mutually exclusive
// flags, aliases, groups and each kind of argument validator. Hooks only record that they ran;
// help and usage texts are rendered whenever the parser asks for them.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/io.h"
#include "cli/command.h"
#include "fuzz_check.h"

using namespace velka;
using velka::fuzz::require;

namespace {

class QuietSyncer : public cli::Syncer {
 public:
  Result<api::Client*> getAPI() override { return fail(std::string("no client")); }
  Result<config::Config*> getConfig() override { return fail(std::string("no config")); }
  std::shared_ptr<console::Step> newStep(std::string_view) override { return nullptr; }
  std::shared_ptr<console::Step> newStepFor(std::string_view, const console::Request&) override { return nullptr; }
  cli::Streams streams() override { return {out, out, nullptr}; }
  std::shared_ptr<io::StringOutput> out = std::make_shared<io::StringOutput>();
};

struct Counter {
  int runs = 0;
};

class Leaf : public cli::SyncerCmder<> {
 public:
  Leaf(cli::Syncer& s, Counter& c) : SyncerCmder(s), c_(c) {}
  Status run(cli::Command&, const cli::Args&) override {
    ++c_.runs;
    return {};
  }

 private:
  Counter& c_;
};

class Life : public cli::SyncerCmder<cli::LifecycleCmder> {
 public:
  Life(cli::Syncer& s, Counter& c) : SyncerCmder(s), c_(c) {}
  Status before(cli::Command& cmd, const cli::Args&) override { return cmd->markFlagRequired("name"); }
  Status run(cli::Command&, const cli::Args&) override {
    ++c_.runs;
    return {};
  }
  Status after(cli::Command&, const cli::Args&) override { return {}; }

 private:
  Counter& c_;
};

class Root : public cli::SyncerCmder<cli::RootCmder> {
 public:
  Root(cli::Syncer& s, Counter& c) : SyncerCmder(s), c_(c) {}
  Status beforeChild(cli::Command&, const cli::Args&) override { return {}; }
  Status run(cli::Command&, const cli::Args&) override {
    ++c_.runs;
    return {};
  }
  Status afterChild(cli::Command&, const cli::Args&) override { return {}; }

 private:
  Counter& c_;
};

struct Tree {
  QuietSyncer syncer;
  Counter counter;
  bool debug = false, version = false, force = false, quiet = false, toJson = false;
  int appId = 0;
  std::string name, output;
  std::chrono::nanoseconds timeout{};
  std::vector<std::string> tags;
  std::uint64_t size = 0;
  cli::Command root;

  Tree() {
    cli::Params life;
    life.use = "life";
    life.shortText = "Lifecycle command";
    life.flags = [this](cli::FlagSet& fs) {
      fs.intVar(appId, "app-id", "", 0, "Application ID");
      fs.textVar(name, "name", "n", "", "A name");
      fs.boolVar(force, "force", "f", false, "Force it");
      fs.boolVar(quiet, "quiet", "q", false, "Be quiet");
      fs.durationVar(timeout, "timeout", "t", std::chrono::minutes(15), "Time-out");
      fs.textListVar(tags, "tag", "", {"a"}, "Tags");
      fs.uint64Var(size, "size", "", 0, "Size");
    };
    cli::Params servers;
    servers.use = "servers [FILE]";
    servers.aliases = {"srv"};
    servers.shortText = "Sync servers";
    servers.args = cli::MaximumNArgs(1);
    servers.flags = [this](cli::FlagSet& fs) { fs.boolVar(toJson, "to-json", "", false, "As JSON"); };
    cli::Params apps;
    apps.use = "apps FILE";
    apps.shortText = "Sync apps";
    apps.args = cli::With({cli::ExactArgs(1), cli::AbsFile});
    cli::Params sync;
    sync.use = "sync";
    sync.shortText = "Sync things";
    sync.persistentFlags = [this](cli::FlagSet& fs) { fs.textVar(output, "output", "o", "out.json", "Output"); };
    sync.children = {cli::newCommand(std::make_shared<Leaf>(syncer, counter), servers),
                     cli::newCommand(std::make_shared<Leaf>(syncer, counter), apps)};
    cli::Params show;
    show.use = "show A B";
    show.shortText = "Show two";
    show.args = cli::RangeArgs(1, 2);
    show.validArgs = {"apps", "servers", "dbs"};
    cli::Params pick;
    pick.use = "pick";
    pick.shortText = "Pick a valid word";
    pick.args = cli::OnlyValidArgs;
    pick.validArgs = {"bash", "zsh"};
    cli::Params root;
    root.use = "velka";
    root.shortText = "The root";
    root.flags = [this](cli::FlagSet& fs) { fs.boolVar(version, "version", "v", false, "Print version"); };
    root.persistentFlags = [this](cli::FlagSet& fs) { fs.boolVar(debug, "debug", "", false, "Turn on debug"); };
    root.children = {cli::newCommand(std::make_shared<Life>(syncer, counter), life), cli::newGroupCommand(sync),
                     cli::newCommand(std::make_shared<Leaf>(syncer, counter), show),
                     cli::newCommand(std::make_shared<Leaf>(syncer, counter), pick)};
    this->root = cli::newCommand(std::make_shared<Root>(syncer, counter), root);
    this->root->setOut(syncer.out);
    this->root->setErr(syncer.out);
    this->root->markFlagsMutuallyExclusive({"version", "debug"});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text(data, size);
  cli::Args args;
  while (!text.empty() && args.size() < 64) {
    std::size_t nul = text.find('\0');
    args.emplace_back(text.substr(0, nul));
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
  }
  Tree tree;
  auto execution = tree.root.execute(args);
  require(execution.command != nullptr, "an execution without a command");
  require(tree.counter.runs <= 1, "more than one command ran");
  if (!execution.status) (void)execution.status.error().text();
  (void)execution.command->usageText();
  return 0;
}
