#pragma once
// Shutdown on termination signals. At start the program blocks HUP, INT, QUIT and TERM
// (blockSignals, before any other thread exists) and installs the handler: a background thread
// that waits for the first of them, logs it, runs the registered finalizers (closing the cache,
// killing started containers) on a worker for at most 5 seconds, and ends the process with
// exit status 1. Later signals are absorbed; only the first one counts.

#include <chrono>
#include <functional>
#include <string_view>

namespace velka::runtime {

/// Appends a clean-up function, run (in registration order) when a signal ends the process.
/// Safe from any thread. Empty functions are skipped.
void addFinalizer(std::function<void()> finalizer);

/// Runs the registered finalizers one after another on a worker thread and waits at most
/// `timeout` for it; true when the time ran out first (the worker is then left running for the
/// process to end under it).
bool runFinalizers(std::chrono::milliseconds timeout);

/// Blocks HUP, INT, QUIT and TERM in the calling thread and so in every thread it starts later.
/// Call first thing in main, before other threads exist.
void blockSignals();

/// Unblocks them again in the calling thread. A child process inherits the blocked signals:
/// call this in a forked child before exec (or give posix_spawn an empty signal mask with
/// POSIX_SPAWN_SETSIGMASK) so the child can still be interrupted and terminated.
void unblockSignals();

/// The signal's name in capitals as shown in the log: HANGUP, INTERRUPT, QUIT, TERMINATED.
std::string_view signalName(int signal);

struct ShutdownOptions {
  /// How long the finalizers may run.
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
  /// Ends the process; the default is the immediate process exit.
  std::function<void(int status)> exit;
};

/// Starts the background thread that waits for the first signal (once per process; later calls
/// do nothing). Also blocks the signals in the calling thread.
void installSignalHandler(ShutdownOptions options = {});

}  // namespace velka::runtime
