#pragma once
// The root command `velka`: its options (file locations and switches), the one Syncer of the
// program, and the start-up and shut-down steps that surround every command.
//
// Default file locations: the per-user folder "velka" under $XDG_CONFIG_HOME, or ~/.config
// when that is unset or empty (the roaming application-data folder on Windows), holding
// config.yaml, velka.db and velka.log.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace velka::cmd {

class Options : public cli::Syncer {
 public:
  /// Options with the default file locations.
  Options();
  ~Options() override;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // Syncer.
  Result<api::Client*> getAPI() override;
  Result<config::Config*> getConfig() override;
  std::shared_ptr<console::Step> newStep(std::string_view title) override;
  std::shared_ptr<console::Step> newStepFor(std::string_view title, const console::Request& request) override;
  /// The streams; made from the standard streams on first use when beforeChild has not set them.
  cli::Streams streams() override;
  /// Replaces the streams (beforeChild sets those of the executed command).
  void setStreams(cli::Streams streams) { streams_ = std::move(streams); }
  bool hasStreams() const { return streams_.has_value(); }

  bool showVersion = false;   // --version
  bool keepLog = false;       // --keep-log
  bool debug = false;         // --debug
  std::string cacheFile;      // --cache
  std::string configFile;     // --config
  std::string logFile;        // --log-file
  bool tlsInsecure = false;   // --ssl-insecure
  std::string tlsCertKey;     // --ssl-cert-key
  std::string tlsCertFile;    // --ssl-cert-file
  std::string tlsKeyLogFile;  // --ssl-key-log-file
  /// The process's command line, program path first (crash reports carry it).
  std::vector<std::string> commandLine;

 private:
  std::optional<cli::Streams> streams_;
  std::unique_ptr<config::Config> config_;
  // Shared so that the client's type need not be complete where the options die.
  std::shared_ptr<api::Client> client_;
};

/// The per-user folder of the program's files ("$XDG_CONFIG_HOME/velka" or "~/.config/velka").
std::string defaultAppDir();

/// Builds the root command with its children.
cli::Command newCmd(Options& options);

/// The whole run of the process on `args` (without the program name): builds the tree,
/// executes it, renders any error on the error stream. Gives the exit status: 0 on success,
/// 255 on failure.
int execute(Options& options, cli::Args args);

}  // namespace velka::cmd
