#include "api/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/api_test_support.h"
#include "base/console/step.h"
#include "base/io.h"
#include "config/config.h"

namespace velka::api {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::MapStore;
using testsupport::Workspace;

struct SessionFixture : ::testing::Test {
  Workspace ws;
  fs::path dir;
  config::Config cfg;
  std::shared_ptr<io::StringOutput> out = std::make_shared<io::StringOutput>();
  std::shared_ptr<io::Input> in;
  std::shared_ptr<MapStore> tokens = std::make_shared<MapStore>();
  int steps = 0;

  void SetUp() override {
    char tmpl[] = "/tmp/velka-session-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_TRUE(config::ensureFile((dir / "config.yaml").string()));
    cfg.attachManager();
    ASSERT_TRUE(cfg.load((dir / "config.yaml").string(), nullptr));
    answers("");
  }
  void TearDown() override { fs::remove_all(dir); }

  /// Answers typed at the prompts, one per line (an interactive input).
  void answers(std::string text) { in = std::make_shared<console::ScriptedAnswers>(std::move(text)); }

  Result<std::unique_ptr<Client>> open() {
    SessionDeps deps;
    deps.config = &cfg;
    deps.newStep = [this](std::string_view title) {
      ++steps;
      console::Request r;
      r.useTerminal = true;
      r.reader = in;
      r.writer = out;
      r.errWriter = out;
      return console::newStepFor(title, r);
    };
    deps.tokens = tokens;
    deps.factory = ws.factory();
    return openSession(deps);
  }

  std::string configText() {
    std::ifstream f(dir / "config.yaml");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

TEST(AuthConfigFrom, BuildsAddressesFromTheWorkspace) {
  config::Config cfg;
  cfg.velka.url = "acme";
  cfg.velka.email = "a@b.c";
  cfg.velka.password = "pw";
  auto a = authConfigFrom(cfg, TlsSettings{true, "key.pem", "cert.pem", "keys.log"});
  EXPECT_EQ(a.baseURL, "https://acme/api/v1/");
  EXPECT_EQ(a.authURL, "https://acme/api/v1/authenticate");
  EXPECT_EQ(a.refreshURL, "https://acme/api/v1/refresh");
  EXPECT_EQ(a.username, "a@b.c");
  EXPECT_EQ(a.password, "pw");
  EXPECT_TRUE(a.tlsInsecure);
  EXPECT_EQ(a.tlsCertKey, "key.pem");
  EXPECT_EQ(a.tlsCertFile, "cert.pem");
  EXPECT_EQ(a.tlsKeyLogFile, "keys.log");
}

TEST_F(SessionFixture, ConfiguredSessionAsksNothingAndSaves) {
  cfg.velka.url = ws.server->url();
  cfg.velka.email = ws.server->options().email;
  cfg.velka.password = ws.server->options().password;
  auto c = open();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ((*c)->host(), "127.0.0.1");
  EXPECT_THAT(out->str(), Not(HasSubstr("Velka Workspace")));
  EXPECT_THAT(configText(), HasSubstr(ws.server->url()));
  EXPECT_EQ(ws.server->requestsTo("authenticate").size(), 1u);
  EXPECT_EQ(ws.server->requestsTo("ping").size(), 1u);
}

TEST_F(SessionFixture, AsksForWorkspaceAndEmailWhenMissing) {
  cfg.velka.password = ws.server->options().password;
  answers(ws.server->url() + "\n" + ws.server->options().email + "\n");
  auto c = open();
  ASSERT_TRUE(c) << c.error().text() << out->str();
  EXPECT_THAT(out->str(), HasSubstr("Velka Workspace"));
  EXPECT_THAT(out->str(), HasSubstr("Velka E-mail"));
  EXPECT_EQ(cfg.velka.url, ws.server->url());
  EXPECT_THAT(configText(), HasSubstr(ws.server->options().email));
}

TEST_F(SessionFixture, NotInteractiveInputRefusesToPrompt) {
  in = std::make_shared<io::StringInput>(ws.server->url() + "\n");
  auto c = open();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), "NotInteractiveError");
  EXPECT_TRUE(ws.server->requests().empty());
}

TEST_F(SessionFixture, RejectedPingAsksOnceForThePasswordWhichIsNotSaved) {
  cfg.velka.url = ws.server->url();
  cfg.velka.email = ws.server->options().email;
  cfg.velka.password = ws.server->options().password;
  // A token that is valid by its expiry but refused by the workspace.
  ws.server->setFault("ping", testing::Fault::Unauthorized, 1);
  answers("typed-password\n");
  auto c = open();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_THAT(out->str(), HasSubstr("\nYou are trying to log in to " + ws.server->url() + " workspace with " +
                                    ws.server->options().email + ".\nPlease enter your password.\n"));
  EXPECT_THAT(configText(), Not(HasSubstr("typed-password")));
  EXPECT_EQ(cfg.velka.password, ws.server->options().password);
  EXPECT_EQ(ws.server->requestsTo("ping").size(), 2u);

  // A second refusal is final.
  ws.server->setFault("ping", testing::Fault::Unauthorized, 2);
  answers("again\n");
  auto twice = open();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), "ErrorResponse");
  EXPECT_EQ(twice.error().integer("StatusCode"), 401);
}

