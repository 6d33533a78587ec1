#include "cmd/root.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/console/step.h"
#include "base/io.h"
#include "base/log.h"
#include "base/fs.h"
#include <api/client.h>
#include <api/session.h>
#include <cache/cache.h>
#include <net/upstream.h>
#include <telemetry/command_data.h>
#include <telemetry/reporting.h>
#include <telemetry/sender.h>
#include <telemetry/tracking.h>
#include "cmd/analyze/analyze.h"
#include "cmd/backup/backup.h"
#include "cmd/check_updates/check_updates.h"
#include "cmd/completion/completion.h"
#include "cmd/config/config.h"
#include "cmd/config/flags.h"
#include "cmd/discover/discover.h"
#include "cmd/doctor/doctor.h"
#include "cmd/export/export.h"
#include "cmd/get/get.h"
#include "cmd/login/login.h"
#include "cmd/login/vsphere/vsphere.h"
#include "cmd/ping/ping.h"
#include "cmd/request/request.h"
#include "cmd/restore/restore.h"
#include "cmd/sync/sync.h"
#include "cmd/version/version.h"
#include <config/config.h>
#include <message/catalogue.h>
#include "velka/build_settings.h"
#include <version/version.h>

namespace velka::cmd {

// ---- options ----

std::string defaultAppDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/velka";
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  } else {
    home = ".";
  }
  return home + "/.config/velka";
}

Options::Options() {
  std::string dir = defaultAppDir();
  cacheFile = dir + "/velka.db";
  configFile = dir + "/config.yaml";
  logFile = dir + "/velka.log";
}

Options::~Options() = default;

cli::Streams Options::streams() {
  if (!streams_) streams_ = cli::Streams{io::stdoutStream(), io::stderrStream(), io::stdinStream()};
  return *streams_;
}

std::shared_ptr<console::Step> Options::newStep(std::string_view title) {
  cli::Streams s = streams();
  console::Request request;
  request.useLogger = false;
  request.useTerminal = true;
  request.reader = s.reader;
  request.writer = s.writer;
  request.errWriter = s.errWriter;
  return console::newStepFor(title, request);
}

std::shared_ptr<console::Step> Options::newStepFor(std::string_view title, const console::Request& request) {
  return console::newStepFor(title, request);
}

Result<config::Config*> Options::getConfig() {
  if (config_) return config_.get();
  if (auto st = config::ensureFile(configFile); !st) return fail(st.error());
  auto cfg = std::make_unique<config::Config>();
  cfg->attachManager();
  config_ = std::move(cfg);
  return config_.get();
}

Result<api::Client*> Options::getAPI() {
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
  client_ = std::shared_ptr<api::Client>(std::move(*client));
  return client_.get();
}

// ---- the root command ----

namespace {

class RootCmd : public cli::RootCmder {
 public:
  explicit RootCmd(Options& options) : o_(options) {}

  // Syncer: the options'.
  Result<api::Client*> getAPI() override { return o_.getAPI(); }
  Result<config::Config*> getConfig() override { return o_.getConfig(); }
  std::shared_ptr<console::Step> newStep(std::string_view title) override { return o_.newStep(title); }
  std::shared_ptr<console::Step> newStepFor(std::string_view title, const console::Request& request) override {
    return o_.newStepFor(title, request);
  }
  cli::Streams streams() override { return o_.streams(); }

  Status beforeChild(cli::Command& cmd, const cli::Args&) override {
    o_.setStreams(cli::Streams{cmd.outOrStdout(), cmd.errOrStderr(), cmd.inOrStdin()});
    if (auto st = initLogger(); !st) return st;
    if (auto st = initCache(cmd); !st) return st;
    if (auto st = loadConfig(cmd); !st) return st;
    startUpdateCheck(cmd);
    initTracking(cmd);
    initReporting();
    return {};
  }

  Status run(cli::Command& cmd, const cli::Args&) override {
    if (o_.showVersion) {
      printVersion(o_);
      return {};
    }
    step()->status(banner());
    return cmd.help();
  }

  // The update check started with the command; its notice comes after the command's output.
  Status afterChild(cli::Command&, const cli::Args&) override {
    commandSucceeded_ = true;
    return {};
  }

