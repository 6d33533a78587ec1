// The real binary on its local state: config set/get-value/list round trips with the password
// encrypted on disk, precedence of flags over environment over file, a config.yaml that is not
// YAML or holds a secret that is not Base64, a cache file that is not a store, and a cache held
// by another process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cache/cache.h"
#include "config/secrets.h"
#include "run_process.h"

namespace velka::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class StateE2E : public ::testing::Test {
 protected:
  fs::path home;

  void SetUp() override {
    char tmpl[] = "/tmp/velka-state-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    fs::create_directories(home / "tmp");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  fs::path dir() const { return home / "config" / "velka"; }
  fs::path configFile() const { return dir() / "config.yaml"; }
  fs::path cacheFile() const { return dir() / "velka.db"; }

  ProcessResult velka(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProcessSpec spec;
    const char* binary = std::getenv("VELKA_E2E_BINARY");
    spec.argv = {binary != nullptr && *binary != '\0' ? binary : VELKA_BINARY};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = {
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"HOME", home.string()},
        {"TMPDIR", (home / "tmp").string()},
        // Nothing may leave loopback.
        {"VELKA_UPDATE_SITE", "http://127.0.0.1:9"},
        {"VELKA_CRASH_REPORT_URL", "http://127.0.0.1:9"},
        {"VELKA_ANALYTICS_URL", "http://127.0.0.1:9"},
        {"VELKA_IPINFO_URL", "http://127.0.0.1:9"},
        {"VELKA_FALLBACK_DNS", "127.0.0.1:9"},
        {"VELKA_IMAGE_REGISTRY", "127.0.0.1:9/velka"},
    };
    for (auto& [k, v] : env) spec.env[k] = v;
    spec.unset = {"VELKA_URL",        "VELKA_EMAIL",    "VELKA_PASSWORD",   "VSPHERE_USERNAME", "VSPHERE_PASSWORD",
                  "VSPHERE_SERVER",   "VSPHERE_API_PATH", "VSPHERE_TLS",    "VSPHERE_INSECURE"};
    for (auto& [k, v] : env) std::erase(spec.unset, k);
    spec.timeout = 30s;
    return runProcess(spec);
  }
};

TEST_F(StateE2E, SetGetListRoundTripWithTheSecretEncryptedOnDisk) {
  auto r = velka({"config", "set", "velka.url", "https://acme.example.com"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Updated property: velka.url"));

  r = velka({"config", "set", "velka.password", "Tr0ub4dor&3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("WARNING! Configuration file is not encrypted."));
  EXPECT_THAT(r.err, HasSubstr("We advise you to use 'velka login' to authenticate to Velka Corvane API."));

  std::string text = readFile(configFile());
  EXPECT_THAT(text, Not(HasSubstr("Tr0ub4dor")));
  EXPECT_THAT(text, HasSubstr("    password: " + secrets::encrypt("Tr0ub4dor&3").value() + "\n"));
  EXPECT_THAT(text, HasSubstr("    url: https://acme.example.com\n"));
  struct stat st {};
  ASSERT_EQ(::stat(configFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r = velka({"config", "get-value", "velka.password"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("velka.password = Tr0ub4dor&3\n"));

  r = velka({"config", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(
                         "velka.email = \n"
                         "velka.password = ******\n"
                         "velka.url = https://acme.example.com\n"
                         "vsphere.api_path = /sdk\n"
                         "vsphere.insecure = false\n"
                         "vsphere.password = ******\n"
                         "vsphere.server = \n"
                         "vsphere.tls = true\n"
                         "vsphere.username = \n"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("Tr0ub4dor")));
  // Not in the log file either, even with --debug.
  r = velka({"--debug", "config", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(readFile(dir() / "velka.log") + r.out + r.err, Not(HasSubstr("Tr0ub4dor")));
}

TEST_F(StateE2E, FlagsOverEnvironmentOverFile) {
  ASSERT_EQ(velka({"config", "set", "velka.url", "https://file.example.com"}).status, 0);
  auto r = velka({"config", "get-value", "velka.url"});
  EXPECT_THAT(r.out, HasSubstr("velka.url = https://file.example.com\n"));
  r = velka({"config", "get-value", "velka.url"}, {{"VELKA_URL", "https://env.example.com"}});
  EXPECT_THAT(r.out, HasSubstr("velka.url = https://env.example.com\n"));
  r = velka({"config", "get-value", "velka.url", "--velka-url", "https://flag.example.com"},
            {{"VELKA_URL", "https://env.example.com"}});
  EXPECT_THAT(r.out, HasSubstr("velka.url = https://flag.example.com\n"));
  // A flag left at its default does not override the file.
  ASSERT_EQ(velka({"config", "set", "vsphere.tls", "false"}).status, 0);
  r = velka({"config", "get-value", "vsphere.tls"});
  EXPECT_THAT(r.out, HasSubstr("vsphere.tls = false\n"));
}

TEST_F(StateE2E, BadInputIsExplainedAndDamagesNothing) {
  struct Case {
    const char* name;
    std::string config;  // written to config.yaml
    std::string cache;   // written to velka.db when non-empty
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"not YAML", "velka: [unclosed\n", "", {"config", "list"}, "\nfailed to load from file: yaml: line "},
      {"secret not Base64", "velka:\n    password: \"not base64!\"\n", "", {"config", "list"},
       "\nfailed to decrypt key velka.password: illegal base64 data at input byte 3\n"},
      {"cache not a store", "", std::string(4096, 'x'), {"config", "list"}, "\ninvalid database\n"},
      {"unknown key", "", "", {"config", "get-value", "velka.colour"}, "\nconfig: key velka.colour doesn't exist\n"},
      {"set usage", "", "", {"config", "set", "velka.url"}, "\naccepts 2 arg(s), received 1\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    fs::create_directories(dir());
    std::ofstream(configFile()) << c.config;
    if (!c.cache.empty()) std::ofstream(cacheFile()) << c.cache;
    auto r = velka(c.args);
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_THAT(r.err, HasSubstr("\nOh, looks like something is wrong!\n")) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.expected)) << c.name << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr("and send us the log file located at ")) << c.name;
    EXPECT_EQ(readFile(configFile()), c.config) << c.name;
    if (!c.cache.empty()) {
      EXPECT_EQ(readFile(cacheFile()), c.cache) << c.name;
    }
  }
}

// Another process keeps the cache open: velka gives up after about a second and says why.
TEST_F(StateE2E, ACacheHeldByAnotherProcess) {
  fs::create_directories(dir());
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    cache::Cache held(cacheFile().string());
    char ok = held.check() ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);  // until the test lets go (or ends)
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  auto start = std::chrono::steady_clock::now();
  auto r = velka({"config", "list"});
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.err, HasSubstr("\nOh, looks like something is wrong!\n\ntimeout\n"));
  EXPECT_GE(waited, 900ms);
  EXPECT_LE(waited, 10s);

  // Commands that keep no local state do not need the store, so they run all the same.
  auto version = velka({"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.err, "");

  (void)!::write(release[1], "x", 1);
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  r = velka({"config", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace velka::e2e
