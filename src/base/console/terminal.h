#pragma once
// Terminal facts and modes for the console: whether a stream is a terminal, whether it shows
// colours, and scoped terminal modes (no echo for hidden input, raw keys for selections) that
// are restored when the scope ends and also when an interrupt ends the process meanwhile.

#include <memory>

#include "base/error.h"

namespace velka::io {
class Output;
class Input;
}  // namespace velka::io

namespace velka::console {

/// Whether the descriptor is a terminal.
bool isTerminal(int fd);
/// Whether the stream is a terminal that shows colours (TERM not "dumb", NO_COLOR unset).
bool isColourTerminal(const io::Output& stream);

/// A changed terminal mode, restored by the destructor. While it is held, an interrupt that
/// ends the process restores it too (through the shutdown finalizers).
class TerminalMode {
 public:
  /// Echo off (lines still edited by the terminal). Error when the descriptor is no terminal.
  static Result<std::unique_ptr<TerminalMode>> noEcho(int fd);
  /// Keys one at a time without echo (signals such as Ctrl+C still work).
  static Result<std::unique_ptr<TerminalMode>> raw(int fd);
  ~TerminalMode();
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

 public:
  struct Saved;

 private:
  static Result<std::unique_ptr<TerminalMode>> change(int fd, bool raw);
  explicit TerminalMode(std::unique_ptr<Saved> saved);
  std::unique_ptr<Saved> saved_;
};

}  // namespace velka::console
