#include "cmd/root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace velka::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RootTest, FileLocationsFollowXdgConfigHomeThenHome) {
  {
    EnvVar xdg("XDG_CONFIG_HOME", "/x/cfg");
    Options o;
    EXPECT_EQ(o.configFile, "/x/cfg/velka/config.yaml");
    EXPECT_EQ(o.cacheFile, "/x/cfg/velka/velka.db");
    EXPECT_EQ(o.logFile, "/x/cfg/velka/velka.log");
  }
  EnvVar empty("XDG_CONFIG_HOME", "");
  EnvVar home("HOME", "/home/ann");
  EXPECT_EQ(defaultAppDir(), "/home/ann/.config/velka");
}

TEST(RootTest, TreeAndFlags) {
  Options o;
  cli::Command root = newCmd(o);
  EXPECT_EQ(root.name(), "velka");
  for (const char* child : {"config", "version", "check-updates", "request", "ping", "sync", "login", "export",
                            "completion", "analyze"}) {
    EXPECT_NE(root->findChild(child), nullptr) << child;
  }
  std::string usage = root->usageText();
  EXPECT_THAT(usage, HasSubstr("  -v, --version "));
  EXPECT_THAT(usage, HasSubstr("      --keep-log "));
  EXPECT_THAT(usage, HasSubstr("      --velka-url string"));
  EXPECT_THAT(usage, Not(HasSubstr("ssl-insecure")));
  EXPECT_THAT(usage, Not(HasSubstr("ssl-cert")));
  // Persistent flags reach every command; hidden ones parse too.
  cli::ParserCommand* version = root->findChild("version");
  ASSERT_NE(version->flag("ssl-insecure"), nullptr);
  ASSERT_TRUE(version->flags().set("ssl-insecure", "true"));
  ASSERT_TRUE(version->flags().set("log-file", "/tmp/x.log"));
  EXPECT_TRUE(o.tlsInsecure);
  EXPECT_EQ(o.logFile, "/tmp/x.log");
  EXPECT_EQ(version->flag("version"), nullptr) << "--version is the root's own";
  EXPECT_TRUE(cli::Annotations::from(root->findChild("completion")->annotations()).skipUpdates);
}

}  // namespace
}  // namespace velka::cmd
