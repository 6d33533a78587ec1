#include "base/runtime.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"

namespace velka::runtime {

namespace {

std::mutex finalizersMu;
std::vector<std::function<void()>>& finalizers() {
  static std::vector<std::function<void()>> list;
  return list;
}

sigset_t shutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&set, s);
  return set;
}

/// The finalizer worker of a shutdown: reports when it is done.
struct FinalizerRun {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread worker;
};

/// The thread waiting for the signals. It reads them from a signal descriptor and also watches
/// an event descriptor, so that a normal end of the program can wake and join it at once.
class SignalWatcher {
 public:
  explicit SignalWatcher(ShutdownOptions options) : options_(std::move(options)) {
    if (!options_.exit) options_.exit = [](int status) { ::_exit(status); };
    sigset_t set = shutdownSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd_ >= 0 && wakeFd_ >= 0) thread_ = std::thread([this] { watch(); });
  }

  ~SignalWatcher() {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
      thread_.join();
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

 private:
  void watch() {
    for (;;) {
      pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        shutdown(static_cast<int>(info.ssi_signo));
        // Only the first signal counts; later ones stay blocked and pending.
        return;
      }
    }
  }

  void shutdown(int signal) {
    log::global().debugf("Received {} signal, exiting...", signalName(signal));
    bool timedOut = runFinalizers(options_.timeout);
    log::global().with("timeout", timedOut).debug("Sending exit signal...");
    options_.exit(1);
  }

  ShutdownOptions options_;
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace

void addFinalizer(std::function<void()> finalizer) {
  std::lock_guard lock(finalizersMu);
  finalizers().push_back(std::move(finalizer));
}

bool runFinalizers(std::chrono::milliseconds timeout) {
  // The run outlives this call when it times out: the process is about to end under it.
  auto run = std::make_shared<FinalizerRun>();
  run->worker = std::thread([run] {
    std::vector<std::function<void()>> list;
    {
      std::lock_guard lock(finalizersMu);
      list = finalizers();
    }
    for (auto& f : list) {
      if (!f) continue;
      try {
        f();
      } catch (...) {
        // A failing clean-up must not stop the others.
      }
    }
    std::lock_guard lock(run->mu);
    run->done = true;
    run->cv.notify_all();
  });
  std::unique_lock lock(run->mu);
  bool finished = run->cv.wait_for(lock, timeout, [&] { return run->done; });
  lock.unlock();
  if (finished) {
    run->worker.join();
    return false;
  }
  // Timed out: keep the run (and its thread) alive until the process ends.
  static std::mutex strayMu;
  static std::vector<std::shared_ptr<FinalizerRun>>* strays = new std::vector<std::shared_ptr<FinalizerRun>>();
  std::lock_guard strayLock(strayMu);
  strays->push_back(run);
  return true;
}

void blockSignals() {
  sigset_t set = shutdownSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockSignals() {
  sigset_t set = shutdownSignals();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

std::string_view signalName(int signal) {
  switch (signal) {
    case SIGHUP: return "HANGUP";
    case SIGINT: return "INTERRUPT";
    case SIGQUIT: return "QUIT";
    case SIGTERM: return "TERMINATED";
    default: return "UNKNOWN";
  }
}

void installSignalHandler(ShutdownOptions options) {
  static std::once_flag once;
  static std::unique_ptr<SignalWatcher> watcher;
  std::call_once(once, [&] { watcher = std::make_unique<SignalWatcher>(std::move(options)); });
}

}  // namespace velka::runtime
