#pragma once
// The process-wide structured logger. One JSON object per line in the log file
// ({"level":..., fields in the order added..., "time":"2024/03/05 14:07:09", "message":...});
// under --debug the same events also go to the console in a one-line text form.
// Until start-up configures it, the logger discards everything.

#include <fmt/core.h>
#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <string>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velka::io {
class Output;
}

namespace velka::log {

enum class Level { Debug, Info, Warn, Error, Fatal, Panic };

/// "debug", "info", ...
std::string_view levelName(Level level);

/// One event as handed to writers.
struct Event {
  Level level;
  std::string time;  // "2024/03/05 14:07:09", local time
  std::string message;
  /// Fields in the order added: name and the value's JSON text.
  std::vector<std::pair<std::string, std::string>> fields;
};

/// Where formatted events go.
class Writer {
 public:
  virtual ~Writer() = default;
  /// "json", "text", or for a tee the kinds of its parts joined with "|".
  virtual std::string type() const = 0;
  /// Writes one formatted event (a JSON line for "json" writers).
  virtual bool write(std::string_view event) = 0;
  /// Writers that format the console form get the structured event instead of a JSON line.
  virtual bool isText() const { return false; }
  /// Writes one event; by default as its JSON line through write(). Text writers format the
  /// console form, tees hand the event to each part.
  virtual bool writeEvent(const Event& event);
};

/// The JSON line of an event: {"level":..., fields..., "time":..., "message":...} and a line feed.
std::string jsonLine(const Event& event);
/// The console form of an event (without colours when `colour` is false), with a line feed.
std::string consoleLine(const Event& event, bool colour);

class Logger {
 public:
  /// A logger at level info writing to a discarding text writer.
  Logger();

  void debug(std::string_view message) const { log(Level::Debug, message); }
  void info(std::string_view message) const { log(Level::Info, message); }
  void warn(std::string_view message) const { log(Level::Warn, message); }
  void error(std::string_view message) const { log(Level::Error, message); }
  /// Logs, closes the output if it can be closed, ends the process with status 1.
  [[noreturn]] void fatal(std::string_view message) const;
  /// Logs, then raises a crash (throws velka::log::Crash) whose value is the message.
  [[noreturn]] void panic(std::string_view message) const;

  template <typename... A>
  void debugf(fmt::format_string<A...> f, A&&... a) const {
    if (enabled(Level::Debug)) log(Level::Debug, fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void infof(fmt::format_string<A...> f, A&&... a) const {
    if (enabled(Level::Info)) log(Level::Info, fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void warnf(fmt::format_string<A...> f, A&&... a) const {
    if (enabled(Level::Warn)) log(Level::Warn, fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void errorf(fmt::format_string<A...> f, A&&... a) const {
    log(Level::Error, fmt::format(f, std::forward<A>(a)...));
  }

  /// Derived logger adding the field `area`.
  Logger forArea(std::string_view area) const;
  /// Derived logger adding a text field.
  Logger with(std::string_view key, std::string_view value) const;
  Logger with(std::string_view key, const char* value) const { return with(key, std::string_view(value)); }
  Logger with(std::string_view key, long long value) const;
  Logger with(std::string_view key, int value) const { return with(key, static_cast<long long>(value)); }
  Logger with(std::string_view key, bool value) const;
  /// Any other integer type (sizes, counts).
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Logger with(std::string_view key, I value) const {
    if constexpr (std::is_signed_v<I>)
      return with(key, static_cast<long long>(value));
    else
      return withJson(key, std::to_string(value));
  }
  Logger with(std::string_view key, double value) const;
  /// Derived logger adding a field with the value's JSON (objects, lists, anything).
  Logger withValue(std::string_view key, const nlohmann::ordered_json& value) const;
  /// Derived logger adding a field whose value is already JSON text (objects, lists).
  Logger withJson(std::string_view key, std::string jsonText) const;
  /// Derived logger adding `error` with the error's text.
  Logger withErr(const Error& error) const;
  /// Derived logger adding the map's text fields, sorted by key.
  Logger withFields(const std::map<std::string, std::string>& fields) const;

  bool enabled(Level level) const { return level >= level_; }
  Level level() const { return level_; }
  std::string_view levelText() const { return levelName(level_); }
  /// Sets the level by name; a text that is no level name leaves it unchanged.
  Logger& setLevel(std::string_view name);
  Logger& setLevel(Level level) {
    level_ = level;
    return *this;
  }
  Logger& setOutput(std::shared_ptr<Writer> writer);
  std::shared_ptr<Writer> output() const { return output_; }

  void log(Level level, std::string_view message) const;

 private:
  Level level_ = Level::Info;
  std::shared_ptr<Writer> output_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

/// Raised by Logger::panic; the command framework turns it into the hook's error.
struct Crash {
  std::string message;
};

/// The process-wide logger.
Logger& global();
/// Shorthand for global().withErr(error).
Logger withErr(const Error& error);

/// A text (console form) writer on the stream; a null stream discards. Colours only when the
/// stream is a terminal.
std::shared_ptr<Writer> newTextWriter(std::shared_ptr<io::Output> stream);
/// A JSON-lines writer on the stream, writes serialised by a lock.
std::shared_ptr<Writer> newJsonWriter(std::shared_ptr<io::Output> stream);
/// A writer handing each event to every writer in order.
std::shared_ptr<Writer> newTeeWriter(std::vector<std::shared_ptr<Writer>> writers);

}  // namespace velka::log
