#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velka {

namespace {

enum Reason : int { kNone = 0, kCancel = 1, kDeadline = 2 };

using Link = std::stop_callback<std::function<void()>>;

}  // namespace

struct Context::State {
  std::stop_source source;
  std::atomic<int> reason{kNone};
  // Keeps the parent alive for as long as the child: the links refer to it.
  std::shared_ptr<State> parent;
  // End this context when the parent (or a foreign stop token) ends.
  std::vector<std::unique_ptr<Link>> links;
  // The deadline's timer; stopped and joined when the last copy of the context goes.
  std::jthread timer;

  void end(int why) {
    int expected = kNone;
    reason.compare_exchange_strong(expected, why == kNone ? kCancel : why);
    source.request_stop();
  }

  ~State() {
    if (timer.joinable()) {
      timer.request_stop();
      timer.join();
    }
    links.clear();
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::withCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  State* raw = child.get();
  State* parent = state_.get();
  child->links.push_back(std::make_unique<Link>(
      state_->source.get_token(), std::function<void()>([raw, parent] { raw->end(parent->reason.load()); })));
  return Context(std::move(child));
}

Context Context::withTimeout(std::chrono::milliseconds timeout) const {
  Context child = withCancel();
  State* raw = child.state_.get();
  if (timeout.count() <= 0) {
    raw->end(kDeadline);
    return child;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  raw->timer = std::jthread([raw, deadline](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_until(lock, stop, deadline, [] { return false; });
    if (!stop.stop_requested()) raw->end(kDeadline);
  });
  return child;
}

Context Context::withStop(std::stop_token stop) const {
  Context child = withCancel();
  State* raw = child.state_.get();
  raw->links.push_back(std::make_unique<Link>(std::move(stop), std::function<void()>([raw] { raw->end(kCancel); })));
  return child;
}

void Context::cancel() const { state_->end(kCancel); }

bool Context::done() const { return state_->source.stop_requested(); }

std::stop_token Context::token() const { return state_->source.get_token(); }

Error Context::err() const {
  switch (state_->reason.load()) {
    case kCancel:
      return Error(std::string(kCanceled), "context canceled");
    case kDeadline:
      return Error(std::string(kDeadlineExceeded), "context deadline exceeded");
    default:
      return Error();
  }
}

bool Context::sleepFor(std::chrono::milliseconds d) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, state_->source.get_token(), d, [] { return false; });
  return !done();
}

}  // namespace velka
