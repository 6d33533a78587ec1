// `velka doctor` as a user runs it: every block passing against real peers (the test workspace,
// a private engine and registry, the release site stand-in), and every block failing (nothing
// configured, a release site that never answers, no engine, no zonerake).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "net_collector.h"
#include "silent_server.h"
#include "test_engine.h"
#include "workspace_fixture.h"

namespace velka::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

class DoctorE2E : public testing::WithEngine<WorkspaceE2E> {
 protected:
  /// `velka doctor` with the engine of the suite and the release site at `site`.
  ProcessSpec doctor(const std::string& site, bool configured = true) const {
    ProcessSpec spec = programSpec({"doctor"}, configured);
    addEngineEnvironment(spec.env);
    spec.env["VELKA_UPDATE_SITE"] = site;
    spec.unset.insert(spec.unset.end(), {"VSPHERE_SERVER", "VSPHERE_USERNAME", "VSPHERE_PASSWORD"});
    spec.timeout = 180s;
    return spec;
  }
  std::string clocImage() const { return engine_->imageRegistry() + "/cloc:latest"; }
};

TEST_F(DoctorE2E, EveryBlockPassesAndTheTestPullLeavesNoImage) {
  testing::NetCollector site;
  site.setRelease("v0.1.0-dev");  // this build's version
  engine_->api("DELETE", "/images/" + clocImage() + "?force=1");
  ASSERT_FALSE(engine_->hasImage(clocImage()));

  ProcessSpec spec = doctor(site.baseUrl());
  spec.env["VSPHERE_SERVER"] = "vc.example.test";
  spec.env["VSPHERE_USERNAME"] = "administrator";
  auto r = runProcess(spec);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string log = (appDir() / "velka.log").string();
  const std::string config = (appDir() / "config.yaml").string();
  EXPECT_THAT(r.out, HasSubstr("[\xe2\x88\x9a] Velka Tools v0.1.0-dev\n"
                               "    \xe2\x80\xa2 Version is up to date.\n"
                               "    \xe2\x80\xa2 Config file in use: " + config + "\n"
                               "    \xe2\x80\xa2 Logfile location: " + log + "\n\n"));
  EXPECT_THAT(r.out, HasSubstr("[\xe2\x88\x9a] Velka Corvane API configuration\n"
                               "    \xe2\x80\xa2 Velka Corvane API connection configured OK.\n\n"
                               "[\xe2\x88\x9a] Velka Corvane API connection\n"
                               "    \xe2\x80\xa2 Velka Corvane API connect OK.\n\n"));
  EXPECT_THAT(r.out, HasSubstr("[\xe2\x88\x9a] Docker\n    \xe2\x80\xa2 Server "));
  EXPECT_THAT(r.out, HasSubstr(" \xe2\x80\xa2 API 1.41 (min. "));
  EXPECT_THAT(r.out, HasSubstr(") \xe2\x80\xa2 Client 1.41\n    \xe2\x80\xa2 Pull from registry OK\n\n"));
  EXPECT_THAT(r.out, HasSubstr("[\xe2\x88\x9a] Zonerake\n    \xe2\x80\xa2 Zonerake at /"));
  EXPECT_THAT(r.out, HasSubstr("[\xe2\x88\x9a] vSphere connection\n"
                               "    \xe2\x80\xa2 vSphere connection configured OK.\n\n"));
  // The blocks in their order.
  auto at = [&](const char* title) { return r.out.find(title); };
  EXPECT_LT(at("Velka Tools"), at("API configuration"));
  EXPECT_LT(at("API connection\n"), at("] Docker"));
  EXPECT_LT(at("] Docker"), at("] Zonerake"));
  EXPECT_LT(at("] Zonerake"), at("] vSphere"));
  EXPECT_GE(site.latestRequests(), 1);
  // Pulled for the test, then taken away again: the engine did not hold it before.
  EXPECT_FALSE(engine_->hasImage(clocImage()));
  // Not holding it is the usual case, not an error.
  const std::string logText = readFile(appDir() / "velka.log");
  EXPECT_EQ(logText.find("Failed to inspect image"), std::string::npos) << logText;
  EXPECT_EQ(logText.find("\"level\":\"error\""), std::string::npos) << logText;
}

