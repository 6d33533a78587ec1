#pragma once
// Context: the cancellation handed to long operations (container runs, engine requests), in the
// manner of Go's context.Context. A context ends when it is cancelled, when its deadline
// passes, or when its parent ends; its error then tells which ("context canceled" or "context
// deadline exceeded"). Copies share one state; children never end their parent.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/error.h"

namespace velka {

class Context {
 public:
  /// Kind of the error of a cancelled context ("context canceled").
  static constexpr std::string_view kCanceled = "ContextCanceled";
  /// Kind of the error of a context whose deadline passed ("context deadline exceeded").
  static constexpr std::string_view kDeadlineExceeded = "DeadlineExceeded";

  /// A context that never ends (Go's context.Background()).
  Context();

  /// A child that also ends when cancel() is called on it (or any copy of it).
  Context withCancel() const;
  /// A child that also ends `timeout` from now; a timeout of zero or less has already passed.
  Context withTimeout(std::chrono::milliseconds timeout) const;
  /// A child that ends when this one ends or when `stop` is requested (as a cancellation).
  Context withStop(std::stop_token stop) const;

  /// Ends this context and its children; the first reason sticks.
  void cancel() const;
  /// Whether the context has ended.
  bool done() const;
  /// Requested when the context ends; for waits on channels and task groups.
  std::stop_token token() const;
  /// The reason the context ended, or an empty generic error when it has not.
  Error err() const;

  /// Waits at most `d`; false when the context ended first.
  bool sleepFor(std::chrono::milliseconds d) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace velka
