#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/secrets.h"

namespace velka::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kEnvNames[] = {"VELKA_URL",      "VELKA_EMAIL",      "VELKA_PASSWORD",
                                 "VSPHERE_USERNAME", "VSPHERE_PASSWORD", "VSPHERE_SERVER",
                                 "VSPHERE_API_PATH", "VSPHERE_TLS",      "VSPHERE_INSECURE"};

// A flag set that records declarations and reports the flags given on a command line.
class FakeFlags : public FlagSet {
 public:
  void addText(std::string_view name, std::string_view def, std::string_view help) override {
    declared.push_back(std::string(name) + "=" + std::string(def) + "|" + std::string(help));
  }
  void addBool(std::string_view name, bool def, std::string_view help) override {
    declared.push_back(std::string(name) + "=" + (def ? "true" : "false") + "|" + std::string(help));
  }
  void visitChanged(const std::function<void(std::string_view, std::string_view)>& fn) const override {
    for (const auto& [n, v] : given) fn(n, v);
  }
  std::vector<std::string> declared;
  std::vector<std::pair<std::string, std::string>> given;
};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto n : kEnvNames) ::unsetenv(n);
    dir_ = fs::temp_directory_path() / ("config_test." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "config.yaml").string();
  }
  void TearDown() override {
    for (auto n : kEnvNames) ::unsetenv(n);
    fs::remove_all(dir_);
  }
  void writeFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string readFile() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A freshly loaded record of the file (as a new run of the program would see it).
  std::unique_ptr<Config> loaded(const FlagSet* flags = nullptr) {
    auto c = std::make_unique<Config>();
    c->attachManager();
    auto st = c->load(path_, flags);
    EXPECT_TRUE(st) << (st ? "" : st.error().text());
    return c;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(ConfigTest, EmptyFileGivesDefaults) {
  writeFile("");
  auto c = loaded();
  EXPECT_EQ(c->vsphere.apiPath, "/sdk");
  EXPECT_TRUE(c->vsphere.tls);
  EXPECT_FALSE(c->vsphere.insecure);
  EXPECT_EQ(c->velka.url, "");
  EXPECT_EQ(c->vsphere.server, "");
}

TEST_F(ConfigTest, SavedFileHasSortedKeysAndFourBlankIndent) {
  writeFile("");
  auto c = loaded();
  ASSERT_TRUE(c->set("velka.url", "https://acme.example.com"));
  ASSERT_TRUE(c->set("velka.email", "true"));  // a text that YAML would read as a flag
  ASSERT_TRUE(c->set("vsphere.server", "vc.local: 443"));
  ASSERT_TRUE(c->save());
  EXPECT_EQ(readFile(),
            "velka:\n"
            "    email: \"true\"\n"
            "    password: \"\"\n"
            "    url: https://acme.example.com\n"
            "vsphere:\n"
            "    api_path: /sdk\n"
            "    insecure: false\n"
            "    password: \"\"\n"
            "    server: \"vc.local: 443\"\n"
            "    tls: true\n"
            "    username: \"\"\n");
  auto again = loaded();
  EXPECT_EQ(again->velka.email, "true");
  EXPECT_EQ(again->vsphere.server, "vc.local: 443");
}

TEST_F(ConfigTest, PasswordsAreEncryptedOnDiskAndPlainInMemory) {
  writeFile("");
  auto c = loaded();
  ASSERT_TRUE(c->set("velka.password", "s3cr3t: #1"));
  ASSERT_TRUE(c->set("vsphere.password", "vpass"));
  ASSERT_TRUE(c->save());
  std::string text = readFile();
  EXPECT_THAT(text, Not(HasSubstr("s3cr3t")));
  EXPECT_THAT(text, Not(HasSubstr("vpass")));
  EXPECT_THAT(text, HasSubstr("password: " + secrets::encrypt("s3cr3t: #1").value() + "\n"));
  EXPECT_EQ(textOf(c->get("velka.password").value()), "s3cr3t: #1");

  auto again = loaded();
  EXPECT_EQ(again->velka.password, "s3cr3t: #1");
  EXPECT_EQ(again->vsphere.password, "vpass");
}

TEST_F(ConfigTest, FileIsCreatedAndKeptPrivate) {
  writeFile("");
  ::chmod(path_.c_str(), 0644);
  auto c = loaded();
  ASSERT_TRUE(c->set("velka.password", "x"));
  ASSERT_TRUE(c->save());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string fresh = (dir_ / "sub" / "dir" / "config.yaml").string();
  ASSERT_TRUE(ensureFile(fresh));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // An existing file keeps its content.
  ASSERT_TRUE(ensureFile(path_));
  EXPECT_THAT(readFile(), HasSubstr("velka:"));
}

TEST_F(ConfigTest, FailedSaveLeavesTheOldFile) {
  writeFile("velka:\n    url: https://old.example.com\n");
  auto c = loaded();
  ASSERT_TRUE(c->set("velka.url", "https://new.example.com"));
  ASSERT_TRUE(c->set("velka.password", "pw"));
  const std::string before = readFile();

  // An encryptor failing after the file would have been opened for writing.
  ASSERT_TRUE(c->manager->load({withSaveEncryptor([](std::string_view) -> Result<std::string> {
    return fail("no entropy");
  })}));
  auto st = c->save();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "failed to encrypt key velka.password: no entropy");
  EXPECT_EQ(readFile(), before);

  // The target cannot be replaced (it is a directory): nothing beside it is left behind.
  ASSERT_TRUE(c->manager->load({withSaveEncryptor([](std::string_view t) { return secrets::encrypt(t); })}));
  fs::create_directories(dir_ / "taken");
  auto st2 = c->saveTo((dir_ / "taken").string());
  ASSERT_FALSE(st2);
  EXPECT_THAT(st2.error().text(), HasSubstr("failed to write config: rename"));
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2);  // config.yaml and taken/

  auto st3 = c->saveTo((dir_ / "missing" / "config.yaml").string());
  ASSERT_FALSE(st3);
  EXPECT_THAT(st3.error().text(), HasSubstr("failed to prepare config file: open "));
}

