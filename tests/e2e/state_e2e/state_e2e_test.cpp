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
    return runProcess(specFor(std::move(args), std::move(env)));
  }

  /// velka run as the unprivileged user nobody (root passes every permission check), its log
  /// and cache in a folder of nobody's own (the home folder is opened to it).
  ProcessResult velkaAsNobody(std::vector<std::string> args) {
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : {"state", "tmp"}) {
      fs::create_directories(home / d);
      EXPECT_EQ(::chown((home / d).c_str(), kNobody, kNobody), 0);
    }
    args.insert(args.end(), {"--log-file", (home / "state" / "velka.log").string(), "--cache",
                             (home / "state" / "velka.db").string()});
    ProcessSpec spec = specFor(std::move(args), {});
    spec.argv.insert(spec.argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return runProcess(spec);
  }
  static constexpr uid_t kNobody = 65534;

  ProcessSpec specFor(std::vector<std::string> args, std::map<std::string, std::string> env) {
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
    return spec;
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

// Configuration files as machines really have them. A read-only one (protected by its owner,
// or root's on a managed machine) serves every command; only a save fails, with its own error.
TEST_F(StateE2E, ReadOnlyConfigurationServesEveryCommandButASave) {
  const std::string text = "velka:\n    url: https://acme.example.com\n";
  struct Case {
    const char* name;
    fs::path folder;
    uid_t owner;  // of the folder and the file
    fs::perms mode;
  };
  const std::vector<Case> cases = {
      {"protected by its owner", home / "own", kNobody, fs::perms::owner_read},
      {"managed by root", home / "managed", 0,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
  };
  for (const auto& c : cases) {
    const fs::path file = c.folder / "config.yaml";
    fs::create_directories(c.folder);
    fs::permissions(c.folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(file) << text;
    ASSERT_EQ(::chown(c.folder.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    fs::permissions(file, c.mode);

    auto version = velkaAsNobody({"version", "--config", file.string()});
    EXPECT_EQ(version.status, 0) << c.name << "\n" << version.err;
    auto get = velkaAsNobody({"config", "get-value", "velka.url", "--config", file.string()});
    EXPECT_EQ(get.status, 0) << c.name << "\n" << get.err;
    EXPECT_THAT(get.out, HasSubstr("velka.url = https://acme.example.com\n")) << c.name;
    auto set = velkaAsNobody({"config", "set", "velka.url", "https://other.example.com", "--config", file.string()});
    EXPECT_EQ(set.status, 255) << c.name;
    EXPECT_THAT(set.err, HasSubstr("failed to prepare config file: open " + file.string() + ": Permission denied"))
        << c.name << "\n" << set.err;
    EXPECT_EQ(readFile(file), text) << c.name;
    EXPECT_EQ(fs::status(file).permissions(), c.mode) << c.name;
  }
}

// A config.yaml kept elsewhere and linked in stays linked: the file it names is replaced.
TEST_F(StateE2E, LinkedConfigurationStaysLinked) {
  fs::create_directories(home / "dotfiles");
  fs::create_directories(dir());
  std::ofstream(home / "dotfiles" / "velka.yaml") << "velka:\n    email: me@example.com\n";
  fs::create_symlink("../../dotfiles/velka.yaml", configFile());

  auto r = velka({"config", "set", "velka.url", "https://acme.example.com"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::is_symlink(configFile()));
  EXPECT_EQ(fs::read_symlink(configFile()), "../../dotfiles/velka.yaml");
  std::string saved = readFile(home / "dotfiles" / "velka.yaml");
  EXPECT_THAT(saved, HasSubstr("    url: https://acme.example.com\n"));
  EXPECT_THAT(saved, HasSubstr("    email: me@example.com\n"));
  // Nothing is left beside either of them.
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "dotfiles"), fs::directory_iterator()), 1);
  for (const auto& e : fs::directory_iterator(dir()))
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr("tmp")));
}

// A file the user may write, in a folder the user may not: saved in place, as it always was.
TEST_F(StateE2E, WritableFileInAFolderTheUserCannotWriteIsSavedInPlace) {
  const fs::path folder = home / "managed";
  const fs::path file = folder / "config.yaml";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(file) << "velka:\n    email: me@example.com\n";
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  auto r = velkaAsNobody({"config", "set", "velka.url", "https://acme.example.com", "--config", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(readFile(file), HasSubstr("    url: https://acme.example.com\n"));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, kNobody);
}

// The folders the program makes for itself are its owner's alone.
TEST_F(StateE2E, NewFoldersAreTheOwnersAlone) {
  auto r = velka({"config", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::status(home / "config").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(configFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace velka::e2e
