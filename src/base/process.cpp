#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/fs.h"

extern char** environ;

namespace velka::process {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Closes the descriptor on every exit of the scope unless released.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct SpawnState {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actionsMade = false, attrMade = false;
  ~SpawnState() {
    if (actionsMade) posix_spawn_file_actions_destroy(&actions);
    if (attrMade) posix_spawnattr_destroy(&attr);
  }
};

Error startError(const std::string& path, int errnum) { return fs::pathError("fork/exec", path, errnum); }

}  // namespace

Result<std::string> lookPath(std::string_view name) {
  const std::string wanted(name);
  if (wanted.find('/') != std::string::npos) {
    if (isExecutableFile(wanted)) return wanted;
    return fail(Error(std::string(kNotFound), fmt::format("exec: \"{}\": not an executable file", wanted)));
  }
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "";
  std::size_t start = 0;
  while (!wanted.empty() && start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = end > start ? path.substr(start, end - start) : std::string(".");
    candidate.append("/").append(wanted);
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return fail(Error(std::string(kNotFound), fmt::format("exec: \"{}\": executable file not found in $PATH", wanted)));
}

Result<std::string> executableDir() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return fail(fs::pathError("readlink", "/proc/self/exe", errno));
  std::string path(buf.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return fail(Error("readlink /proc/self/exe: not an absolute path"));
  return path.substr(0, slash == 0 ? 1 : slash);
}

Result<Outcome> run(const Command& command) {
  Fd outRead, outWrite, errRead, errWrite;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(startError(command.path, errno));
  outRead.fd = fds[0];
  outWrite.fd = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(startError(command.path, errno));
  errRead.fd = fds[0];
  errWrite.fd = fds[1];

  SpawnState spawn;
  if (posix_spawn_file_actions_init(&spawn.actions) != 0) return fail(startError(command.path, ENOMEM));
  spawn.actionsMade = true;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, outWrite.fd, 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, errWrite.fd, 2);
  if (posix_spawnattr_init(&spawn.attr) != 0) return fail(startError(command.path, ENOMEM));
  spawn.attrMade = true;
  // The program's own signal set-up (blocked signals, handlers) is not the child's business:
  // it starts with nothing blocked and the termination signals at their defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.path.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, command.path.c_str(), &spawn.actions, &spawn.attr, argv.data(), environ); rc != 0)
    return fail(startError(command.path, rc));
  outWrite.reset();
  errWrite.reset();

  Outcome outcome;
  bool tooLarge = false;
  std::array<char, 65536> buf{};
  std::array<pollfd, 2> watched{pollfd{outRead.fd, POLLIN, 0}, pollfd{errRead.fd, POLLIN, 0}};
  int open = 2;
  while (open > 0 && !tooLarge) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t n = ::read(watched[i].fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        watched[i].fd = -1;
        --open;
        continue;
      }
      const std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
      if (i == 0) {
        if (outcome.out.size() + chunk.size() > command.maxOutput) {
          tooLarge = true;
          break;
        }
        outcome.out.append(chunk);
      } else if (outcome.err.size() < command.maxError) {
        outcome.err.append(chunk.substr(0, command.maxError - outcome.err.size()));
      }
    }
  }
  if (tooLarge || open > 0) ::kill(pid, SIGKILL);
  outRead.reset();
  errRead.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(fs::pathError("wait", command.path, errno));
  }
  if (tooLarge) return fail(Error(fmt::format("{}: output exceeds {} bytes", command.path, command.maxOutput)));
  if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace velka::process
