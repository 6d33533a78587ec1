// scratch: not committed
#include "base/io.h"
#include "base/runtime.h"
#include "cmd/config/config.h"
#include "cmd/config/flags.h"
#include "cmd/root.h"
#include "config/config.h"
#include "message/catalogue.h"

namespace {
using namespace velka;
cli::Command* gRoot = nullptr;
class WiredOptions : public cmd::Options {
 public:
  Result<config::Config*> getConfig() override {
    if (config_) return config_.get();
    if (auto st = config::ensureFile(configFile); !st) return fail(st.error());
    auto cfg = std::make_unique<config::Config>();
    cfg->attachManager();
    cmd::ConfigFlags flags((*gRoot)->persistentFlags());
    if (auto st = cfg->load(configFile, &flags); !st) return fail(st.error());
    config_ = std::move(cfg);
    return config_.get();
  }
 private:
  std::unique_ptr<config::Config> config_;
};
}  // namespace

int main(int argc, char** argv) {
  runtime::installSignalHandler();
  WiredOptions o;
  cli::Command root = cmd::newCmd(o);
  gRoot = &root;
  cmd::addConfigFlags(root->persistentFlags());
  root->addCommand(cmd::newConfigCmd(o).node());
  cli::Execution ex = root.execute(cli::Args(argv + 1, argv + argc));
  if (!ex.status) {
    message::FrameData data{o.logFile, ""};
    (void)message::executeForError(*io::stderrStream(), &ex.status.error(), data);
  }
  return ex.status ? 0 : 255;
}
