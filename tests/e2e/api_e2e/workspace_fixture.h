#pragma once
// The fixture of the end-to-end tests that run the real binary against the test workspace: the
// workspace server on loopback, a private home folder, and the program's process description
// with every outside address pointed at a closed loopback port, so nothing leaves the machine.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "run_process.h"
#include "workspace_server.h"

namespace velka::e2e {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The program under test: VELKA_E2E_BINARY when set, else the program of this build.
inline std::string binaryUnderTest() {
  if (const char* b = std::getenv("VELKA_E2E_BINARY"); b && *b) return b;
  return VELKA_BINARY;
}

class WorkspaceE2E : public ::testing::Test {
 protected:
  std::unique_ptr<testing::WorkspaceServer> server;
  std::filesystem::path home;

  void SetUp() override {
    auto s = testing::WorkspaceServer::start();
    ASSERT_TRUE(s) << s.error().text();
    server = std::move(*s);
    char tmpl[] = "/tmp/velka-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "tmp");
  }

  void TearDown() override {
    if (server) server->stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  std::filesystem::path appDir() const { return home / "config" / "velka"; }

  /// The program with `args`: TLS verification off unless `verifyTls` (the test certificate is
  /// self-signed), no proxy, the workspace and its user given through the environment when
  /// `configured`.
  ProcessSpec programSpec(std::vector<std::string> args, bool configured = true, bool verifyTls = false) const {
    ProcessSpec spec;
    spec.argv = {binaryUnderTest()};
    if (!verifyTls) spec.argv.push_back("--ssl-insecure");
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"TMPDIR", (home / "tmp").string()},
                {"NO_PROXY", "*"},
                {"VELKA_UPDATE_SITE", "http://127.0.0.1:9"},
                {"VELKA_CRASH_REPORT_URL", "http://127.0.0.1:9/entries"},
                {"VELKA_ANALYTICS_URL", "http://127.0.0.1:9/collect"},
                {"VELKA_IPINFO_URL", "http://127.0.0.1:9"},
                {"VELKA_FALLBACK_DNS", "127.0.0.1:9"}};
    spec.unset = {"VELKA_URL", "VELKA_EMAIL", "VELKA_PASSWORD", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    if (configured) {
      spec.env["VELKA_URL"] = server->url();
      spec.env["VELKA_EMAIL"] = server->options().email;
      spec.env["VELKA_PASSWORD"] = server->options().password;
    }
    spec.cwd = home.string();
    spec.timeout = std::chrono::seconds(60);
    return spec;
  }
};

}  // namespace velka::e2e
