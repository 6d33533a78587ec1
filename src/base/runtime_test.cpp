#include "base/runtime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/log.h"

namespace velka::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, FinalizersRunInOrderAndHangingOnesAreCutOff) {
  static std::mutex mu;
  static std::vector<int> order;
  addFinalizer([] {
    std::lock_guard l(mu);
    order.push_back(1);
  });
  addFinalizer(nullptr);
  addFinalizer([] { throw std::runtime_error("failing clean-up"); });
  addFinalizer([] {
    std::lock_guard l(mu);
    order.push_back(2);
  });
  EXPECT_FALSE(runFinalizers(5s));
  {
    std::lock_guard l(mu);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
  }
  EXPECT_EQ(signalName(SIGINT), "INTERRUPT");
  EXPECT_EQ(signalName(SIGHUP), "HANGUP");
  EXPECT_EQ(signalName(SIGQUIT), "QUIT");
  EXPECT_EQ(signalName(SIGTERM), "TERMINATED");
}

/// In a fresh child process: the handler installed as at program start, then `signal` sent to
/// the process. The child must end by itself.
void shutDownBy(int signal, std::chrono::milliseconds timeout, bool hang) {
  log::global().setLevel(log::Level::Debug).setOutput(log::newTextWriter(io::stderrStream()));
  addFinalizer([] { io::stderrStream()->write("first finalizer ran\n"); });
  if (hang) addFinalizer([] { std::this_thread::sleep_for(60s); });
  installSignalHandler({timeout, {}});
  ::kill(::getpid(), signal);
  std::this_thread::sleep_for(20s);  // bounded: the handler must end the process long before
  std::_Exit(3);
}

TEST(RuntimeDeathTest, FirstSignalRunsFinalizersAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shutDownBy(SIGINT, 5s, false), ::testing::ExitedWithCode(1),
              "DBG Received INTERRUPT signal, exiting...\n.*first finalizer ran\n.*DBG Sending exit signal... timeout=false");
  EXPECT_EXIT(shutDownBy(SIGTERM, 5s, false), ::testing::ExitedWithCode(1), "Received TERMINATED signal");
}

TEST(RuntimeDeathTest, HangingFinalizerCannotKeepTheProcessAlive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(shutDownBy(SIGHUP, 300ms, true), ::testing::ExitedWithCode(1),
              "Received HANGUP signal.*first finalizer ran.*Sending exit signal... timeout=true");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(RuntimeDeathTest, NormalExitWithHandlerInstalledDoesNotWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installSignalHandler();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Nothing to clean up: the handler ends the process itself, and no watcher thread was made.
TEST(RuntimeDeathTest, SignalWithoutFinalizersEndsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installSignalHandler();
        std::string threads;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) threads += "+";
        io::stderrStream()->write("threads " + threads + "\n");
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(20s);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "^threads \\+\n$");
}

}  // namespace
}  // namespace velka::runtime
