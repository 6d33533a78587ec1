#include "cmd/doctor/doctor.h"

#include <fmt/format.h>

#include "api/client.h"
#include "api/session.h"
#include "base/console/checked.h"
#include "base/console/spinner.h"
#include "base/context.h"
#include "base/io.h"
#include "base/log.h"
#include "base/text.h"
#include "cache/cache.h"
#include "cmd/root.h"
#include "code/analyzers.h"
#include "config/config.h"
#include "discovery/impact.h"
#include "docker/docker.h"
#include "message/catalogue.h"
#include "net/upstream.h"
#include "velka/build_settings.h"
#include "version/version.h"

namespace velka::cmd {

namespace {

// Sub-items show no empty lines, whatever the explanations they quote hold.
console::Checked sub(bool ok, std::string_view title) { return {ok, text::stripExtraLineBreaks(title), {}}; }

class DoctorCmd : public cli::SyncerCmder<> {
 public:
  explicit DoctorCmd(Options& o) : SyncerCmder(o), o_(o) {}

  Status run(cli::Command&, const cli::Args&) override {
    out_ = streams().writer;
    Context ctx;
    diagnoseProgram();
    diagnoseApi();
    diagnoseDocker(ctx);
    diagnoseZonerake();
    diagnoseVsphere();
    return {};
  }

 private:
  void print(const console::Checked& block) { block.print(*out_); }

  void diagnoseProgram() {
    console::Checked block{true, "Velka Tools " + std::string(version::text()), {}};
    auto upstream = upstream::Upstream();
    if (!upstream) {
      log::global().withErr(upstream.error()).error("Failed obtaining upstream version");
      block.subItems.push_back(sub(false, "Upstream version check failed: " + message::getForErrorOnly(upstream.error())));
      block.ok = false;
    }
    auto current = version::NewVersion(version::text());
    if (!current) {
      block.subItems.push_back(sub(false, message::getForErrorOnly(current.error())));
      block.ok = false;
      print(block);
      return;
    }
    if (upstream) {
      if (upstream->equal(*current)) {
        block.subItems.push_back(sub(true, "Version is up to date."));
      } else {
        block.ok = false;
        block.subItems.push_back(sub(
            false, fmt::format("Updates available.\nGo to {} for update instructions.", build::kUpdateInstructionsUrl)));
      }
    }
    block.subItems.push_back(sub(true, "Config file in use: " + o_.configFile));
    if (!o_.logFile.empty()) block.subItems.push_back(sub(true, "Logfile location: " + o_.logFile));
    print(block);
  }

  void diagnoseApi() {
    const config::Config& cfg = config();
    api::AuthConfig auth =
        api::authConfigFrom(cfg, {o_.tlsInsecure, o_.tlsCertKey, o_.tlsCertFile, o_.tlsKeyLogFile});
    const bool configured = !cfg.velka.url.empty() && !cfg.velka.email.empty();
    console::Checked block{configured, "Velka Corvane API configuration", {}};
    if (!configured) {
      block.subItems.push_back(
          sub(false, "Velka Corvane API connection not configured.\nRun 'velka login' to set it up."));
      print(block);
      return;
    }
    block.subItems.push_back(sub(true, "Velka Corvane API connection configured OK."));
    print(block);

    console::Checked connection{true, "Velka Corvane API connection", {}};
    auto client = api::Client::createWithJwt(auth, api::cacheStore(cache::current()), api::curlClientFactory());
    if (!client) {
      connection.ok = false;
      connection.subItems.push_back(sub(false, "Velka Corvane API failed: " + message::getForErrorOnly(client.error())));
    } else if (auto health = (*client)->healthCheck(); !health) {
      connection.ok = false;
      connection.subItems.push_back(
          sub(false, "Velka Corvane API connection failed: " + message::getForErrorOnly(health.error())));
    } else {
      connection.subItems.push_back(sub(true, "Velka Corvane API connect OK."));
    }
    print(connection);
  }

  void diagnoseDocker(const Context& ctx) {
    console::spinners::start("Diagnosing Docker...");
    console::Checked block{true, "Docker", {}};
    auto versions = docker::version(ctx);
    if (!versions) {
      block.ok = false;
      const Error& err = versions.error();
      if (err.is(docker::kConnectionFailedError)) {
        block.subItems.push_back(sub(false, fmt::format("Docker not installed or server not responding.\n"
                                                        "Either start the docker daemon or go to {}\n"
                                                        "for installation instructions.",
                                                        build::kDockerInstallUrl)));
      } else if (err.is(docker::kPermissionDeniedError)) {
        block.subItems.push_back(sub(false, message::getForErrorOnly(err)));
      } else {
        block.subItems.push_back(sub(false, err.text()));
      }
    } else {
      block.subItems.push_back(sub(true, fmt::format("Server {} \xe2\x80\xa2 API {} (min. {}) \xe2\x80\xa2 Client {}",
                                                     versions->version, versions->apiVersion,
                                                     versions->minAPIVersion, versions->clientVersion)));
      block.subItems.push_back(testPull(ctx, block.ok));
    }
    console::spinners::stop();
    print(block);
  }

  // Pulls the cloc analyzer's image and removes it again, unless the engine held it before: a
  // user's image (restored on an offline machine, say) is not ours to take away.
  static console::Checked testPull(const Context& ctx, bool& ok) {
    const docker::Image image = code::analyzerImage(code::kClocRepository);
    // An image that is not there is the usual case, no failure; one the engine could not say
    // anything about is left alone.
    auto exists = docker::imageExists(ctx, image);
    const bool held = !exists || *exists;
    if (auto pulled = docker::pull(ctx, image); !pulled) {
      ok = false;
      const Error& err = pulled.error();
      if (err.text().find("unsupported os linux") != std::string::npos) {
        return sub(false, fmt::format("Docker daemon is configured to use Windows containers.\n"
                                      "Switch to Linux containers mode. Check {} for more info!",
                                      build::kContainerModesUrl));
      }
      return sub(false, "Pull: " + message::getForErrorOnly(err));
    }
    if (!held) (void)docker::removeImage(ctx, image);  // a failure is logged there
    return sub(true, "Pull from registry OK");
  }

  void diagnoseZonerake() {
    console::Checked block{true, "Zonerake", {}};
    if (auto path = discovery::locateZonerake()) {
      block.subItems.push_back(sub(true, "Zonerake at " + *path));
    } else {
      block.ok = false;
      block.subItems.push_back(
          sub(false, fmt::format("Zonerake not installed.\nGo to {} for installation instructions", build::kZonerakeUrl)));
    }
    print(block);
  }

  void diagnoseVsphere() {
    const config::Config& cfg = config();
    const bool configured = !cfg.vsphere.server.empty() && !cfg.vsphere.username.empty();
    console::Checked block{configured, "vSphere connection", {}};
    block.subItems.push_back(configured ? sub(true, "vSphere connection configured OK.")
                                        : sub(false,
                                              "vSphere connection not configured.\n"
                                              "Run 'velka login vsphere' to set it up."));
    print(block);
  }

  Options& o_;
  std::shared_ptr<io::Output> out_;
};

}  // namespace

cli::Command newDoctorCmd(Options& options) {
  cli::Params params;
  params.use = "doctor";
  params.shortText = "Diagnose dependencies and environment";
  params.args = cli::NoArgs;
  return cli::newCommand(std::make_shared<DoctorCmd>(options), std::move(params));
}

}  // namespace velka::cmd
