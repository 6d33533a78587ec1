#include "base/context.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velka {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.done());
  EXPECT_TRUE(ctx.sleepFor(1ms));
  EXPECT_EQ(ctx.err().text(), "");
}

TEST(Context, CancelEndsChildrenNotParents) {
  Context root;
  Context child = root.withCancel();
  Context grandchild = child.withCancel();
  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_FALSE(root.done());
  EXPECT_TRUE(grandchild.err().is(Context::kCanceled));
  EXPECT_EQ(grandchild.err().text(), "context canceled");
}

TEST(Context, DeadlinePassesToChildrenWithItsReason) {
  Context root;
  Context timed = root.withTimeout(30ms);
  Context child = timed.withCancel();
  EXPECT_FALSE(child.sleepFor(5s));  // ends at the deadline, not after five seconds
  EXPECT_TRUE(child.err().is(Context::kDeadlineExceeded));
  EXPECT_EQ(timed.err().text(), "context deadline exceeded");
  // A later cancel does not change the reason.
  timed.cancel();
  EXPECT_TRUE(timed.err().is(Context::kDeadlineExceeded));
}

TEST(Context, ZeroTimeoutHasAlreadyPassed) {
  Context ctx = Context().withTimeout(0ms);
  EXPECT_TRUE(ctx.done());
  EXPECT_TRUE(ctx.err().is(Context::kDeadlineExceeded));
}

TEST(Context, ForeignStopTokenCancels) {
  std::stop_source source;
  Context ctx = Context().withStop(source.get_token());
  EXPECT_FALSE(ctx.done());
  source.request_stop();
  EXPECT_TRUE(ctx.done());
  EXPECT_TRUE(ctx.err().is(Context::kCanceled));
}

TEST(Context, TimerOfADroppedContextIsJoined) {
  // Destroying a context with a long deadline must not wait for the deadline.
  auto start = std::chrono::steady_clock::now();
  { Context ctx = Context().withTimeout(std::chrono::hours(1)); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace velka
