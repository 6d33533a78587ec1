#pragma once
// Channel<T>: the queue that joins the workers of a pipeline. Unbuffered by default (a send
// waits until a receiver has taken the value), or bounded (a send waits for room). Closing
// ends it: further sends fail, receivers drain what is left and then get nullopt. Every
// blocking operation can be cancelled through a std::stop_token.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace velka {

template <typename T>
class Channel {
 public:
  /// capacity 0: unbuffered rendezvous; otherwise at most `capacity` values wait in the channel.
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  /// Sends the value: waits for a receiver to take it (unbuffered) or for room (bounded).
  /// False when the channel is or becomes closed, or the stop is requested, before the value
  /// was handed over; the value is then not delivered.
  bool send(T value, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    std::size_t room = capacity_ == 0 ? 1 : capacity_;
    if (!cv_.wait(lock, stop, [&] { return closed_ || queue_.size() < room; })) return false;
    if (closed_) return false;
    queue_.push_back(std::move(value));
    std::uint64_t ticket = ++pushed_;
    cv_.notify_all();
    if (capacity_ > 0) return true;
    // Unbuffered: the value counts as sent only once a receiver has taken it.
    cv_.wait(lock, stop, [&] { return closed_ || popped_ >= ticket; });
    if (popped_ >= ticket) return true;
    // Closed or cancelled while waiting: take the value back (it is the only one queued).
    queue_.pop_back();
    --pushed_;
    cv_.notify_all();
    return false;
  }

  /// Sends without waiting, bounded channels only: false when there is no room, when the
  /// channel is closed, and always for an unbuffered channel.
  bool trySend(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || capacity_ == 0 || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(value));
    ++pushed_;
    cv_.notify_all();
    return true;
  }

  /// The next value; waits while the channel is open and empty. nullopt once the channel is
  /// closed and drained, or when the stop is requested.
  std::optional<T> recv(std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return closed_ || !queue_.empty(); })) return std::nullopt;
    return takeLocked();
  }

  /// The next value if one is ready, else nullopt.
  std::optional<T> tryRecv() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }

  /// Closes the channel; idempotent. Waiting senders fail, receivers drain the rest.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> takeLocked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> v(std::move(queue_.front()));
    queue_.pop_front();
    ++popped_;
    cv_.notify_all();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> queue_;
  std::uint64_t pushed_ = 0;
  std::uint64_t popped_ = 0;
  bool closed_ = false;
};

}  // namespace velka