// Off a terminal refused credentials are final: nobody could type the password.
TEST_F(SessionFixture, RefusedCredentialsFailAtOnceWhenNotInteractive) {
  cfg.velka.url = ws.server->url();
  cfg.velka.email = ws.server->options().email;
  cfg.velka.password = "wrong";
  in = std::make_shared<io::StringInput>("never asked\n");
  auto c = open();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), "URLError");
  EXPECT_TRUE(c.error().has(kTokenRefused));
  EXPECT_THAT(out->str(), Not(HasSubstr("Please enter your password")));
  EXPECT_EQ(ws.server->requestsTo("authenticate").size(), 1u);
}

// A new user has no password stored: at a terminal the refusal asks for it once, and the typed
// password logs in without being saved. A second refusal is final.
TEST_F(SessionFixture, RefusedCredentialsAtATerminalAskForThePasswordOnce) {
  cfg.velka.url = ws.server->url();
  cfg.velka.email = ws.server->options().email;
  answers(ws.server->options().password + "\n");
  auto c = open();
  ASSERT_TRUE(c) << c.error().text() << out->str();
  EXPECT_THAT(out->str(), HasSubstr("\nYou are trying to log in to " + ws.server->url() + " workspace with " +
                                    ws.server->options().email + ".\nPlease enter your password.\n"));
  EXPECT_EQ(ws.server->requestsTo("authenticate").size(), 2u);
  EXPECT_THAT(configText(), HasSubstr(ws.server->url()));
  EXPECT_THAT(configText(), Not(HasSubstr(ws.server->options().password)));
  EXPECT_EQ(cfg.velka.password, "");

  tokens = std::make_shared<MapStore>();
  answers("still wrong\nnever asked\n");
  auto twice = open();
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().has(kTokenRefused));
  EXPECT_EQ(ws.server->requestsTo("authenticate").size(), 4u);
}

// An unreachable workspace is not a refusal: nothing is asked even at a terminal.
TEST_F(SessionFixture, UnreachableWorkspaceAsksNothing) {
  cfg.velka.url = "https://127.0.0.1:1";
  cfg.velka.email = "user@example.com";
  answers("never asked\n");
  auto c = open();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), "URLError");
  EXPECT_THAT(out->str(), Not(HasSubstr("Please enter your password")));
}

TEST(LoginError, CarriesItsMessage) {
  auto e = loginError("it failed");
  EXPECT_EQ(e.kind(), "LoginError");
  EXPECT_EQ(e.text(), "it failed");
  EXPECT_EQ(e.str("Message"), "it failed");
}

}  // namespace
}  // namespace velka::api
