#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace velka::e2e {

namespace {

std::vector<std::string> environment(const ProcessSpec& spec) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& name : spec.unset) env.erase(name);
  for (auto& [k, v] : spec.env) env[k] = v;
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The argument and environment vectors of execve, made before fork (no allocation in the child).
struct ExecVectors {
  std::vector<std::string> envText;
  std::vector<char*> envp, argv;

  explicit ExecVectors(const ProcessSpec& spec) : envText(environment(spec)) {
    for (auto& s : envText) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    for (auto& s : spec.argv) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
  }
};

int reap(pid_t pid, ProcessResult& r) {
  int st = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
      if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
      return r.status;
    }
    usleep(50 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  r.timedOut = true;
  return -1;
}

}  // namespace

ProcessResult runInTerminal(const ProcessSpec& spec, const std::vector<Exchange>& script) {
  ProcessResult r;
  ExecVectors exec(spec);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  std::size_t next = 0, searchFrom = 0;
  auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200))) <= 0) continue;
    char buf[4096];
    ssize_t k = read(master, buf, sizeof buf);
    if (k <= 0) break;  // EIO: the program closed the terminal
    r.out.append(buf, static_cast<std::size_t>(k));
    while (next < script.size()) {
      auto at = r.out.find(script[next].waitFor, searchFrom);
      if (at == std::string::npos) break;
      searchFrom = at + script[next].waitFor.size();
      std::string line = script[next].answer + "\r";
      if (write(master, line.data(), line.size()) < 0) break;
      ++next;
    }
  }
  close(master);
  reap(pid, r);
  return r;
}

ProcessResult runProcess(const ProcessSpec& spec) {
  ProcessResult r;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;

  ExecVectors exec(spec);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setpgid(0, 0);
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  if (spec.input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) fds[outIdx = n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[errIdx = n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[inIdx = n++] = {in[1], POLLOUT, 0};
    if (poll(fds, n, static_cast<int>(std::min<long>(left.count(), 200))) < 0) continue;
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = read(fd, buf, sizeof buf);
      if (k > 0) into.append(buf, static_cast<std::size_t>(k));
      else open = false;
    };
    drain(outIdx, out[0], r.out, outOpen);
    drain(errIdx, err[0], r.err, errOpen);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(in[1], spec.input.data() + written, spec.input.size() - written);
      if (k > 0) written += static_cast<std::size_t>(k);
      if (k < 0 || written == spec.input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int st = 0;
  // The child has closed its streams; give it a bounded moment to exit.
  for (int i = 0; i < 100; ++i) {
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) {
      if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
      return r;
    }
    usleep(50 * 1000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, &st, 0);
  r.timedOut = true;
  return r;
}

int startProcess(const ProcessSpec& spec) {
  ExecVectors exec(spec);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setpgid(0, 0);
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace velka::e2e
