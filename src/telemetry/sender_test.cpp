#include "telemetry/sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace velka::telemetry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// What the jobs did, in order.
struct Journal {
  std::mutex mu;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard lock(mu);
    entries.push_back(std::move(e));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return entries;
  }
};

/// A job that waits for the stop, as a request to a silent service does, and notes how it ended.
Sender::Job stuck(Journal& journal, std::string name) {
  return [&journal, name](std::stop_token stop) -> Status {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    bool stopped = cv.wait_for(lock, stop, 30s, [] { return false; }) || stop.stop_requested();
    journal.add(name + (stopped ? " cancelled" : " timed out"));
    return {};
  };
}

Sender::Job note(Journal& journal, std::string name) {
  return [&journal, name](std::stop_token) -> Status {
    journal.add(name);
    return {};
  };
}

TEST(Sender, EachLaneKeepsItsOrder) {
  Sender sender;
  Journal hits, reports;
  for (const char* name : {"begin", "exception", "end", "screenview"}) {
    ASSERT_TRUE(sender.post(Sender::Lane::Tracking, note(hits, name)));
  }
  ASSERT_TRUE(sender.post(Sender::Lane::Reporting, note(reports, "report")));
  EXPECT_TRUE(sender.finish(Clock::now() + 10s));
  EXPECT_EQ(hits.get(), (std::vector<std::string>{"begin", "exception", "end", "screenview"}));
  EXPECT_EQ(reports.get(), (std::vector<std::string>{"report"}));
}

TEST(Sender, GraceEndCancelsWhatRunsAndDropsWhatWaits) {
  Sender sender;
  Journal hits, reports;
  // The crash-report service hangs; the hits still go out.
  ASSERT_TRUE(sender.post(Sender::Lane::Reporting, stuck(reports, "report")));
  ASSERT_TRUE(sender.post(Sender::Lane::Reporting, note(reports, "saved report")));
  ASSERT_TRUE(sender.post(Sender::Lane::Tracking, note(hits, "begin")));
  ASSERT_TRUE(sender.post(Sender::Lane::Tracking, note(hits, "end")));

  auto start = Clock::now();
  EXPECT_FALSE(sender.finish(Clock::now() + 200ms));
  // Returned once the grace was over and the running job had seen the stop, not after the
  // job's own 30 s.
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(hits.get(), (std::vector<std::string>{"begin", "end"}));
  EXPECT_EQ(reports.get(), (std::vector<std::string>{"report cancelled"}));

  // Usable again afterwards.
  ASSERT_TRUE(sender.post(Sender::Lane::Tracking, note(hits, "later")));
  EXPECT_TRUE(sender.finish(Clock::now() + 10s));
  EXPECT_EQ(hits.get().back(), "later");
}

TEST(Sender, ServiceThatGotNoAnswerIsNotWaitedFor) {
  Sender sender;
  Journal journal;
  ASSERT_TRUE(sender.post(Sender::Lane::Tracking, [&](std::stop_token) -> Status {
    journal.add("begin timed out");
    return fail(Error(std::string(net::kURLError), "Post \"http://collector/collect\": i/o timeout"));
  }));
  ASSERT_TRUE(sender.post(Sender::Lane::Tracking, stuck(journal, "end")));
  auto start = Clock::now();
  EXPECT_FALSE(sender.finish(Clock::now() + 30s));
  EXPECT_LT(Clock::now() - start, 10s);
  // The end hit is dropped, or cancelled if it had already started.
  auto done = journal.get();
  ASSERT_GE(done.size(), 1u);
  EXPECT_EQ(done[0], "begin timed out");
  EXPECT_EQ(done.size() == 1 || done[1] == "end cancelled", true) << done.size();

  // An answer that refuses is still an answer: the lane is waited for.
  ASSERT_TRUE(sender.post(Sender::Lane::Tracking, [&](std::stop_token) -> Status {
    return fail(Error("TrackingErrorResponse", "POST http://collector/collect: 500"));
  }));
  ASSERT_TRUE(sender.post(Sender::Lane::Tracking, note(journal, "after refusal")));
  EXPECT_TRUE(sender.finish(Clock::now() + 10s));
  EXPECT_EQ(journal.get().back(), "after refusal");
}

TEST(Sender, FullLaneDropsInsteadOfWaiting) {
  Sender sender;
  Journal journal;
  ASSERT_TRUE(sender.post(Sender::Lane::Tracking, stuck(journal, "first")));
  int accepted = 0;
  for (std::size_t i = 0; i < Sender::kLaneCapacity + 10; ++i) {
    accepted += sender.post(Sender::Lane::Tracking, note(journal, "queued")) ? 1 : 0;
  }
  // The first job may or may not have been taken off the lane yet.
  EXPECT_GE(accepted, static_cast<int>(Sender::kLaneCapacity) - 1);
  EXPECT_LE(accepted, static_cast<int>(Sender::kLaneCapacity));
  EXPECT_FALSE(sender.finish(Clock::now() + 100ms));
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"first cancelled"}));
}

TEST(Sender, NothingPostedNothingToWaitFor) {
  Sender sender;
  EXPECT_TRUE(sender.finish(Clock::now()));
}

}  // namespace
}  // namespace velka::telemetry
