// State that survives SIGKILL: real velka processes are killed at random moments while they
// save config.yaml and write the cache store; after every kill the configuration must load
// with either its old or its new values, and the store must open and hold every entry
// committed before the kill.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cache/cache.h"
#include "config/config.h"
#include "workspace_fixture.h"

namespace velka::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every round is bounded; the whole test stops starting rounds after this long.
constexpr auto kTestBudget = 25s;

class KillDuringSave : public WorkspaceE2E {
 protected:
  void SetUp() override {
    WorkspaceE2E::SetUp();
    if (HasFatalFailure()) return;
    // The configuration loaded here must come from the file alone.
    for (const char* name : {"VELKA_URL", "VELKA_EMAIL", "VELKA_PASSWORD", "VSPHERE_USERNAME", "VSPHERE_PASSWORD",
                             "VSPHERE_SERVER", "VSPHERE_API_PATH", "VSPHERE_TLS", "VSPHERE_INSECURE"})
      ::unsetenv(name);
    std::random_device device;
    seed = device();
    rng.seed(seed);
  }

  fs::path configFile() const { return appDir() / "config.yaml"; }
  fs::path storeFile() const { return appDir() / "velka.db"; }

  /// Starts the program, kills it after `delay` unless it ended before; whether it had ended
  /// with status 0 by itself.
  bool runAndKill(const ProcessSpec& spec, std::chrono::microseconds delay) {
    int pid = startProcess(spec);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return false;
    auto deadline = Clock::now() + delay;
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      std::this_thread::sleep_for(200us);
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  /// How long the program takes for `args` when left alone (the slowest of three runs).
  std::chrono::microseconds duration(const ProcessSpec& spec) {
    std::chrono::microseconds longest{0};
    for (int i = 0; i < 3; ++i) {
      auto start = Clock::now();
      auto r = runProcess(spec);
      EXPECT_EQ(r.status, 0) << r.err;
      longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    }
    return longest;
  }

  /// The configuration as the program would load it from the file.
  Result<config::Data> loadConfig() {
    config::Config c;
    auto st = c.load(configFile().string(), nullptr);
    if (!st) return fail(st.error());
    return c.getDataFor("");
  }

  unsigned seed = 0;
  std::mt19937 rng;
};

std::string text(const Result<config::Data>& data, const std::string& key) {
  if (!data) return "";
  auto it = data->find(key);
  return it == data->end() ? "" : config::textOf(it->second);
}

TEST_F(KillDuringSave, ConfigurationHoldsOldOrNewValues) {
  SCOPED_TRACE("random seed " + std::to_string(seed));
  auto set = [&](const std::string& key, const std::string& value) {
    return programSpec({"--config", configFile().string(), "config", "set", key, value}, /*configured=*/false);
  };
  ASSERT_EQ(runProcess(set("velka.email", "round-0@example.com")).status, 0);
  ASSERT_EQ(runProcess(set("velka.password", "kill-pw-0")).status, 0);
  const auto span = duration(set("velka.url", "https://kill.example.com"));

  std::string email = "round-0@example.com", password = "kill-pw-0";
  int rounds = 0, completed = 0;
  const auto start = Clock::now();
  for (int i = 1; i <= 150 && Clock::now() - start < kTestBudget; ++i, ++rounds) {
    const bool secret = i % 2 == 0;
    const std::string key = secret ? "velka.password" : "velka.email";
    const std::string value = secret ? "kill-pw-" + std::to_string(i) : "round-" + std::to_string(i) + "@example.com";
    std::uniform_int_distribution<long> at(0, span.count() * 5 / 4);
    const bool finished = runAndKill(set(key, value), std::chrono::microseconds(at(rng)));
    completed += finished ? 1 : 0;

    auto data = loadConfig();
    ASSERT_TRUE(data) << "round " << i << ": config.yaml does not load: " << data.error().text() << "\n"
                      << readFile(configFile());
    std::string& old = secret ? password : email;
    const std::string now = text(data, key);
    if (finished) {
      EXPECT_EQ(now, value) << "round " << i << ": a save that finished is lost";
    } else {
      EXPECT_TRUE(now == old || now == value) << "round " << i << ": " << key << " is \"" << now << "\", neither \""
                                              << old << "\" nor \"" << value << "\"";
    }
    EXPECT_EQ(text(data, secret ? "velka.email" : "velka.password"), secret ? email : password)
        << "round " << i << ": the key not being saved changed";
    EXPECT_EQ(text(data, "velka.url"), "https://kill.example.com") << "round " << i;
    old = now;
    if (HasFailure()) break;
  }
  RecordProperty("rounds", rounds);
  std::cerr << rounds << " rounds, " << completed << " finished before the kill\n";
  EXPECT_GE(rounds, 20);
  EXPECT_GT(completed, 0) << "no round finished: the kills all came too early to mean much";
  EXPECT_LT(completed, rounds) << "no round was killed";
}

TEST_F(KillDuringSave, StoreKeepsCommittedEntries) {
  SCOPED_TRACE("random seed " + std::to_string(seed));
  // A token that the program counts as expired at once (it renews tokens ten seconds early), so
  // every run fetches a new one and writes it, while the server still accepts it for the run
  // itself: a one-second lifetime could lapse between the fetch and the ping (whole-second exp).
  server.reset();
  testing::WorkspaceServer::Options options;
  options.tokenLifetime = 5;
  auto s = testing::WorkspaceServer::start(options);
  ASSERT_TRUE(s) << s.error().text();
  server = std::move(*s);

  // The workspace's address lies in the file, as a login leaves it (values that come from the
  // environment alone are not written back): every save, cut short or not, must keep it.
  ASSERT_EQ(runProcess(programSpec({"--config", configFile().string(), "config", "set", "velka.url", server->url()},
                                   /*configured=*/false))
                .status,
            0);
  const auto ping = programSpec({"--config", configFile().string(), "--cache", storeFile().string(), "ping"});
  const auto span = duration(ping);

  int rounds = 0, completed = 0;
  const auto start = Clock::now();
  for (int i = 1; i <= 150 && Clock::now() - start < kTestBudget; ++i, ++rounds) {
    {
      cache::Cache store(storeFile().string());
      ASSERT_TRUE(store.bucket("committed").put("round-" + std::to_string(i), i, cache::kNoExpiry))
          << "round " << i;
      ASSERT_TRUE(store.close());
    }
    std::uniform_int_distribution<long> at(0, span.count() * 5 / 4);
    completed += runAndKill(ping, std::chrono::microseconds(at(rng))) ? 1 : 0;

    cache::Cache store(storeFile().string());
    for (int j = 1; j <= i; ++j) {
      nlohmann::json value;
      auto got = store.bucket("committed").get("round-" + std::to_string(j), value);
      ASSERT_TRUE(got) << "round " << i << ": entry of round " << j << " lost: " << got.error().text();
      EXPECT_EQ(value, j);
    }
    auto data = loadConfig();
    ASSERT_TRUE(data) << "round " << i << ": config.yaml does not load: " << data.error().text();
    EXPECT_EQ(text(data, "velka.url"), server->url()) << "round " << i;
    ASSERT_TRUE(store.close());
    if (HasFailure()) break;
  }
  std::cerr << rounds << " rounds, " << completed << " finished before the kill\n";
  EXPECT_GE(rounds, 20);
  EXPECT_GT(completed, 0);
  EXPECT_LT(completed, rounds);
  EXPECT_GE(server->requestsTo("authenticate").size(), static_cast<std::size_t>(completed))
      << "runs that finished did not all fetch (and store) a token";
}

}  // namespace
}  // namespace velka::e2e
