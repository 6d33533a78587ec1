#pragma once
// Shutdown on termination signals. At start the program installs a handler for HUP, INT, QUIT
// and TERM. Until something registers a finalizer the first of them simply ends the process
// with exit status 1; from the first finalizer on, a background thread takes the signal, logs
// it, runs the finalizers (closing the cache, killing started containers, restoring the
// terminal) on a worker for at most 5 seconds, and ends the process with exit status 1. Later
// signals are absorbed; only the first one counts.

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

/// The signal's name in capitals as shown in the log: HANGUP, INTERRUPT, QUIT, TERMINATED.
std::string_view signalName(int signal);

struct ShutdownOptions {
  /// How long the finalizers may run.
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
  /// Ends the process after the finalizers; the default is the immediate process exit. (With no
  /// finalizer registered the handler itself ends the process with status 1.)
  std::function<void(int status)> exit;
};

/// Installs the handler (once per process; later calls do nothing).
void installSignalHandler(ShutdownOptions options = {});

}  // namespace velka::runtime
