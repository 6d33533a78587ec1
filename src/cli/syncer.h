#pragma once
// What a command reaches the rest of the program through: its streams, the configuration, the
// workspace API client and console steps. The root options implement it once for the process;
// tests hand commands a fake one.

#include <memory>
#include <string_view>

#include "base/error.h"

namespace velka::io {
class Output;
class Input;
}  // namespace velka::io
namespace velka::config {
class Config;
}
namespace velka::api {
class Client;
}
namespace velka::console {
class Step;
struct Request;
}  // namespace velka::console

namespace velka::cli {

/// The output, error and input streams of the running command (shared, never null once made).
struct Streams {
  /// Normal output of the command.
  std::shared_ptr<io::Output> writer;
  /// Error and progress output.
  std::shared_ptr<io::Output> errWriter;
  /// Input of the command (prompts, piped documents).
  std::shared_ptr<io::Input> reader;
};

/// A crash whose value is an error. Raised by Syncer::config()/api() when the configuration or
/// the client cannot be made; the hook wrapper turns it into the hook's error.
struct ErrorCrash {
  Error error;
};

/// Raises an ErrorCrash with `error` (never returns).
[[noreturn]] void raiseCrash(Error error);

class Syncer {
 public:
  virtual ~Syncer() = default;

  /// The workspace API client, made on first use (may prompt for the workspace and
  /// credentials). The pointer is owned by the Syncer and lives as long as it does.
  virtual Result<api::Client*> getAPI() = 0;
  /// The configuration, made on first use. Owned by the Syncer.
  virtual Result<config::Config*> getConfig() = 0;
  /// A console step with `title` on the program's streams.
  virtual std::shared_ptr<console::Step> newStep(std::string_view title) = 0;
  /// The step made for exactly `request` (terminal, log or muted step).
  virtual std::shared_ptr<console::Step> newStepFor(std::string_view title, const console::Request& request) = 0;
  /// The streams of the running command.
  virtual Streams streams() = 0;

  /// newStep with an empty title.
  std::shared_ptr<console::Step> step() { return newStep(""); }
  /// getAPI(), raising an ErrorCrash on failure (the hook wrapper makes it the command's error).
  api::Client& api() {
    auto r = getAPI();
    if (!r) raiseCrash(std::move(r.error()));
    return **r;
  }
  /// getConfig(), raising an ErrorCrash on failure.
  config::Config& config() {
    auto r = getConfig();
    if (!r) raiseCrash(std::move(r.error()));
    return **r;
  }
};

}  // namespace velka::cli
