#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/console/step.h"
#include "base/io.h"
#include "cmd/config/config.h"
#include "cmd/config/flags.h"
#include "config/config.h"
#include "config/secrets.h"

namespace velka::cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The root's part for these commands: streams in memory and a configuration loaded from a
// temporary file.
class FakeSyncer : public cli::Syncer {
 public:
  explicit FakeSyncer(std::string path) : path_(std::move(path)) {}
  Result<api::Client*> getAPI() override { return fail("no API in these tests"); }
  Result<config::Config*> getConfig() override {
    if (!cfg_) {
      cfg_ = std::make_unique<config::Config>();
      cfg_->attachManager();
      if (auto st = cfg_->load(path_, nullptr); !st) return fail(st.error());
    }
    return cfg_.get();
  }
  std::shared_ptr<console::Step> newStep(std::string_view title) override {
    console::Request r;
    r.useTerminal = true;
    r.writer = out;
    r.errWriter = err;
    r.reader = in;
    return console::newStepFor(title, r);
  }
  std::shared_ptr<console::Step> newStepFor(std::string_view title, const console::Request& r) override {
    return console::newStepFor(title, r);
  }
  cli::Streams streams() override { return {out, err, in}; }

  std::shared_ptr<io::StringOutput> out = std::make_shared<io::StringOutput>();
  std::shared_ptr<io::StringOutput> err = std::make_shared<io::StringOutput>();
  std::shared_ptr<io::StringInput> in = std::make_shared<io::StringInput>("");

 private:
  std::string path_;
  std::unique_ptr<config::Config> cfg_;
};

class ConfigCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto n : {"VELKA_URL", "VELKA_EMAIL", "VELKA_PASSWORD", "VSPHERE_PASSWORD", "VSPHERE_TLS"}) ::unsetenv(n);
    dir_ = fs::temp_directory_path() / ("config_cmd_test." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "config.yaml").string();
    std::ofstream(path_) << "velka:\n    url: https://acme.example.com\n    password: " +
                                secrets::encrypt("hunter2").value() + "\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `velka config ARGS...` against a fresh syncer (a new run of the program).
  Status run(std::vector<std::string> args) {
    syncer_ = std::make_unique<FakeSyncer>(path_);
    cli::Command cmd = newConfigCmd(*syncer_);
    cmd->setOut(syncer_->out);
    cmd->setErr(syncer_->err);
    return cmd.execute(std::move(args)).status;
  }
  std::string out() { return syncer_->out->str(); }
  std::string err() { return syncer_->err->str(); }
  std::string file() {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string path_;
  std::unique_ptr<FakeSyncer> syncer_;
};

TEST_F(ConfigCmdTest, ListShowsEveryKeyWithSecretsMasked) {
  ASSERT_TRUE(run({"list"}));
  EXPECT_EQ(out(),
            "velka.email = \n"
            "velka.password = ******\n"
            "velka.url = https://acme.example.com\n"
            "vsphere.api_path = /sdk\n"
            "vsphere.insecure = false\n"
            "vsphere.password = ******\n"
            "vsphere.server = \n"
            "vsphere.tls = true\n"
            "vsphere.username = \n");
  EXPECT_EQ(err(), "");
}

TEST_F(ConfigCmdTest, GetValueOfAKeyOrASection) {
  ASSERT_TRUE(run({"get-value", "velka.password"}));
  EXPECT_EQ(out(), "velka.password = hunter2\n");
  ASSERT_TRUE(run({"get-value", "vsphere"}));
  EXPECT_EQ(out(),
            "vsphere.api_path = /sdk\nvsphere.insecure = false\nvsphere.password = \nvsphere.server = \n"
            "vsphere.tls = true\nvsphere.username = \n");
}

TEST_F(ConfigCmdTest, GetValueOfAnUnknownKeyListsTheValidOnes) {
  auto st = run({"get-value", "velka.colour"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(config::kKeyNotExistError));
  EXPECT_EQ(st.error().text(), "config: key velka.colour doesn't exist");
  EXPECT_EQ(err(),
            "Invalid property: velka.colour\nValid properties:\n- velka.email\n- velka.password\n- velka.url\n"
            "- vsphere.api_path\n- vsphere.insecure\n- vsphere.password\n- vsphere.server\n- vsphere.tls\n"
            "- vsphere.username\n");
}

TEST_F(ConfigCmdTest, WrongArgumentCountsShowTheCommandsUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string usage;
  };
  const std::string set = "\nYou must provide a configuration name to set and the corresponding value.\n";
  const std::string get = "\nYou must provide the name of the configuration item to show.\n";
  const Case cases[] = {
      {{"set", "velka.url"}, "accepts 2 arg(s), received 1", set},
      {{"set", "a", "b", "c"}, "accepts 2 arg(s), received 3", set},
      {{"get-value"}, "accepts 1 arg(s), received 0", get},
      {{"get-value", "a", "b"}, "accepts 1 arg(s), received 2", get},
  };
  const std::string before = file();
  for (const auto& c : cases) {
    auto st = run(c.args);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_THAT(err(), ::testing::StartsWith(c.usage));
    EXPECT_EQ(out(), "");
  }
  EXPECT_EQ(file(), before);
}

