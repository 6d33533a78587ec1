#include "discovery/impact.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/process.h"
#include "base/runtime.h"

namespace velka::discovery {

namespace {

using json = nlohmann::json;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The member `key` of an object (exact name first, then without regard to case), or null.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(std::string(key)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (sameFolded(it.key(), key)) return &*it;
  return nullptr;
}

Error typeError(std::string_view where, const json& value, std::string_view wanted) {
  return Error(fmt::format("zonerake: cannot read {} of \"{}\" as {}", value.type_name(), where, wanted));
}

Status readString(const json& object, std::string_view key, std::string_view where, std::string& target) {
  const json* v = member(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return fail(typeError(where, *v, "a text"));
  target = v->get<std::string>();
  return {};
}

Status readAddress(const json& object, std::string_view key, std::string_view where, std::string& target) {
  if (auto st = readString(object, key, where, target); !st) return st;
  if (target.empty()) return {};
  unsigned char buf[16];
  if (::inet_pton(AF_INET, target.c_str(), buf) != 1 && ::inet_pton(AF_INET6, target.c_str(), buf) != 1)
    return fail(Error(fmt::format("zonerake: invalid IP address in \"{}\": {}", where, target)));
  return {};
}

Status readMessages(const json& object, std::string_view key, std::string_view where,
                    std::vector<std::map<std::string, std::string>>& target) {
  const json* list = member(object, key);
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) return fail(typeError(where, *list, "a list"));
  for (const auto& item : *list) {
    if (item.is_null()) {
      target.emplace_back();
      continue;
    }
    if (!item.is_object()) return fail(typeError(where, item, "an object"));
    std::map<std::string, std::string> entry;
    for (auto it = item.begin(); it != item.end(); ++it) {
      if (it->is_null()) continue;
      if (!it->is_string()) return fail(typeError(fmt::format("{}.{}", where, it.key()), *it, "a text"));
      entry[it.key()] = it->get<std::string>();
    }
    target.push_back(std::move(entry));
  }
  return {};
}

Status readData(const json& data, ImpactResponse& response) {
  if (data.is_null()) return {};
  if (!data.is_object()) return fail(typeError("data", data, "an object"));
  if (const json* results = member(data, "results"); results != nullptr && !results->is_null()) {
    if (!results->is_array()) return fail(typeError("data.results", *results, "a list"));
    for (const auto& item : *results) {
      ImpactResult r;
      if (!item.is_null()) {
        if (!item.is_object()) return fail(typeError("data.results", item, "an object"));
        if (auto st = readString(item, "fqdn", "data.results.fqdn", r.fqdn); !st) return st;
        if (auto st = readAddress(item, "old_ip", "data.results.old_ip", r.oldIP); !st) return st;
        if (auto st = readAddress(item, "new_ip", "data.results.new_ip", r.newIP); !st) return st;
        if (auto st = readString(item, "file", "data.results.file", r.file); !st) return st;
      }
      response.results.push_back(std::move(r));
    }
  }
  if (auto st = readMessages(data, "warnings", "data.warnings", response.warnings); !st) return st;
  return readMessages(data, "errors", "data.errors", response.errors);
}

}  // namespace

nlohmann::ordered_json impactConfigJson(const ImpactConfig& c) {
  return nlohmann::ordered_json{{"Hidden", c.hidden}, {"Default", c.useDefault}, {"Files", c.files},
                                {"Dir", c.dir},       {"IPFile", c.ipFile},      {"Cloud", c.cloud},
                                {"OldIP", c.oldIP},   {"NewIP", c.newIP},        {"BIND", c.bind}};
}

std::vector<std::string> impactArguments(const ImpactConfig& c) {
  std::vector<std::string> args{"impact", "--output", "json"};
  if (!c.files.empty()) args.insert(args.end(), {"--files-from", "-"});
  if (!c.dir.empty()) args.insert(args.end(), {"--dir", c.dir});
  if (c.hidden) args.emplace_back("--hidden");
  if (!c.ipFile.empty()) args.insert(args.end(), {"--ipfile", c.ipFile});
  if (!c.cloud.empty()) args.insert(args.end(), {"--cloud", c.cloud});
  if (!c.oldIP.empty()) args.insert(args.end(), {"--oldip", joined(c.oldIP, ",")});
  if (!c.newIP.empty()) args.insert(args.end(), {"--newip", c.newIP});
  if (c.useDefault) args.emplace_back("--default");
  if (!c.bind.empty()) args.insert(args.end(), {"--bind", c.bind});
  return args;
}

std::string impactInput(const ImpactConfig& c) {
  std::string out;
  for (const auto& f : c.files) {
    out += f;
    out.push_back('\0');
  }
  return out;
}

namespace {

// The analyser running now, for the interrupt handler to end.
std::atomic<pid_t> runningChild{0};

void endRunningChild() {
  if (const pid_t pid = runningChild.load(); pid > 0) ::kill(pid, SIGKILL);
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 60000 == 0) return fmt::format("{}m", d.count() / 60000);
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

Result<AnalyserOutcome> runAnalyser(const std::string& path, const std::vector<std::string>& args,
                                    const std::string& input, std::chrono::milliseconds timeout) {
  static std::once_flag finalizer;
  std::call_once(finalizer, [] { runtime::addFinalizer(endRunningChild); });

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(Error(fmt::format("fork/exec {}: {}", path, std::strerror(errno))));
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    const int errnum = errno;
    for (int fd : {in[0], in[1]}) ::close(fd);
    return fail(Error(fmt::format("fork/exec {}: {}", path, std::strerror(errnum))));
  }
  std::vector<std::string> argvText{path};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(Error(fmt::format("fork/exec {}: {}", path, std::strerror(errno))));

