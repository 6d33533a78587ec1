// velka_logs_driver: the program's root with the `analyze` group and the API session wired in,
// so the end-to-end tests of this folder run before (and independently of) the program's own
// root listing `analyze`. The tests use the real binary when its tree has the group.

#include "api/client.h"
#include "api/session.h"
#include "base/io.h"
#include "base/runtime.h"
#include "cache/cache.h"
#include "cmd/analyze/analyze.h"
#include "cmd/root.h"
#include "config/config.h"
#include "message/catalogue.h"

namespace {

using namespace velka;

class WiredOptions : public cmd::Options {
 public:
  Result<config::Config*> getConfig() override {
    if (config_) return config_.get();
    if (auto st = config::ensureFile(configFile); !st) return fail(st.error());
    auto cfg = std::make_unique<config::Config>();
    cfg->attachManager();
    if (auto st = cfg->load(configFile, nullptr); !st) return fail(st.error());
    config_ = std::move(cfg);
    return config_.get();
  }

  Result<api::Client*> getAPI() override {
    if (client_) return client_.get();
    auto cfg = getConfig();
    if (!cfg) return fail(cfg.error());
    api::SessionDeps deps;
    deps.config = *cfg;
    deps.tls = {tlsInsecure, tlsCertKey, tlsCertFile, tlsKeyLogFile};
    deps.newStep = [this](std::string_view title) { return newStep(title); };
    deps.tokens = api::cacheStore(cache::current());
    auto client = api::openSession(deps);
    if (!client) return fail(client.error());
    client_ = std::move(*client);
    return client_.get();
  }

 private:
  std::unique_ptr<config::Config> config_;
  std::unique_ptr<api::Client> client_;
};

}  // namespace

int main(int argc, char** argv) {
  runtime::installSignalHandler();
  WiredOptions o;
  cli::Command root = cmd::newCmd(o);
  if (root->findChild("analyze") == nullptr) root->addCommand(cmd::newAnalyzeCmd(o).node());
  cli::Execution ex = root.execute(cli::Args(argv + 1, argv + argc));
  if (!ex.status) {
    message::FrameData data{o.logFile, ""};
    (void)message::executeForError(*io::stderrStream(), &ex.status.error(), data);
  }
  return ex.status ? 0 : 255;
}