  Status initLogger() {
    log::Logger& logger = log::global();
    logger.setLevel(log::Level::Info);
    if (o_.debug) {
      logger.setLevel(log::Level::Debug);
      // The console copy shares the error stream with progress and messages: the output
      // stream carries the command's data alone, so it can be piped or redirected.
      logger.setOutput(log::newTextWriter(streams().errWriter));
    }
    if (auto st = fs::makePath(o_.logFile); !st) {
      logger.withErr(st.error()).error("Failed to make log directory");
      return st;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (o_.keepLog ? O_APPEND : O_TRUNC);
    int fd = ::open(o_.logFile.c_str(), flags, 0600);
    if (fd < 0) {
      Error err = fs::pathError("open", o_.logFile, errno);
      logger.withErr(err).errorf("Failed to create/open log file {}", o_.logFile);
      return fail(std::move(err));
    }
    // The file stays open for the life of the process.
    auto file = log::newJsonWriter(std::make_shared<io::FdOutput>(fd));
    if (o_.debug) logger.setOutput(log::newTeeWriter({logger.output(), file}));
    else logger.setOutput(file);
    logger.debug("Logger initialized");
    return {};
  }

  // The store is checked (opened, locked, written and read) before the command runs, unless
  // the command keeps no local state; then it only opens if something uses it.
  Status initCache(cli::Command& cmd) {
    if (auto st = fs::makePath(o_.cacheFile); !st) return st;
    if (cmd.annotations().skipStoreCheck) {
      cache::configure(o_.cacheFile);
      return {};
    }
    return cache::init(o_.cacheFile);
  }

  // Defaults, config.yaml, the environment, then the configuration flags the user gave.
  Status loadConfig(cli::Command& cmd) {
    auto cfg = o_.getConfig();
    if (!cfg) return fail(cfg.error());
    ConfigFlags flags(cmd.flags());
    return (*cfg)->load(o_.configFile, &flags);
  }

  // Outside development builds: client and user ids, the first-run notice, the "begin" event.
  void initTracking(cli::Command& cmd) {
    telemetry::tracking::Setup setup;
    setup.userId = [this]() -> Result<std::string> {
      auto cfg = o_.getConfig();
      if (!cfg) return fail(cfg.error());
      // Without a workspace there is no one to ask for a token: the hits go without a user.
      if ((*cfg)->velka.url.empty()) return std::string();
      api::AuthConfig auth =
          api::authConfigFrom(**cfg, {o_.tlsInsecure, o_.tlsCertKey, o_.tlsCertFile, o_.tlsKeyLogFile});
      return api::userSubject(auth, api::cacheStore(cache::current()));
    };
    setup.showNotice = [this](std::string_view text) { step()->status(text); };
    telemetry::tracking::initTracking(telemetry::trackingDataFor(cmd.parser(), Status{}), setup);
  }

  // Outside development builds: crash reporting with the configured e-mail and the command line.
  void initReporting() {
    if (version::isDevelopmentBuild()) return;
    const std::string email = o_.config().velka.email;
    telemetry::reporting::initReporting(email, o_.commandLine, o_.debug);
  }

  // The release check runs in the background while the command runs (not in development
  // builds, not for commands annotated skipUpdates).
  void startUpdateCheck(cli::Command& cmd) { upstream::startCheck(cmd.annotations().skipUpdates); }

  // After the command, outside services get one short grace, shared: the update notice (after
  // a successful command) if the answer is there by then, and what the sender has not sent yet.
  // Whatever is still on its way then is cancelled, so no silent service holds the run up.
  void finishOutside() {
    const auto deadline = std::chrono::steady_clock::now() + kOutsideGrace;
    if (commandSucceeded_) {
      upstream::showNotice(deadline, [this](std::string_view text) { step()->error(text); });
    }
    upstream::processCheck().stop();
    telemetry::sender().finish(deadline);
  }

  void submitReporting(const Status& status) {
    telemetry::reporting::submitReporting(status ? nullptr : &status.error());
  }

  void submitTracking(cli::ParserCommand& executed, const Status& status) {
    telemetry::tracking::submitTracking(telemetry::trackingDataFor(executed, status));
  }

  void onExecuted(cli::ParserCommand& executed, const Status& status) {
    cli::Streams s = streams();
    message::FrameData data{o_.logFile, guideFor(executed)};
    const Error* err = status ? nullptr : &status.error();
    if (auto st = message::executeForError(*s.errWriter, err, data); !st) {
      log::global().withErr(st.error()).error("Failed to process command error");
    }
    submitReporting(status);
    submitTracking(executed, status);
  }

  // The guide page of the command, else of its nearest ancestor that has one.
  static std::string guideFor(cli::ParserCommand& command) {
    for (cli::ParserCommand* c = &command; c != nullptr; c = c->parent()) {
      std::string guide = cli::Annotations::from(c->annotations()).guide;
      if (!guide.empty()) return guide;
    }
    return {};
  }

 private:
  // How long the end of a run waits for the update site, the analytics collector and the
  // crash-report service together.
  static constexpr std::chrono::milliseconds kOutsideGrace{800};

  Options& o_;
  bool commandSucceeded_ = false;
};

RootCmd& rootOf(const cli::Command& command) { return *static_cast<RootCmd*>(command.cmder()); }

}  // namespace

cli::Command newCmd(Options& o) {
  cli::Params params;
  params.use = "velka";
  params.shortText = "A set of CLI tools to work with the Velka Corvane API";
  params.longText =
      "A set of CLI tools to aid in data center and cloud migration projects.\n"
      "Integrates directly with the Velka Corvane API.\n"
      "\n"
      "To get started you can use the --help to see the available subcommands.\n"
      "If you need more help, check out the guides at " +
      cli::guidesSite();
  params.silenceErrors = true;
  params.silenceUsage = true;
  // Alone the root prints the banner and help, or the version: no local state.
  params.annotations.skipStoreCheck = true;
  params.flags = [&o](cli::FlagSet& fs) { fs.boolVar(o.showVersion, "version", "v", false, "Print version"); };
  params.persistentFlags = [&o](cli::FlagSet& fs) {
    fs.textVar(o.configFile, "config", "", o.configFile, "Config file");
    fs.textVar(o.cacheFile, "cache", "", o.cacheFile, "Cache file");
    fs.textVar(o.logFile, "log-file", "", o.logFile, "Log file");
    fs.boolVar(o.keepLog, "keep-log", "", false, "Do not overwrite previous log file entries");
    fs.textVar(o.tlsKeyLogFile, "ssl-key-log-file", "", "",
               "Path to a file where the TLS/SSL key log data will be exported. If the file exists, it will be "
               "overwritten.");
    fs.boolVar(o.debug, "debug", "", false, "Turn on verbose debug logging");
    fs.boolVar(o.tlsInsecure, "ssl-insecure", "", false, "Use insecure TLS/SSL communication with the API.").hidden = true;
    fs.textVar(o.tlsCertFile, "ssl-cert-file", "", "", "Path to a valid custom TLS/SSL certificate file.").hidden = true;
    fs.textVar(o.tlsCertKey, "ssl-cert-key", "", "", "Path to a valid custom TLS/SSL certificate key.").hidden = true;
    for (const char* name : {"config", "cache", "log-file", "ssl-key-log-file", "ssl-cert-file", "ssl-cert-key"}) {
      (void)fs.markFilename(name);
    }
    addConfigFlags(fs);
  };
  // Children in the order of the tree; each command folder gives one builder.
  params.children = {
      newConfigCmd(o),  newVersionCmd(o), newCheckUpdatesCmd(o), newGetCmd(o),        newRequestCmd(o),
      newPingCmd(o),    newSyncCmd(o),    newLoginCmd(o, {login::newVsphereCmd(o)}),
      newExportCmd(o),  newDiscoverCmd(o), newCompletionCmd(o), newAnalyzeCmd(o),
      newBackupCmd(o),  newRestoreCmd(o), newDoctorCmd(o),
  };
  return cli::newCommand(std::make_shared<RootCmd>(o), std::move(params));
}

int execute(Options& o, cli::Args args) {
  // A crash inside a command hook is filed as a crash report (queued while it cannot be sent).
  cli::setCrashReporter([](std::string_view message) { telemetry::reporting::submitCrash(std::string(message)); });
  cli::Command root = newCmd(o);
  // A shell asking for completions at each tab: the candidates alone, no start-up, no
  // tracking, no update notice.
  if (cli::isCompletionRequest(args)) return root.execute(std::move(args)).status ? 0 : 255;
  cli::Execution ex = root.execute(std::move(args));
  rootOf(root).onExecuted(ex.command != nullptr ? *ex.command : root.parser(), ex.status);
  rootOf(root).finishOutside();
  return ex.status ? 0 : 255;
}

}  // namespace velka::cmd
