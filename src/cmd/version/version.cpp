#include "cmd/version/version.h"

#include <fmt/core.h>

#include "base/console/step.h"
#include "velka/build_settings.h"
#include "version/version.h"

namespace velka::cmd {

namespace {

class VersionCmd : public cli::SyncerCmder<> {
 public:
  using SyncerCmder::SyncerCmder;
  Status run(cli::Command&, const cli::Args&) override {
    printVersion(syncer_);
    return {};
  }
};

}  // namespace

std::string_view banner() {
  return "\n"
         "__     __   _ _\n"
         "\\ \\   / /__| | | ____ _\n"
         " \\ \\ / / _ \\ | |/ / _` |\n"
         "  \\ V /  __/ |   < (_| |\n"
         "   \\_/ \\___|_|_|\\_\\__,_|\n";
}

void printVersion(cli::Syncer& syncer) {
  auto step = syncer.newStep("Version");
  step->status(banner());
  step->statusf("Velka Tools {}", version::text());
  step->statusf("  Build date: {}", build::kBuildDate);
  step->statusf("  Built with: {}", build::kToolchain);
}

cli::Command newVersionCmd(cli::Syncer& syncer) {
  cli::Params params;
  params.use = "version";
  params.shortText = "Print version";
  params.longText = "Display version and build information about velka tools.";
  params.annotations.skipStoreCheck = true;
  return cli::newCommand(std::make_shared<VersionCmd>(syncer), std::move(params));
}

}  // namespace velka::cmd
