#pragma once
// What the program reports to outside services (usage hits, crash reports) goes out in the
// background, so that a service that is slow or silent never holds a command up. Each service
// has its own lane: one worker sending that lane's jobs one after another in the order they
// were posted (begin, exception, end, screen view), so a silent crash-report service does not
// hold up the usage hits either. At the end of the run the program grants the sender a short
// grace; what has not been sent by then is dropped (crash reports stay in their queue in the
// cache and go with the next run). A service that already failed to answer during the run is
// not waited for at all.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/error.h"

namespace velka {
template <typename T>
class Channel;
class TaskGroup;
}  // namespace velka

namespace velka::telemetry {

class Sender {
 public:
  /// One send; its result tells whether the service answered (a URLError: it did not). The
  /// token is stopped when the grace is over: the job's request is then cancelled and the job
  /// should return at once.
  using Job = std::function<Status(std::stop_token)>;
  enum class Lane : std::size_t { Tracking, Reporting };
  /// Jobs waiting in one lane beyond this are dropped.
  static constexpr std::size_t kLaneCapacity = 64;

  Sender();
  /// finish() with no grace.
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  /// Queues the job on its lane; the lane's worker starts on first use (a run that reports
  /// nothing starts no thread). False when the lane is full (the job is dropped).
  bool post(Lane lane, Job job);
  /// Lets the workers run what is queued until `deadline` (not waiting for a lane whose service
  /// already failed to answer), then cancels the jobs still running, drops those not started,
  /// and joins the workers. True when every job ran to its end. Jobs posted afterwards start new
  /// workers.
  bool finish(std::chrono::steady_clock::time_point deadline);

 private:
  struct LaneState;
  void work(LaneState& lane, std::stop_token stop);

  std::mutex mu_;
  std::condition_variable cv_;
  std::array<std::shared_ptr<LaneState>, 2> lanes_;
  std::unique_ptr<TaskGroup> workers_;
};

/// The process's sender.
Sender& sender();

}  // namespace velka::telemetry
