#include "base/runtime.h"

#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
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

// A signal reaches the program through a handler that either ends the process at once, when
// nothing is registered to clean up, or hands the signal to the watcher thread through a pipe.
// The watcher starts with the first finalizer, so a command that registers none never pays for
// a thread: at start-up (which every command pays for) the handler is all there is.
std::atomic<int> gSignalPipe{-1};  // write end, once the watcher runs
std::atomic<bool> gInstalled{false};
int gWatchFd = -1;  // read end, owned by the watcher

ShutdownOptions& shutdownOptions() {
  static ShutdownOptions options;
  return options;
}

void onSignal(int signal) {
  int fd = gSignalPipe.load(std::memory_order_acquire);
  if (fd < 0) ::_exit(1);
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  (void)!::write(fd, &byte, 1);
  errno = saved;
}

void shutdown(int signal) {
  log::global().debugf("Received {} signal, exiting...", signalName(signal));
  bool timedOut = runFinalizers(shutdownOptions().timeout);
  log::global().with("timeout", timedOut).debug("Sending exit signal...");
  shutdownOptions().exit(1);
}

void* watch(void*) {
  // The watcher itself is never interrupted: the signals come to it through the pipe.
  sigset_t set = shutdownSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  unsigned char signal = 0;
  for (;;) {
    ssize_t n = ::read(gWatchFd, &signal, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return nullptr;
  }
  // Only the first signal counts; later ones go into the pipe unread.
  shutdown(signal);
  return nullptr;
}

void startWatcher() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    gWatchFd = fds[0];
    // A plain thread with a small stack, never joined: it waits in read for the life of the
    // process (which ends it) and allocates nothing unless a signal comes.
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, 256 * 1024);  // room for the shutdown's logging
    pthread_t thread;
    bool started = ::pthread_create(&thread, &attr, &watch, nullptr) == 0;
    ::pthread_attr_destroy(&attr);
    if (!started) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    ::pthread_detach(thread);
    gSignalPipe.store(fds[1], std::memory_order_release);
  });
}

}  // namespace

void addFinalizer(std::function<void()> finalizer) {
  {
    std::lock_guard lock(finalizersMu);
    finalizers().push_back(std::move(finalizer));
  }
  if (gInstalled.load()) startWatcher();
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
  std::call_once(once, [&] {
    if (!options.exit) options.exit = [](int status) { ::_exit(status); };
    shutdownOptions() = std::move(options);
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_mask = shutdownSignals();  // one at a time
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaction(signal, &action, nullptr);
    gInstalled.store(true);
    bool any;
    {
      std::lock_guard lock(finalizersMu);
      any = !finalizers().empty();
    }
    if (any) startWatcher();
  });
}

}  // namespace velka::runtime
