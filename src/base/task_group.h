#pragma once
// TaskGroup: starts tasks on their own threads and joins them. The first task to fail requests
// stop for all the others (through the std::stop_token each task gets); wait() joins every task
// and gives that first error. A crash (exception) inside a task counts as its error. Threads of
// finished tasks are joined as new tasks start, so a long-lived group holds only the threads
// still running (not one stack per task ever started).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace velka {

class TaskGroup {
 public:
  using Task = std::function<Status(std::stop_token)>;

  /// An unbounded group.
  TaskGroup() : TaskGroup(std::size_t{0}) {}
  /// A group running at most `limit` tasks at a time (0: unbounded); start() waits for a free
  /// slot.
  explicit TaskGroup(std::size_t limit);
  /// A group that also stops when `parent` is stopped.
  explicit TaskGroup(std::stop_token parent, std::size_t limit = 0);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  /// Requests stop and joins whatever still runs.
  ~TaskGroup();

  /// Starts the task on a new thread. When the group is bounded, waits for a free slot first
  /// (no longer once stop is requested). A task started after the stop still runs, with its
  /// token already stopped, so stages that close channels on their way out always do.
  /// Safe from any thread, tasks included.
  void start(Task task);
  /// Joins every started task (also those started by tasks meanwhile); gives the first error
  /// (none when all succeeded). Call from the owner, not from a task.
  Status wait();
  /// Waits until every started task has returned or `deadline` has passed, without joining;
  /// true when none is left running.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);
  /// Asks every task to stop.
  void stop() { source_.request_stop(); }
  std::stop_token token() const { return source_.get_token(); }
  bool stopRequested() const { return source_.stop_requested(); }

 private:
  void finish(std::uint64_t id, Status result);
  /// The threads of finished tasks, taken out of threads_. Caller holds mu_.
  std::vector<std::jthread> takeFinishedLocked();

  std::size_t limit_ = 0;
  std::stop_source source_;
  std::optional<std::stop_callback<std::function<void()>>> parentLink_;
  std::optional<std::stop_callback<std::function<void()>>> wakeOnStop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
  std::optional<Error> first_;
  std::unordered_map<std::uint64_t, std::jthread> threads_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t nextId_ = 0;
};

}  // namespace velka
