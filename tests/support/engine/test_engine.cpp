#include "test_engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace velka::testing {

namespace {

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

/// Runs a shell command; its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {"", -1};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

Result<std::unique_ptr<TestEngine>> TestEngine::start() { return launch("start"); }

Result<std::unique_ptr<TestEngine>> TestEngine::startEmpty() { return launch("start-empty"); }

Result<std::unique_ptr<TestEngine>> TestEngine::launch(const std::string& how) {
  char tmpl[] = "/tmp/velka-engine-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return fail("mkdtemp failed");
  std::unique_ptr<TestEngine> e(new TestEngine());
  e->state_ = tmpl;
  // Bounded: a first start builds the images.
  auto [out, status] = run("timeout 1200 " + quote(VELKA_TEST_ENGINE_SCRIPT) + " " + how + " " + quote(e->state_) + " " +
                           quote(VELKA_TEST_ENGINE_CACHE) + " 2>" + quote(e->state_ + ".err"));
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "DOCKER_HOST") e->dockerHost_ = value;
    if (key == "VELKA_TEST_REGISTRY") e->registry_ = value;
    if (key == "VELKA_IMAGE_REGISTRY") e->imageRegistry_ = value;
  }
  auto [err, _] = run("cat " + quote(e->state_ + ".err") + "; rm -f " + quote(e->state_ + ".err"));
  if (status != 0 || e->dockerHost_.empty() || (how == "start" && e->registry_.empty())) {
    e->stop();
    return fail("test engine did not start (status " + std::to_string(status) + "): " + err);
  }
  return e;
}

TestEngine::~TestEngine() { stop(); }

void TestEngine::stop() {
  if (state_.empty()) return;
  run("timeout 120 " + quote(VELKA_TEST_ENGINE_SCRIPT) + " stop " + quote(state_) + " >/dev/null 2>&1");
  state_.clear();
}

std::map<std::string, std::string> TestEngine::environment() const {
  return {{"DOCKER_HOST", dockerHost_}, {"VELKA_IMAGE_REGISTRY", imageRegistry_}};
}

void TestEngine::exportEnvironment() const {
  for (const auto& [k, v] : environment()) ::setenv(k.c_str(), v.c_str(), 1);
  ::unsetenv("DOCKER_API_VERSION");
  ::unsetenv("DOCKER_CERT_PATH");
  ::unsetenv("DOCKER_TLS_VERIFY");
}

std::string TestEngine::api(const std::string& method, const std::string& path) const {
  return run("curl -s --max-time 60 --unix-socket " + quote(socketPath()) + " -X " + method + " " +
             quote("http://localhost" + path))
      .first;
}

std::vector<std::string> TestEngine::containers(bool all) const {
  std::vector<std::string> ids;
  auto list = nlohmann::json::parse(api("GET", all ? "/containers/json?all=1" : "/containers/json"), nullptr, false);
  if (!list.is_array()) return {"<engine did not answer>"};
  for (const auto& c : list) ids.push_back(c.value("Id", ""));
  return ids;
}

bool TestEngine::hasImage(const std::string& ref) const {
  auto doc = nlohmann::json::parse(api("GET", "/images/" + ref + "/json"), nullptr, false);
  return doc.is_object() && doc.contains("Id");
}

std::unique_ptr<TestEngine> EngineSuite::engine_;
std::string EngineSuite::startError_;

void EngineSuite::SetUpTestSuite() {
  auto started = TestEngine::start();
  if (started) {
    engine_ = std::move(*started);
  } else {
    startError_ = started.error().text();
  }
}

void EngineSuite::TearDownTestSuite() {
  if (engine_) engine_->stop();
  engine_.reset();
}

void EngineSuite::SetUp() {
  ASSERT_TRUE(engine_) << startError_;
}

}  // namespace velka::testing
