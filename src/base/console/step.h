#pragma once
// Console steps: how commands report. A step has a title; it announces itself, writes status
// and error lines and ends with a final line carrying a mark ("✓ " success, "x " failure).
// Terminal steps write to the command's streams, log steps to the process-wide logger, muted
// steps nowhere. Every step hands out a Prompter for questions.

#include <fmt/core.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/console/prompt.h"

namespace velka::io {
class Output;
class Input;
}  // namespace velka::io

namespace velka::console {

inline constexpr std::string_view kSuccessMark = "\xe2\x9c\x93 ";  // "✓ "
inline constexpr std::string_view kFailureMark = "x ";

/// What kind of step to make and on which streams.
struct Request {
  /// A log step (when useTerminal is false).
  bool useLogger = false;
  /// A terminal step (takes precedence).
  bool useTerminal = false;
  /// Input for prompts.
  std::shared_ptr<io::Input> reader;
  /// Normal output and prompts.
  std::shared_ptr<io::Output> writer;
  /// Error lines.
  std::shared_ptr<io::Output> errWriter;
};

class Step {
 public:
  virtual ~Step() = default;

  /// An error line.
  virtual void error(std::string_view text) = 0;
  /// Only the process-wide logger, at error / info / warn.
  virtual void logError(std::string_view text) = 0;
  virtual void logInfo(std::string_view text) = 0;
  virtual void logWarn(std::string_view text) = 0;
  virtual Prompter& prompt() = 0;
  /// Announces the step: its title.
  virtual void start() = 0;
  /// A status line.
  virtual void status(std::string_view text) = 0;
  /// The final line: the mark for `ok` and the title.
  void stop(bool ok) { stopWith(ok, title()); }
  /// The final line: the mark for `ok` and the text.
  virtual void stopWith(bool ok, std::string_view text) = 0;
  /// The title (empty for muted steps).
  virtual std::string title() const = 0;

  void success() { stop(true); }
  void failure() { stop(false); }

  template <typename... A>
  void errorf(fmt::format_string<A...> f, A&&... a) {
    error(fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void failuref(fmt::format_string<A...> f, A&&... a) {
    stopWith(false, fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void successf(fmt::format_string<A...> f, A&&... a) {
    stopWith(true, fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void stopf(bool ok, fmt::format_string<A...> f, A&&... a) {
    stopWith(ok, fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void statusf(fmt::format_string<A...> f, A&&... a) {
    status(fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void logErrorf(fmt::format_string<A...> f, A&&... a) {
    logError(fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void logInfof(fmt::format_string<A...> f, A&&... a) {
    logInfo(fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void logWarnf(fmt::format_string<A...> f, A&&... a) {
    logWarn(fmt::format(f, std::forward<A>(a)...));
  }
};

/// A terminal step when request.useTerminal, else a log step when request.useLogger, else a
/// muted step. Only the terminal step's prompt has streams.
std::shared_ptr<Step> newStepFor(std::string_view title, const Request& request);

}  // namespace velka::console