TEST_F(ConfigTest, PrecedenceFlagsOverEnvOverFileOverDefaults) {
  writeFile(
      "velka:\n    url: https://file.example.com\n    email: file@example.com\n"
      "vsphere:\n    tls: false\n    api_path: /file\n    server: file-vc\n");
  ::setenv("VELKA_URL", "https://env.example.com", 1);
  ::setenv("VSPHERE_SERVER", "env-vc", 1);
  ::setenv("VELKA_URLX", "ignored", 1);
  FakeFlags flags;
  flags.given = {{"velka-url", "https://flag.example.com"}, {"other-flag", "x"}};
  auto c = loaded(&flags);
  ::unsetenv("VELKA_URLX");
  EXPECT_EQ(c->velka.url, "https://flag.example.com");
  EXPECT_EQ(c->velka.email, "file@example.com");
  EXPECT_EQ(c->vsphere.server, "env-vc");
  EXPECT_EQ(c->vsphere.apiPath, "/file");
  // --vsphere-tls was not given, so its default does not override the file's false.
  EXPECT_FALSE(c->vsphere.tls);
  EXPECT_FALSE(c->vsphere.insecure);
}

TEST_F(ConfigTest, FlagAndEnvironmentTextsBecomeFlags) {
  writeFile("");
  ::setenv("VSPHERE_INSECURE", "1", 1);
  FakeFlags flags;
  flags.given = {{"vsphere-tls", "false"}};
  auto c = loaded(&flags);
  EXPECT_TRUE(c->vsphere.insecure);
  EXPECT_FALSE(c->vsphere.tls);

  ::setenv("VSPHERE_TLS", "maybe", 1);
  Config bad;
  auto st = bad.load(path_, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "failed to save configs into struct: cannot parse 'vsphere.tls' as bool: "
            "strconv.ParseBool: parsing \"maybe\": invalid syntax");
}

TEST_F(ConfigTest, UnknownKeysAreDroppedAndNotSavedAgain) {
  writeFile("velka:\n    colour: blue\n    url: u\nextra:\n    deep:\n        key: 1\n");
  auto c = loaded();
  EXPECT_EQ(c->velka.url, "u");
  auto keys = c->keys();
  EXPECT_EQ(keys.size(), 9u);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "velka.colour"), 0);
  ASSERT_TRUE(c->save());
  EXPECT_THAT(readFile(), Not(HasSubstr("colour")));
  EXPECT_THAT(readFile(), Not(HasSubstr("extra")));
}

