#include "base/task_group.h"

#include <exception>

#include "base/log.h"

namespace velka {

TaskGroup::TaskGroup(std::size_t limit) : limit_(limit) {
  wakeOnStop_.emplace(source_.get_token(), std::function<void()>([this] {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }));
}

TaskGroup::TaskGroup(std::stop_token parent, std::size_t limit) : TaskGroup(limit) {
  parentLink_.emplace(std::move(parent), std::function<void()>([this] { source_.request_stop(); }));
}

TaskGroup::~TaskGroup() {
  source_.request_stop();
  (void)wait();
  parentLink_.reset();
  wakeOnStop_.reset();
}

std::vector<std::jthread> TaskGroup::takeFinishedLocked() {
  std::vector<std::jthread> done;
  for (std::uint64_t id : finished_) {
    if (auto it = threads_.find(id); it != threads_.end()) {
      done.push_back(std::move(it->second));
      threads_.erase(it);
    }
  }
  finished_.clear();
  return done;
}

void TaskGroup::start(Task task) {
  std::vector<std::jthread> done;
  {
    std::unique_lock lock(mu_);
    if (limit_ > 0) cv_.wait(lock, [&] { return running_ < limit_ || source_.stop_requested(); });
    ++running_;
    done = takeFinishedLocked();
    const std::uint64_t id = nextId_++;
    // Made under the lock, so the task's finish() (which takes it) always finds its thread.
    threads_.emplace(id, std::jthread([this, id, task = std::move(task)] {
                       Status result;
                       try {
                         result = task(source_.get_token());
                       } catch (const log::Crash& c) {
                         result = fail(Error("CrashError", c.message));
                       } catch (const std::exception& e) {
                         result = fail(Error("CrashError", e.what()));
                       } catch (...) {
                         result = fail(Error("CrashError", "unknown crash"));
                       }
                       finish(id, std::move(result));
                     }));
  }
  // Outside the lock: a finished thread may still be on its way out of finish().
  for (auto& t : done)
    if (t.joinable()) t.join();
}

void TaskGroup::finish(std::uint64_t id, Status result) {
  bool firstFailure = false;
  {
    std::lock_guard lock(mu_);
    --running_;
    finished_.push_back(id);
    if (!result && !first_) {
      first_ = std::move(result.error());
      firstFailure = true;
    }
  }
  cv_.notify_all();
  // Outside the lock: the stop callbacks take it.
  if (firstFailure) source_.request_stop();
}

bool TaskGroup::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return running_ == 0; });
}

Status TaskGroup::wait() {
  // Tasks may start further tasks: join until no thread is left.
  for (;;) {
    std::vector<std::jthread> batch;
    {
      std::lock_guard lock(mu_);
      for (auto& [id, t] : threads_) batch.push_back(std::move(t));
      threads_.clear();
      finished_.clear();
    }
    if (batch.empty()) break;
    for (auto& t : batch)
      if (t.joinable()) t.join();
  }
  std::lock_guard lock(mu_);
  if (first_) return fail(*first_);
  return {};
}

}  // namespace velka
