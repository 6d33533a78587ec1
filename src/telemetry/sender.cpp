#include "telemetry/sender.h"

#include "base/channel.h"
#include "base/log.h"
#include "base/task_group.h"
#include "net/http_client.h"

namespace velka::telemetry {

struct Sender::LaneState {
  Channel<Job> channel{kLaneCapacity};
  std::size_t pending = 0;  // posted and not yet run to their end
  bool unanswered = false;  // a job of this run got no answer from the service
};

Sender::Sender() = default;

Sender::~Sender() { finish(std::chrono::steady_clock::now()); }

void Sender::work(LaneState& lane, std::stop_token stop) {
  while (auto next = lane.channel.recv(stop)) {
    // A closed lane still hands out what it holds: after the grace that is dropped.
    if (stop.stop_requested()) break;
    Status sent = (*next)(stop);
    {
      std::lock_guard lock(mu_);
      --lane.pending;
      if (!sent && sent.error().has(net::kURLError)) lane.unanswered = true;
    }
    cv_.notify_all();
  }
}

bool Sender::post(Lane lane, Job job) {
  std::lock_guard lock(mu_);
  auto& state = lanes_[static_cast<std::size_t>(lane)];
  if (!state) {
    state = std::make_shared<LaneState>();
    if (!workers_) workers_ = std::make_unique<TaskGroup>();
    workers_->start([this, state](std::stop_token stop) -> Status {
      work(*state, std::move(stop));
      return {};
    });
  }
  if (!state->channel.trySend(std::move(job))) {
    log::global().debug("Too many reports waiting to be sent; one is dropped");
    return false;
  }
  ++state->pending;
  return true;
}

bool Sender::finish(std::chrono::steady_clock::time_point deadline) {
  std::unique_ptr<TaskGroup> workers;
  std::array<std::shared_ptr<LaneState>, 2> lanes;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
    lanes.swap(lanes_);
  }
  if (!workers) return true;
  // Closed lanes let their workers end once the queued jobs are done.
  for (auto& lane : lanes) {
    if (lane) lane->channel.close();
  }
  bool allSent;
  {
    std::unique_lock lock(mu_);
    auto settled = [&](bool waitForUnanswered) {
      for (auto& lane : lanes) {
        if (lane && lane->pending > 0 && (waitForUnanswered || !lane->unanswered)) return false;
      }
      return true;
    };
    cv_.wait_until(lock, deadline, [&] { return settled(false); });
    allSent = settled(true);
  }
  if (!allSent) {
    log::global().debug("Outside services did not answer in time; what is still unsent is dropped");
    workers->stop();
  }
  (void)workers->wait();
  return allSent;
}

Sender& sender() {
  static Sender s;
  return s;
}

}  // namespace velka::telemetry