TEST_F(ConfigTest, LoadFailuresNameTheirCause) {
  struct Case {
    std::string file;
    std::string prefix;
  };
  const Case cases[] = {
      {"velka: [unclosed\n", "failed to load from file: yaml: line "},
      {"just a text\n", "failed to load from file: yaml: line 1: cannot unmarshal"},
      {"velka:\n    password: \"not base64!\"\n",
       "failed to decrypt key velka.password: illegal base64 data at input byte 3"},
      {"vsphere:\n    password: abc\n", "failed to decrypt key vsphere.password: illegal base64 data at input byte 0"},
      {"vsphere:\n    insecure: sometimes\n", "failed to save configs into struct: cannot parse 'vsphere.insecure'"},
      {"velka:\n    url: [a, b]\n", "failed to save configs into struct: 'velka.url' expected type 'string'"},
      // YAML cannot carry these bytes back: refused, not changed on the next save.
      {"velka:\n    email: \"a\xff\"\n", "failed to load from file: yaml: the value of \"velka.email\" is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    writeFile(c.file);
    Config cfg;
    auto st = cfg.load(path_, nullptr);
    ASSERT_FALSE(st) << c.file;
    EXPECT_THAT(st.error().text(), ::testing::StartsWith(c.prefix)) << c.file;
  }
  fs::remove(path_);
  Config cfg;
  auto st = cfg.load(path_, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "failed to load from file: open " + path_ + ": No such file or directory");
}

TEST_F(ConfigTest, KeyAccess) {
  writeFile("");
  auto c = loaded();
  ASSERT_TRUE(c->set("velka.password", "pw"));
  ASSERT_TRUE(c->set("vsphere.password", "vpw"));

  EXPECT_THAT(c->keys(), ElementsAre("velka.email", "velka.password", "velka.url", "vsphere.api_path",
                                     "vsphere.insecure", "vsphere.password", "vsphere.server", "vsphere.tls",
                                     "vsphere.username"));
  EXPECT_TRUE(c->exists("vsphere.tls"));
  for (std::string key : {"vsphere", "velka.", "nope", "", "velka.url.x"}) {
    auto st = c->exists(key);
    ASSERT_FALSE(st) << key;
    EXPECT_TRUE(st.error().is(kKeyNotExistError));
    EXPECT_EQ(st.error().text(), "config: key " + key + " doesn't exist");
    EXPECT_EQ(st.error().str("key"), key);
  }

  auto velka = c->safeGetDataFor("velka").value();
  ASSERT_EQ(velka.size(), 3u);
  EXPECT_EQ(textOf(velka.at("velka.password")), "******");
  auto all = c->safeGetDataFor("").value();
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(textOf(all.at("vsphere.password")), "******");
  EXPECT_EQ(textOf(all.at("vsphere.tls")), "true");
  EXPECT_EQ(c->getDataFor("vsphere").value().size(), 6u);
  EXPECT_EQ(textOf(c->getDataFor("vsphere.password").value().at("vsphere.password")), "vpw");
  EXPECT_FALSE(c->getDataFor("vsph"));
  EXPECT_FALSE(c->getDataFor("nope"));

  ASSERT_TRUE(c->set("vsphere.tls", "false"));
  EXPECT_FALSE(c->vsphere.tls);
  EXPECT_EQ(std::get<bool>(c->get("vsphere.tls").value()), false);
  auto st = c->set("vsphere.tls", "yes");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), ::testing::StartsWith("failed to unmarshal config: cannot parse 'vsphere.tls'"));
  EXPECT_FALSE(c->vsphere.tls);
  EXPECT_TRUE(c->set("nope.key", "x").error().is(kKeyNotExistError));
  for (std::string bad : {"\xff", "cut \xc3", "surrogate \xed\xa0\x80", "overlong \xc0\xaf"}) {
    auto refused = c->set("vsphere.username", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text(), "the value of \"vsphere.username\" is not valid UTF-8");
  }
  // A value that came in some other way is refused at the save, not written changed.
  c->vsphere.username = "\xfe";
  auto unsaved = c->save();
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().text(), "failed to marshal config: the value of \"vsphere.username\" is not valid UTF-8");
  c->vsphere.username.clear();

  // Direct changes of the record are seen by key access.
  c->velka.url = "https://direct.example.com";
  EXPECT_EQ(textOf(c->get("velka.url").value()), "https://direct.example.com");
}

