#include "base/console/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>

#include "base/io.h"
#include "base/runtime.h"

namespace velka::console {

struct TerminalMode::Saved {
  int fd;
  termios mode;
};

namespace {

/// Terminal modes currently changed, restored by the interrupt finalizer.
std::mutex changedMu;
std::list<TerminalMode::Saved*>& changed() {
  static std::list<TerminalMode::Saved*> list;
  return list;
}

void registerRestoreOnInterrupt() {
  static std::once_flag once;
  std::call_once(once, [] {
    runtime::addFinalizer([] {
      std::lock_guard lock(changedMu);
      for (auto* s : changed()) ::tcsetattr(s->fd, TCSANOW, &s->mode);
    });
  });
}

}  // namespace


bool isTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

bool isColourTerminal(const io::Output& stream) {
  if (!isTerminal(stream.fd())) return false;
  if (std::getenv("NO_COLOR")) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::string_view(term) == "dumb");
}

TerminalMode::TerminalMode(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {
  std::lock_guard lock(changedMu);
  changed().push_back(saved_.get());
}

TerminalMode::~TerminalMode() {
  std::lock_guard lock(changedMu);
  ::tcsetattr(saved_->fd, TCSANOW, &saved_->mode);
  changed().remove(saved_.get());
}

Result<std::unique_ptr<TerminalMode>> TerminalMode::change(int fd, bool raw) {
  termios old{};
  if (::tcgetattr(fd, &old) != 0) return fail(Error(std::string("not a terminal: ") + std::strerror(errno)));
  termios now = old;
  now.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (raw) {
    now.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    now.c_cc[VMIN] = 1;
    now.c_cc[VTIME] = 0;
  }
  registerRestoreOnInterrupt();
  if (::tcsetattr(fd, TCSANOW, &now) != 0) return fail(Error(std::string("terminal mode: ") + std::strerror(errno)));
  return std::unique_ptr<TerminalMode>(new TerminalMode(std::make_unique<Saved>(Saved{fd, old})));
}

Result<std::unique_ptr<TerminalMode>> TerminalMode::noEcho(int fd) { return change(fd, false); }
Result<std::unique_ptr<TerminalMode>> TerminalMode::raw(int fd) { return change(fd, true); }

}  // namespace velka::console
