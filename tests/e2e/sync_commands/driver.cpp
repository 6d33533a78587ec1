// velka_sync_driver: the program's root with the sync group and the API session wired in, for
// running the end-to-end tests of this folder before (and independently of) the program's own
// root. The tests use the real binary when its tree has `sync`, else this driver; point them
// at any binary with VELKA_E2E_BINARY.

#include "api/client.h"
#include "api/session.h"
#include "base/io.h"
#include "base/runtime.h"
#include "cache/cache.h"
#include "cmd/root.h"
#include "cmd/sync/sync.h"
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
  root->addCommand(cmd::newSyncCmd(o).node());
  cli::Execution ex = root.execute(cli::Args(argv + 1, argv + argc));
  if (!ex.status) {
    message::FrameData data{o.logFile, "sync-servers.html"};
    (void)message::executeForError(*io::stderrStream(), &ex.status.error(), data);
  }
  return ex.status ? 0 : 255;
}
