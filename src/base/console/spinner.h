#pragma once
// The spinner: an animation on the error stream while long work runs. Every 100 ms its worker
// redraws the line: carriage return, the next frame, a blank, the label and two blanks. There
// is one process-wide spinner (frames | / - \ on standard error); Disable() silences it (for
// output that must stay clean), Enable() brings it back.
//
// Only a terminal is animated: on a file or a pipe (`2>err.log`) frames and line clearing are
// left out, so the file holds only the final lines. A stream that is no operating-system file
// (a test's memory stream) is animated like a terminal.

#include <fmt/core.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velka::io {
class Output;
}

namespace velka::console {

class Spinner {
 public:
  explicit Spinner(std::shared_ptr<io::Output> writer, std::string_view frames = "|/-\\",
                   std::chrono::milliseconds tick = std::chrono::milliseconds(100));
  /// Stops the worker (without writing anything further).
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  /// Sets the label (see setLabel) and, when idle, starts the worker. On an active spinner only
  /// the label changes.
  void start(std::string_view label = "");
  /// When active: ends the worker, clears the line (on a terminal) and, when `label` is
  /// non-empty, writes it (made as by setLabel) followed by three blanks and a line feed.
  void stop(std::string_view label = "");
  /// The frames: the characters of the text, in order, repeated.
  void set(std::string_view frames);
  /// The stream the spinner draws on.
  void setWriter(std::shared_ptr<io::Output> writer);
  /// Clears the line on the current stream (when it is animated).
  void clearLine();
  bool active() const;
  std::string label() const;

  /// start/stop with values joined by blanks ({} each), like a print-line of them.
  template <typename... A>
  void startWith(const A&... values) {
    start(join(values...));
  }
  template <typename... A>
  void stopWith(const A&... values) {
    stop(join(values...));
  }
  template <typename... A>
  void stopf(fmt::format_string<A...> f, A&&... a) {
    stop(fmt::format(f, std::forward<A>(a)...));
  }

 private:
  template <typename... A>
  static std::string join(const A&... values) {
    std::string out;
    ((out += (out.empty() ? "" : " ") + fmt::format("{}", values)), ...);
    return out;
  }
  /// The label from a text: trimmed; empty keeps the current one; shorter than the current one
  /// is padded with blanks to its length in bytes. Caller holds mu_.
  void setLabelLocked(std::string_view text);
  void clearLineLocked();
  void run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<io::Output> writer_;
  bool animated_ = false;  // writer_ is a terminal (or memory)
  std::vector<std::string> frames_;
  std::size_t frame_ = 0;
  std::string label_;
  std::chrono::milliseconds tick_;
  bool active_ = false;
  bool stopSignal_ = false;
  std::thread worker_;
  std::mutex control_;  // serialises start/stop so one worker exists at most
};

/// The process-wide spinner (standard error).
Spinner& spinner();

namespace spinners {
/// The process-wide spinner's start/stop.
void start(std::string_view label = "");
void stop(std::string_view label = "");
/// Clears the line, then sends the process-wide spinner's output to a discarding sink.
void disable();
/// Sends it to standard error again.
void enable();
}  // namespace spinners

}  // namespace velka::console
