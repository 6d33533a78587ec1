#pragma once
// A private container engine for a test suite: dockerd with its own socket and folders, a local
// registry on 127.0.0.1 holding the analyzer images under the account "velka" (see
// scripts/test-engine.sh). Start it once per suite (EngineSuite does), stop it by PID.
//
//   class MyTest : public velka::testing::EngineSuite {};
//   TEST_F(MyTest, Runs) { auto& e = engine(); ... e.dockerHost() ... }

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace velka::testing {

class TestEngine {
 public:
  /// Starts the engine and the registry and loads the images (the first start of a build
  /// folder builds them: up to a few minutes). The error carries the script's output.
  static Result<std::unique_ptr<TestEngine>> start();
  /// Starts an engine alone: no registry, no images (a fresh machine). Takes seconds.
  static Result<std::unique_ptr<TestEngine>> startEmpty();
  ~TestEngine();
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  /// Stops both by PID and removes the state folder; idempotent.
  void stop();

  /// "unix:///tmp/velka-engine-XXXX/docker.sock".
  const std::string& dockerHost() const { return dockerHost_; }
  /// The socket's path.
  std::string socketPath() const { return dockerHost_.substr(7); }
  /// "127.0.0.1:PORT".
  const std::string& registry() const { return registry_; }
  /// "127.0.0.1:PORT/velka": the value for VELKA_IMAGE_REGISTRY.
  const std::string& imageRegistry() const { return imageRegistry_; }
  const std::string& stateDir() const { return state_; }

  /// DOCKER_HOST and VELKA_IMAGE_REGISTRY for a child process.
  std::map<std::string, std::string> environment() const;
  /// Sets DOCKER_HOST (and VELKA_IMAGE_REGISTRY) in this process (tests of the adapter).
  void exportEnvironment() const;

  /// One engine API request through curl; the answer's body ("" on failure).
  std::string api(const std::string& method, const std::string& path) const;
  /// IDs of the containers on the engine; `all` includes stopped ones.
  std::vector<std::string> containers(bool all = true) const;
  /// Whether the engine holds the image ("name:tag").
  bool hasImage(const std::string& ref) const;

 private:
  TestEngine() = default;
  static Result<std::unique_ptr<TestEngine>> launch(const std::string& how);
  std::string state_, dockerHost_, registry_, imageRegistry_;
};

/// A test suite sharing one engine: started before the first test, stopped after the last. A
/// failure to start fails every test of the suite with the reason.
class EngineSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  static TestEngine& engine() { return *engine_; }

 private:
  static std::unique_ptr<TestEngine> engine_;
  static std::string startError_;
};

/// The same for a suite built on another fixture (the end-to-end workspace fixture, say): the
/// suite's engine is `engine_`; every test fails with the reason when it could not start, and
/// no test may leave a container behind.
///
///   class MyE2E : public velka::testing::WithEngine<WorkspaceE2E> {};
template <typename Base>
class WithEngine : public Base {
 protected:
  static void SetUpTestSuite() {
    auto started = TestEngine::start();
    if (started) engine_ = std::move(*started);
    else startError_ = started.error().text();
  }
  static void TearDownTestSuite() { engine_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(engine_) << startError_;
    Base::SetUp();
  }
  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(engine_->containers(), std::vector<std::string>{}) << "containers left behind";
    }
    Base::TearDown();
  }
  /// DOCKER_HOST and VELKA_IMAGE_REGISTRY of the suite's engine added to a child's environment.
  static void addEngineEnvironment(std::map<std::string, std::string>& env) {
    for (const auto& [k, v] : engine_->environment()) env[k] = v;
  }

  inline static std::unique_ptr<TestEngine> engine_;
  inline static std::string startError_;
};

}  // namespace velka::testing