TEST(ConfigFlags, AddFlagsDeclaresTheNineFlagsInOrder) {
  FakeFlags flags;
  addFlags(flags);
  EXPECT_THAT(flags.declared,
              ElementsAre("velka-url=|Velka Corvane workspace URL",
                          "velka-email=|E-mail to log in to the Velka Corvane workspace with",
                          "velka-password=|Password to log in to the Velka Corvane workspace with",
                          "vsphere-username=|vSphere user name", "vsphere-password=|vSphere password",
                          "vsphere-server=|vSphere server address",
                          "vsphere-api-path=/sdk|Path of the vSphere API on the server",
                          "vsphere-tls=true|Connect to vSphere over TLS",
                          "vsphere-insecure=false|Skip the check of the vSphere server's certificate"));
  EXPECT_EQ(envNameFor("vsphere.api_path"), "VSPHERE_API_PATH");
  EXPECT_EQ(flagNameFor("vsphere.api_path"), "vsphere-api-path");
}

}  // namespace
}  // namespace velka::config

namespace velka::config {
namespace {

// The save after a login or a session writes what the file held and what the program changed;
// a password given through the environment or a flag never lands in the file that way.
TEST_F(ConfigTest, ImplicitSaveKeepsEnvironmentAndFlagValuesOutOfTheFile) {
  auto sealed = secrets::encrypt("file-secret");
  ASSERT_TRUE(sealed);
  writeFile("velka:\n    url: https://file.example.com\n    password: " + *sealed +
            "\nvsphere:\n    tls: false\n    server: file-vc\n");
  ::setenv("VELKA_PASSWORD", "env-secret", 1);
  ::setenv("VSPHERE_TLS", "true", 1);
  ::setenv("VELKA_EMAIL", "env@example.com", 1);
  FakeFlags flags;
  flags.given = {{"vsphere-password", "flag-secret"}, {"vsphere-server", "flag-vc"}};
  auto c = loaded(&flags);
  ASSERT_EQ(c->velka.password, "env-secret");
  ASSERT_EQ(c->vsphere.server, "flag-vc");
  c->velka.url = "https://answered.example.com";  // answered at a prompt
  c->markAnswered("velka.email");                  // offered from the environment and accepted
  ASSERT_TRUE(c->save());
  std::string text = readFile();
  EXPECT_THAT(text, Not(HasSubstr("flag-vc")));
  EXPECT_THAT(text, HasSubstr("server: file-vc"));
  EXPECT_THAT(text, HasSubstr("tls: false"));
  EXPECT_THAT(text, HasSubstr("url: https://answered.example.com"));
  EXPECT_THAT(text, HasSubstr("email: env@example.com"));
  for (auto n : kEnvNames) ::unsetenv(n);
  auto again = loaded();
  EXPECT_EQ(again->velka.password, "file-secret");
  EXPECT_EQ(again->vsphere.password, "");
  EXPECT_FALSE(again->vsphere.tls);

  // `config set` writes everything it holds, as it always has.
  ::setenv("VSPHERE_PASSWORD", "env-vsphere", 1);
  auto set = loaded();
  ASSERT_TRUE(set->set("velka.url", "https://set.example.com"));
  ASSERT_TRUE(set->saveAll());
  ::unsetenv("VSPHERE_PASSWORD");
  EXPECT_EQ(loaded()->vsphere.password, "env-vsphere");
}

TEST_F(ConfigTest, TextsThatYamlWouldMisreadRoundTrip) {
  const std::vector<std::string> values = {
      "",      "true",  "False", "yes",   "off",    "null",  "~",      "123",   "-1.5e3", "0x1F",   "0o17",
      "1:20",  ".inf",  "a: b",  "#x",    "x #y",   "@x",    "`x",     "- x",   "-x",     " lead",  "trail ",
      "multi\nline",    "\u00fcn\u00efc\u00f6de",   "'q'",   "\"dq\"", "*alias", "&anchor", "!tag",  "%x",
      "{a}",   "[a]",   ",x",    "?x",    "|x",     ">x",    "a\\b",   "tab\there", "<<",    "=",      "a'b\"c",
      // control characters, a carriage return at the end above all
      "cr\r",  "\r",    "- \r",  "?\r",   "mid\rdle", "\x01",  "esc\x1b[0m", "del\x7f", "bell\a\b\f\v",
      std::string("nul\0byte", 8),
  };
  for (const auto& v : values) {
    writeFile("");
    auto c = loaded();
    ASSERT_TRUE(c->set("velka.url", v));
    ASSERT_TRUE(c->set("vsphere.username", v));
    ASSERT_TRUE(c->save());
    auto again = loaded();
    EXPECT_EQ(again->velka.url, v) << readFile();
    EXPECT_EQ(again->vsphere.username, v) << readFile();
  }
}

}  // namespace
}  // namespace velka::config