TEST_F(ConfigCmdTest, SetPasswordWarnsAndStoresItEncrypted) {
  ASSERT_TRUE(run({"set", "velka.password", "n3w pass"}));
  EXPECT_EQ(err(),
            "\nWARNING! Configuration file is not encrypted.\n"
            "Only your Velka Corvane password and vSphere password are encrypted using AES 256 bit encryption.\n"
            "Be aware that any other sensitive information will not be.\n"
            "\nWe advise you to use 'velka login' to authenticate to Velka Corvane API.\n\n");
  EXPECT_EQ(out(), "Updated property: velka.password\n");
  EXPECT_THAT(file(), HasSubstr("password: " + secrets::encrypt("n3w pass").value() + "\n"));
  EXPECT_THAT(file(), Not(HasSubstr("n3w pass")));
  EXPECT_THAT(file(), HasSubstr("url: https://acme.example.com\n"));

  ASSERT_TRUE(run({"set", "vsphere.password", "v"}));
  EXPECT_THAT(err(), HasSubstr("\nWe advise you to use read-only vSphere account and use either\n"
                               "'--vsphere-password' or 'VSPHERE_PASSWORD' environment variable.\n"));
  ASSERT_TRUE(run({"get-value", "vsphere.password"}));
  EXPECT_EQ(out(), "vsphere.password = v\n");
}

TEST_F(ConfigCmdTest, SetOfAnUnknownPasswordKeyWarnsThenRefuses) {
  const std::string before = file();
  auto st = run({"set", "my.password", "x"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(config::kKeyNotExistError));
  EXPECT_THAT(err(), ::testing::StartsWith("\nWARNING! Configuration file is not encrypted.\n"));
  EXPECT_THAT(err(), HasSubstr("Be aware that any other sensitive information will not be.\nInvalid property: my.password\n"));
  EXPECT_EQ(file(), before);
}

TEST_F(ConfigCmdTest, SetOfABadFlagSavesNothing) {
  const std::string before = file();
  auto st = run({"set", "vsphere.tls", "sometimes"});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), ::testing::StartsWith("failed to unmarshal config: "));
  EXPECT_EQ(file(), before);
  ASSERT_TRUE(run({"set", "vsphere.tls", "false"}));
  EXPECT_THAT(file(), HasSubstr("    tls: false\n"));
}

TEST_F(ConfigCmdTest, TheGroupAlonePrintsItsHelp) {
  ASSERT_TRUE(run({}));
  EXPECT_THAT(out(), HasSubstr("Use the velka config command to set, unset and list all the configuration"));
  EXPECT_THAT(out(), HasSubstr("For additional information, please check the guide at:"));
  EXPECT_THAT(out(), HasSubstr("velka-tools.html#configuration-file"));
}

TEST(ConfigFlagsTest, DeclaresTheConfigurationFlagsAndReportsTheGivenOnes) {
  cli::FlagSet flags;
  addConfigFlags(flags);
  ASSERT_EQ(flags.all().size(), 9u);
  EXPECT_EQ(flags.lookup("vsphere-api-path")->defValue, "/sdk");
  EXPECT_EQ(flags.lookup("vsphere-tls")->value->type(), "bool");
  ASSERT_TRUE(flags.set("velka-url", "https://flag.example.com"));
  ASSERT_TRUE(flags.set("vsphere-insecure", "true"));
  EXPECT_FALSE(flags.set("vsphere-tls", "perhaps"));
  ConfigFlags view(flags);
  std::vector<std::string> seen;
  view.visitChanged([&](std::string_view n, std::string_view v) { seen.push_back(std::string(n) + "=" + std::string(v)); });
  EXPECT_THAT(seen, ::testing::ElementsAre("velka-url=https://flag.example.com", "vsphere-insecure=true"));
}

}  // namespace
}  // namespace velka::cmd
