#include "base/channel.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/task_group.h"

namespace velka {
namespace {

using namespace std::chrono_literals;

TEST(Channel, UnbufferedSendWaitsForReceiver) {
  Channel<int> ch;
  std::atomic<bool> sent{false};
  std::jthread sender([&] {
    EXPECT_TRUE(ch.send(7));
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent) << "unbuffered send returned before any receive";
  EXPECT_EQ(ch.recv(), 7);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Channel, BoundedBuffersUpToCapacityThenDrainsAfterClose) {
  Channel<std::string> ch(2);
  EXPECT_TRUE(ch.send("a"));
  EXPECT_TRUE(ch.trySend("b"));
  EXPECT_FALSE(ch.trySend("c")) << "full";
  ch.close();
  EXPECT_FALSE(ch.send("d")) << "send on a closed channel";
  EXPECT_EQ(ch.recv(), "a");
  EXPECT_EQ(ch.recv(), "b");
  EXPECT_EQ(ch.recv(), std::nullopt);
  EXPECT_EQ(ch.tryRecv(), std::nullopt);
}

TEST(Channel, CloseReleasesBlockedSendersAndReceivers) {
  Channel<int> unbuffered;
  Channel<int> full(1);
  ASSERT_TRUE(full.send(1));
  std::jthread a([&] { EXPECT_FALSE(unbuffered.send(1)); });
  std::jthread b([&] { EXPECT_FALSE(full.send(2)); });
  Channel<int> empty;
  std::jthread c([&] { EXPECT_EQ(empty.recv(), std::nullopt); });
  std::this_thread::sleep_for(30ms);
  unbuffered.close();
  full.close();
  empty.close();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(unbuffered.tryRecv(), std::nullopt) << "a failed send must not deliver its value";
  EXPECT_EQ(full.recv(), 1);
  EXPECT_EQ(full.recv(), std::nullopt);
}

TEST(Channel, StopTokenCancelsWaits) {
  Channel<int> empty, unread;
  std::stop_source stop;
  std::jthread r([&] { EXPECT_EQ(empty.recv(stop.get_token()), std::nullopt); });
  std::jthread s([&] { EXPECT_FALSE(unread.send(5, stop.get_token())); });
  std::this_thread::sleep_for(30ms);
  stop.request_stop();
  r.join();
  s.join();
  EXPECT_EQ(unread.tryRecv(), std::nullopt) << "a cancelled send must not deliver its value";
}

TEST(Channel, ManyProducersAndConsumersLoseNothing) {
  for (std::size_t cap : {0u, 3u}) {
    Channel<int> ch(cap);
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    {
      std::vector<std::jthread> consumers;
      for (int i = 0; i < 3; ++i)
        consumers.emplace_back([&] {
          while (auto v = ch.recv()) {
            sum += *v;
            ++count;
          }
        });
      {
        std::vector<std::jthread> producers;
        for (int p = 0; p < 3; ++p)
          producers.emplace_back([&, p] {
            for (int i = 1; i <= 500; ++i) EXPECT_TRUE(ch.send(p * 1000 + i));
          });
      }
      ch.close();
    }
    EXPECT_EQ(count, 1500) << "capacity " << cap;
    EXPECT_EQ(sum, 3 * 125250 + 500 * (0 + 1000 + 2000)) << "capacity " << cap;
  }
}

TEST(TaskGroup, FirstErrorStopsTheOthersAndIsReturned) {
  TaskGroup group;
  std::atomic<bool> sawStop{false};
  group.start([&](std::stop_token st) -> Status {
    while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
    sawStop = true;
    return fail("stopped late");
  });
  group.start([](std::stop_token) -> Status {
    std::this_thread::sleep_for(20ms);
    return fail("first failure");
  });
  auto result = group.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "first failure");
  EXPECT_TRUE(sawStop);
}

TEST(TaskGroup, AllSucceedAndCrashesBecomeErrors) {
  TaskGroup ok;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) ok.start([&](std::stop_token) -> Status {
      ++ran;
      return {};
    });
  EXPECT_TRUE(ok.wait());
  EXPECT_EQ(ran, 5);

  TaskGroup crashing;
  crashing.start([](std::stop_token) -> Status { throw std::runtime_error("kaboom"); });
  auto r = crashing.wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), "CrashError");
  EXPECT_EQ(r.error().text(), "kaboom");
}

TEST(TaskGroup, LimitBoundsConcurrencyAndParentStopPropagates) {
  TaskGroup group(2);
  std::atomic<int> now{0}, peak{0};
  for (int i = 0; i < 8; ++i)
    group.start([&](std::stop_token) -> Status {
      int n = ++now;
      int p = peak.load();
      while (n > p && !peak.compare_exchange_weak(p, n)) {
      }
      std::this_thread::sleep_for(5ms);
      --now;
      return {};
    });
  EXPECT_TRUE(group.wait());
  EXPECT_LE(peak, 2);

  std::stop_source parent;
  TaskGroup child(parent.get_token());
  child.start([](std::stop_token st) -> Status {
    while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
    return {};
  });
  parent.request_stop();
  EXPECT_TRUE(child.wait());
}

// The lines of /proc/self/maps: every thread stack not yet joined keeps a mapping there.
std::size_t mappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

TEST(TaskGroup, FinishedTasksDoNotKeepTheirThreads) {
  const std::size_t before = mappings();
  TaskGroup group(8);
  std::atomic<int> ran{0};
  for (int i = 0; i < 10000; ++i)
    group.start([&](std::stop_token) -> Status {
      ++ran;
      return {};
    });
  // Before joining: only the threads still running may hold a stack.
  EXPECT_LT(mappings(), before + 200);
  EXPECT_TRUE(group.wait());
  EXPECT_EQ(ran, 10000);
}

TEST(TaskGroup, WaitUntilGivesUpAtTheDeadlineWithoutJoining) {
  TaskGroup group;
  std::atomic<bool> release{false};
  group.start([&](std::stop_token st) -> Status {
    while (!release && !st.stop_requested()) std::this_thread::sleep_for(1ms);
    return {};
  });
  EXPECT_FALSE(group.waitUntil(std::chrono::steady_clock::now() + 50ms));
  release = true;
  EXPECT_TRUE(group.waitUntil(std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE(group.wait());
  TaskGroup empty;
  EXPECT_TRUE(empty.waitUntil(std::chrono::steady_clock::now()));
}

TEST(TaskGroup, DestructorStopsAndJoins) {
  std::atomic<bool> ended{false};
  {
    TaskGroup group;
    group.start([&](std::stop_token st) -> Status {
      while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
      ended = true;
      return {};
    });
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace velka