  // A child that ends before reading its whole input must not take this process with it:
  // SIGPIPE is held back on this thread while it writes, and dropped afterwards.
  sigset_t pipeSet, oldMask;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    // Only async-signal-safe calls from here on. The child dies with this process, so an
    // interrupted or killed discovery leaves no analyser behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // dup2 onto itself (this process started without standard streams) keeps close-on-exec.
    for (int fd = 0; fd < 3; ++fd) ::fcntl(fd, F_SETFD, 0);
    ::execv(path.c_str(), argv.data());
    const int errnum = errno;
    (void)!::write(report[1], &errnum, sizeof errnum);
    ::_exit(127);
  }
  for (int fd : {in[0], out[1], err[1], report[1]}) ::close(fd);
  if (pid < 0) {
    const int errnum = errno;
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    for (int fd : {in[1], out[0], err[0], report[0]}) ::close(fd);
    return fail(Error(fmt::format("fork/exec {}: {}", path, std::strerror(errnum))));
  }
  runningChild.store(pid);
  int execErr = 0;
  const bool execFailed = ::read(report[0], &execErr, sizeof execErr) == static_cast<ssize_t>(sizeof execErr);
  ::close(report[0]);

  AnalyserOutcome outcome;
  constexpr std::size_t kMaxOutput = 512u << 20;
  constexpr std::size_t kMaxError = 64u << 10;
  std::size_t written = 0;
  int stdinFd = in[1];
  if (execFailed || input.empty()) {
    ::close(stdinFd);
    stdinFd = -1;
  } else {
    ::fcntl(stdinFd, F_SETFL, O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false, tooLong = false;
  int openOut = 2;
  char buf[1 << 16];
  while (openOut > 0 || stdinFd >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (out[0] >= 0) outIdx = static_cast<int>(n), fds[n++] = pollfd{out[0], POLLIN, 0};
    if (err[0] >= 0) errIdx = static_cast<int>(n), fds[n++] = pollfd{err[0], POLLIN, 0};
    if (stdinFd >= 0) inIdx = static_cast<int>(n), fds[n++] = pollfd{stdinFd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    const int ready = ::poll(fds, n, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      const ssize_t w = ::write(stdinFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size() || (fds[inIdx].revents & (POLLERR | POLLHUP))) {
        ::close(stdinFd);
        stdinFd = -1;
      }
    }
    for (auto [idx, fd, target, limit] : {std::tuple{outIdx, &out[0], &outcome.out, kMaxOutput},
                                          std::tuple{errIdx, &err[0], &outcome.err, kMaxError}}) {
      if (idx < 0 || fds[idx].revents == 0) continue;
      const ssize_t r = ::read(*fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ::close(*fd);
        *fd = -1;
        --openOut;
        continue;
      }
      if (target->size() + static_cast<std::size_t>(r) > limit) {
        if (target == &outcome.out) {
          tooLong = true;
          break;
        }
        continue;  // standard error beyond the bound is read and dropped
      }
      target->append(buf, static_cast<std::size_t>(r));
    }
    if (tooLong) break;
  }
  if (timedOut || tooLong) ::kill(pid, SIGKILL);
  for (int fd : {stdinFd, out[0], err[0]})
    if (fd >= 0) ::close(fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  runningChild.store(0);
  const timespec zero{0, 0};
  while (::sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  if (execFailed) return fail(Error(fmt::format("fork/exec {}: {}", path, std::strerror(execErr))));
  if (timedOut) return fail(Error(fmt::format("zonerake: no answer within {}; ended", durationText(timeout))));
  if (tooLong) return fail(Error(fmt::format("{}: output exceeds {} bytes", path, kMaxOutput)));
  if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

Result<std::optional<ImpactResponse>> decodeImpactResponse(std::string_view text) {
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) {
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    return fail(Error(blank ? "zonerake: unexpected end of JSON input" : "zonerake: invalid JSON output"));
  }
  if (doc.is_null()) return std::optional<ImpactResponse>();
  if (!doc.is_object()) return fail(typeError("the answer", doc, "an object"));
  ImpactResponse response;
  if (auto st = readString(doc, "date", "date", response.date); !st) return fail(st.error());
  if (auto st = readString(doc, "version", "version", response.version); !st) return fail(st.error());
  if (const json* args = member(doc, "arguments"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return fail(typeError("arguments", *args, "an object"));
    response.arguments = args->dump();
  }
  if (const json* data = member(doc, "data"); data != nullptr) {
    if (auto st = readData(*data, response); !st) return fail(st.error());
  }
  return std::optional<ImpactResponse>(std::move(response));
}

Result<std::string> locateZonerake() {
  auto found = process::lookPath("zonerake");
  if (found) return found;
  if (auto dir = process::executableDir()) {
    if (auto beside = process::lookPath(*dir + "/zonerake")) return beside;
  }
  return found;
}

Result<std::optional<ImpactResponse>> impact(const ImpactConfig& config, std::chrono::milliseconds timeout) {
  const std::vector<std::string> args = impactArguments(config);
  log::global().infof("Running zonerake impact with arguments={}", joined(args, " "));
  auto path = locateZonerake();
  if (!path) return fail(path.error());
  auto outcome = runAnalyser(*path, args, impactInput(config), timeout);
  if (!outcome) return fail(outcome.error());
  if (outcome->exitStatus != 0) {
    std::string reason = outcome->err;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (reason.empty() && outcome->signal != 0) reason = fmt::format("signal: {}", ::strsignal(outcome->signal));
    return fail(Error(fmt::format("zonerake: abnormal termination: {}", reason)));
  }
  return decodeImpactResponse(outcome->out);
}

}  // namespace velka::discovery