TEST_F(DoctorE2E, AnImageTheEngineHeldBeforeStaysAndANewerProgramIsNotUpToDate) {
  testing::NetCollector site;
  site.setRelease("v0.0.9");  // older than this build: still not "up to date"
  engine_->api("POST", "/images/create?fromImage=" + engine_->imageRegistry() + "/cloc&tag=latest");
  ASSERT_TRUE(engine_->hasImage(clocImage()));

  auto r = runProcess(doctor(site.baseUrl()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("[-] Velka Tools v0.1.0-dev\n"
                               "    X Updates available.\n"
                               "      Go to https://docs.velka.example.com/install.html for update instructions.\n"));
  EXPECT_THAT(r.out, HasSubstr("    \xe2\x80\xa2 Pull from registry OK\n"));
  EXPECT_TRUE(engine_->hasImage(clocImage())) << "the user's image was removed";
  engine_->api("DELETE", "/images/" + clocImage() + "?force=1");
}

TEST_F(DoctorE2E, APullThatFailsAndAWorkspaceThatRefuses) {
  testing::NetCollector site;
  site.setRelease("v9.0.0");
  ProcessSpec spec = doctor(site.baseUrl());
  spec.env["VELKA_IMAGE_REGISTRY"] = engine_->registry() + "/nobody";
  spec.env["VELKA_URL"] = testing::refusingUrl();
  auto r = runProcess(spec);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("    X Updates available.\n"));
  EXPECT_THAT(r.out, HasSubstr("[\xe2\x88\x9a] Velka Corvane API configuration\n"));
  EXPECT_THAT(r.out, HasSubstr("[-] Velka Corvane API connection\n    X Velka Corvane API failed: "));
  EXPECT_THAT(r.out, HasSubstr("[-] Docker\n    \xe2\x80\xa2 Server "));
  EXPECT_THAT(r.out, HasSubstr("\n    X Pull: "));
}

TEST_F(DoctorE2E, EveryBlockFailsAndTheCommandStillSucceeds) {
  testing::SilentServer silentSite;  // lets connections in, never answers
  // A copy of the program alone in a folder, and a search path without zonerake.
  fs::path lonely = home / "bin";
  fs::create_directories(lonely);
  fs::copy_file(binaryUnderTest(), lonely / "velka");
  ProcessSpec spec = doctor(silentSite.baseUrl(), /*configured=*/false);
  spec.argv[0] = (lonely / "velka").string();
  spec.env["DOCKER_HOST"] = "unix://" + (home / "no-engine.sock").string();
  spec.env["PATH"] = "/usr/bin:/bin";
  auto started = std::chrono::steady_clock::now();
  auto r = runProcess(spec);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_THAT(r.out, HasSubstr("[-] Velka Tools v0.1.0-dev\n    X Upstream version check failed: "));
  EXPECT_THAT(r.out, Not(HasSubstr("Version is up to date")));
  EXPECT_THAT(r.out, HasSubstr("    \xe2\x80\xa2 Config file in use: "));
  EXPECT_THAT(r.out, HasSubstr("[-] Velka Corvane API configuration\n"
                               "    X Velka Corvane API connection not configured.\n"
                               "      Run 'velka login' to set it up.\n\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Velka Corvane API connection\n")));
  EXPECT_THAT(r.out, HasSubstr("[-] Docker\n"
                               "    X Docker not installed or server not responding.\n"
                               "      Either start the docker daemon or go to https://docs.docker.com/get-docker/\n"
                               "      for installation instructions.\n\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Pull")));
  EXPECT_THAT(r.out, HasSubstr("[-] Zonerake\n"
                               "    X Zonerake not installed.\n"
                               "      Go to https://docs.velka.example.com/zonerake.html for installation instructions\n\n"));
  EXPECT_THAT(r.out, HasSubstr("[-] vSphere connection\n"
                               "    X vSphere connection not configured.\n"
                               "      Run 'velka login vsphere' to set it up.\n\n"));
  EXPECT_THAT(readFile(appDir() / "velka.log"), HasSubstr("Failed obtaining upstream version"));
}

}  // namespace
}  // namespace velka::e2e
