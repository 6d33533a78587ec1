// `velka backup` and `velka restore` as a user runs them: a connected machine packs its
// configuration, cache and the analyzer images of a real engine into one zip; an offline machine
// (a fresh folder and a second engine that starts empty) gets them back. Failures leave nothing
// half written behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "cache/cache.h"
#include "test_engine.h"
#include "workspace_fixture.h"

namespace velka::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

/// The names in `dir`, without the store's own companions (its write-ahead log and index).
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name != "velka.db-wal" && name != "velka.db-shm") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class BackupE2E : public testing::WithEngine<WorkspaceE2E> {
 protected:
  static void SetUpTestSuite() {
    WithEngine::SetUpTestSuite();
    auto empty = testing::TestEngine::startEmpty();
    if (empty) offlineEngine_ = std::move(*empty);
    else offlineError_ = empty.error().text();
  }
  static void TearDownTestSuite() {
    WithEngine::TearDownTestSuite();
    offlineEngine_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(offlineEngine_) << offlineError_;
    WithEngine::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    offline = home / "offline";
    fs::create_directories(offline / "config");
    fs::create_directories(offline / "tmp");
    work = home / "work";
    fs::create_directories(work);
  }

  /// The program on the connected machine (the suite's engine and registry).
  ProcessSpec online(std::vector<std::string> args) const {
    ProcessSpec spec = programSpec(std::move(args));
    addEngineEnvironment(spec.env);
    spec.cwd = work.string();
    spec.timeout = 300s;
    return spec;
  }
  /// The program on the offline machine: its own folders and the empty engine.
  ProcessSpec offlineSpec(std::vector<std::string> args) const {
    ProcessSpec spec = online(std::move(args));
    spec.env["HOME"] = offline.string();
    spec.env["XDG_CONFIG_HOME"] = (offline / "config").string();
    spec.env["TMPDIR"] = (offline / "tmp").string();
    spec.env["DOCKER_HOST"] = offlineEngine_->dockerHost();
    spec.env["VELKA_IMAGE_REGISTRY"] = "127.0.0.1:9/velka";  // nothing to pull from there
    return spec;
  }
  fs::path offlineAppDir() const { return offline / "config" / "velka"; }

  std::vector<std::string> imageRefs() const {
    const std::string r = engine_->imageRegistry();
    return {r + "/velka-db-analyzer:v3.1.6", r + "/cloc:latest", r + "/scc:latest", r + "/semgrep:latest",
            r + "/code-analyzer:latest"};
  }

  /// A backup on the connected machine after a ping (which leaves a token in the cache).
  fs::path makeBackup(const std::string& name = "backup.zip") {
    auto ping = runProcess(online({"ping"}));
    EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
    auto r = runProcess(online({"backup", "-o", name}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return work / name;
  }

  static std::unique_ptr<testing::TestEngine> offlineEngine_;
  static std::string offlineError_;
  fs::path offline, work;
};

std::unique_ptr<testing::TestEngine> BackupE2E::offlineEngine_;
std::string BackupE2E::offlineError_;

TEST_F(BackupE2E, BackupThenRestoreOnAFreshMachineAndEngine) {
  // On the connected machine: a token in the cache, a default archive name.
  auto ping = runProcess(online({"ping"}));
  ASSERT_EQ(ping.status, 0) << ping.out << ping.err;
  const std::string config = "velka:\n  url: " + server->url() + "\n  email: " + server->options().email + "\n";
  std::ofstream(appDir() / "config.yaml") << config;
  auto r = runProcess(online({"backup"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto names = filesIn(work);
  ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(velka-backup-\d{8}-\d{6}\.zip)"))) << names[0];
  const fs::path archive = work / names[0];
  // The spinner's final lines, on the error stream.
  EXPECT_THAT(r.err, HasSubstr("Backup configuration... OK"));
  EXPECT_THAT(r.err, HasSubstr("Backup cache... OK"));
  EXPECT_THAT(r.err, HasSubstr("Backup docker images... OK"));
  EXPECT_THAT(r.err, HasSubstr("Done! Backup was saved to " + names[0]));
  EXPECT_THAT(r.out, HasSubstr("\xe2\x9c\x93 Backup successful.\n"));
  // Counts are for a terminal: a log of the error stream holds the final lines alone.
  EXPECT_THAT(r.err, Not(HasSubstr("of images written")));

  // The archive as another implementation reads it: three deflated entries in order, the
  // configuration's bytes, a store, and one image export holding the five images.
  EXPECT_EQ(shell("unzip -Z1 " + archive.string()), "config\ncache\ndocker\n");
  std::string listing = shell("unzip -v " + archive.string());
  EXPECT_EQ(std::regex_search(listing, std::regex("Stored")), false) << listing;
  EXPECT_NE(shell("unzip -t " + archive.string()).find("No errors detected"), std::string::npos);
  EXPECT_EQ(shell("unzip -p " + archive.string() + " config"), config);
  shell("unzip -p " + archive.string() + " cache > " + (home / "cache.db").string());
  EXPECT_TRUE(cache::checkStoreFile((home / "cache.db").string()));
  auto manifest = nlohmann::json::parse(shell("unzip -p " + archive.string() + " docker | tar -xOf - manifest.json"),
                                        nullptr, false);
  ASSERT_TRUE(manifest.is_array()) << manifest;
  std::vector<std::string> tags;
  for (const auto& image : manifest)
    for (const auto& tag : image["RepoTags"]) tags.push_back(tag.get<std::string>());
  EXPECT_THAT(tags, ::testing::UnorderedElementsAreArray(imageRefs()));

  // On the offline machine: nothing there yet, so the configuration is written without a
  // question; the images arrive in the empty engine; the cached token serves the next run.
  for (const auto& ref : imageRefs()) ASSERT_FALSE(offlineEngine_->hasImage(ref)) << ref;
  auto restored = runProcess(offlineSpec({"restore", archive.string()}));
  ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  EXPECT_THAT(restored.out, HasSubstr("\xe2\x9c\x93 Successfully restored from " + archive.string() + "\n"
                                      "\xe2\x9c\x93 Done! Restore complete.\n"));
  EXPECT_THAT(restored.out, Not(HasSubstr("Overwrite?")));
  EXPECT_EQ(readFile(offlineAppDir() / "config.yaml"), config);
  EXPECT_EQ(fs::status(offlineAppDir() / "config.yaml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& ref : imageRefs()) EXPECT_TRUE(offlineEngine_->hasImage(ref)) << ref;
  EXPECT_EQ(filesIn(offlineAppDir()), (std::vector<std::string>{"config.yaml", "velka.db", "velka.log"}));

  server->clearRequests();
  ProcessSpec again = offlineSpec({"ping"});
  again.unset.push_back("VELKA_URL");
  again.unset.push_back("VELKA_EMAIL");
  again.env.erase("VELKA_URL");
  again.env.erase("VELKA_EMAIL");
  auto second = runProcess(again);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(server->requestsTo("authenticate").size(), 0u) << "the restored token was not used";

  for (const auto& ref : imageRefs()) offlineEngine_->api("DELETE", "/images/" + ref + "?force=1");
}

TEST_F(BackupE2E, AFailedBackupLeavesThePreviousArchiveAndNoPartialFile) {
  std::ofstream(work / "backup.zip") << "the previous backup";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* text;
  } cases[] = {
      {"image neither pullable nor held", {{"VELKA_IMAGE_REGISTRY", engine_->registry() + "/nobody"}},
       "Velka Tools cannot find required resources"},
      {"no engine", {{"DOCKER_HOST", "unix://" + (home / "none.sock").string()}}, "you don't have Docker installed"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec = online({"backup", "--output", "backup.zip"});
    for (const auto& [k, v] : c.env) spec.env[k] = v;
    auto r = runProcess(spec);
    EXPECT_EQ(r.status, 255) << c.name << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("x Backup failed!\n")) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.text)) << c.name;
    EXPECT_EQ(readFile(work / "backup.zip"), "the previous backup") << c.name;
    EXPECT_EQ(filesIn(work), std::vector<std::string>{"backup.zip"}) << c.name;
  }
}

// A TMPDIR that names no folder (a login-time folder since removed, a file) is no obstacle:
// temporary files go to the system's folder.
TEST_F(BackupE2E, AStaleTemporaryFolderIsNoObstacle) {
  for (const auto& stale : std::vector<std::string>{(home / "gone").string(), (appDir() / "config.yaml").string()}) {
    ProcessSpec version = online({"version"});
    version.env["TMPDIR"] = stale;
    auto v = runProcess(version);
    EXPECT_EQ(v.status, 0) << stale << v.out << v.err;
  }
  ProcessSpec spec = online({"backup", "-o", "stale.zip"});
  spec.env["TMPDIR"] = (home / "gone").string();
  auto r = runProcess(spec);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  shell("unzip -p " + (work / "stale.zip").string() + " cache > " + (home / "cache.db").string());
  EXPECT_TRUE(cache::checkStoreFile((home / "cache.db").string()));
}

// What cannot become the archive fails before any image is exported, and a full disk is said
// to be one (not an engine connection error).
TEST_F(BackupE2E, AnOutputThatCannotBeWrittenIsNamed) {
  fs::create_directories(work / "adir");
  auto folder = runProcess(online({"backup", "-o", "adir"}));
  EXPECT_EQ(folder.status, 255) << folder.out << folder.err;
  EXPECT_THAT(folder.err, HasSubstr("open adir: is a directory"));
  EXPECT_THAT(folder.err, Not(HasSubstr("Backup configuration... OK")));

  // A small file system that the images do not fit on.
  const fs::path full = home / "full";
  fs::create_directories(full);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=2m tmpfs " + full.string()).c_str()), 0);
  struct Unmount {
    fs::path path;
    ~Unmount() { (void)std::system(("umount " + path.string()).c_str()); }
  } unmount{full};
  auto r = runProcess(online({"backup", "-o", (full / "backup.zip").string()}));
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("x Backup failed!\n"));
  EXPECT_THAT(r.err, HasSubstr("no space left on device")) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("error during connect"))) << r.err;
  EXPECT_TRUE(fs::is_empty(full));
}

TEST_F(BackupE2E, AnInterruptedBackupLeavesNoFile) {
  ProcessSpec spec = online({"backup", "-o", "backup.zip"});
  int pid = startProcess(spec);
  ASSERT_GT(pid, 0);
  // Interrupted while the images stream into the archive.
  bool writing = false;
  for (auto until = std::chrono::steady_clock::now() + 60s; !writing && std::chrono::steady_clock::now() < until;) {
    for (const auto& name : filesIn(work))
      if (name.starts_with("backup.zip.tmp-") && fs::file_size(work / name) > (1 << 20)) writing = true;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGINT);
  int status = 0;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(20ms);
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "backup did not end after the interrupt";
  }
  ASSERT_TRUE(writing) << "the archive was never being written";
  EXPECT_EQ(filesIn(work), std::vector<std::string>{});
}

TEST_F(BackupE2E, RestoreAsksBeforeReplacingAConfiguration) {
  const fs::path archive = makeBackup();
  fs::create_directories(offlineAppDir());
  std::ofstream(offlineAppDir() / "config.yaml") << "velka:\n  email: mine@example.com\n";

  // Piped input: the default (no) keeps it; the cache and the images are restored all the same.
  auto piped = runProcess(offlineSpec({"restore", archive.string()}));
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_EQ(readFile(offlineAppDir() / "config.yaml"), "velka:\n  email: mine@example.com\n");
  EXPECT_TRUE(offlineEngine_->hasImage(engine_->imageRegistry() + "/scc:latest"));
  EXPECT_TRUE(cache::checkStoreFile((offlineAppDir() / "velka.db").string()));

  // At a terminal: the question names the file; yes replaces it.
  const std::string question = "Configuration file \"" + (offlineAppDir() / "config.yaml").string() +
                               "\" already exists. Overwrite? [n] (y/N): ";
  auto asked = runInTerminal(offlineSpec({"restore", archive.string()}), {{question, "y\n"}});
  ASSERT_EQ(asked.status, 0) << asked.out;
  EXPECT_THAT(asked.out, HasSubstr(question));
  EXPECT_EQ(readFile(offlineAppDir() / "config.yaml"), readFile(appDir() / "config.yaml"));
  // At a terminal the images' bytes are counted as they go.
  EXPECT_THAT(asked.out, HasSubstr(" MB of images loaded"));
  EXPECT_THAT(piped.out + piped.err, Not(HasSubstr("of images loaded")));
  auto counted = runInTerminal(online({"backup", "-o", "tty.zip"}), {});
  ASSERT_EQ(counted.status, 0) << counted.out;
  EXPECT_THAT(counted.out, HasSubstr(" MB of images written"));
  for (const auto& ref : imageRefs()) offlineEngine_->api("DELETE", "/images/" + ref + "?force=1");
}

TEST_F(BackupE2E, BadArchivesAndARefusingEngineLoseNothing) {
  const fs::path good = makeBackup();
  // The offline machine's own state before each attempt.
  auto r0 = runProcess(offlineSpec({"version"}));
  ASSERT_EQ(r0.status, 0);
  std::ofstream(offlineAppDir() / "config.yaml") << "velka:\n  email: mine@example.com\n";
  const std::string store = (offlineAppDir() / "velka.db").string();

  std::ofstream(work / "text.zip") << "velka:\n  url: x\n";
  std::ofstream(work / "empty.zip");
  // A zip whose cache is no store, and one with an extra entry and no images.
  std::ofstream(work / "cache") << "not a store";
  std::ofstream(work / "config") << "velka:\n  email: other@example.com\n";
  shell("cd " + work.string() + " && zip -q badcache.zip config cache && rm cache config");
  shell("unzip -p " + good.string() + " cache > " + (work / "cache").string());
  std::ofstream(work / "notes") << "an extra entry";
  shell("cd " + work.string() + " && zip -q extra.zip notes cache && rm cache notes");

  // A cache entry that inflates to 200 MiB: refused once past the bound, nothing of it kept.
  shell("cd " + work.string() + " && head -c 209715200 /dev/zero > cache && zip -q bomb.zip cache && rm cache");

  struct Case {
    const char* archive;
    int status;
    std::string text;
  } cases[] = {
      {"text.zip", 255, "zip: not a valid zip file"},
      {"empty.zip", 255, "zip: not a valid zip file"},
      {"missing.zip", 255, "open " + (work / "missing.zip").string() + ": no such file or directory"},
      {"badcache.zip", 255, "invalid database"},
      {"bomb.zip", 255, "zip: entry too large"},
  };
  for (const auto& c : cases) {
    auto r = runProcess(offlineSpec({"restore", (work / c.archive).string()}));
    EXPECT_EQ(r.status, c.status) << c.archive << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.text)) << c.archive;
    EXPECT_THAT(r.out, Not(HasSubstr("Done! Restore complete."))) << c.archive;
    EXPECT_TRUE(cache::checkStoreFile(store)) << c.archive;
    EXPECT_EQ(filesIn(offlineAppDir()), (std::vector<std::string>{"config.yaml", "velka.db", "velka.log"})) << c.archive;
  }
  EXPECT_EQ(readFile(offlineAppDir() / "config.yaml"), "velka:\n  email: mine@example.com\n");

  // Known entries restored, the other ignored.
  auto extra = runProcess(offlineSpec({"restore", (work / "extra.zip").string()}));
  ASSERT_EQ(extra.status, 0) << extra.out << extra.err;
  EXPECT_THAT(extra.out, HasSubstr("Done! Restore complete."));
  EXPECT_EQ(filesIn(offlineAppDir()), (std::vector<std::string>{"config.yaml", "velka.db", "velka.log"}));

  // A cache in write-ahead-log mode (a copy of a store's file as it lies on disk): restored,
  // and its check leaves no files beside the new cache, however often it is restored.
  {
    cache::Cache wal((work / "cache").string());
    ASSERT_TRUE(wal.bucket("b").put("k", nlohmann::json("v"), cache::kNoExpiry));
    ASSERT_TRUE(wal.flush());
    ASSERT_TRUE(wal.close());
  }
  shell("cd " + work.string() + " && zip -q wal.zip cache && rm -f cache cache-wal cache-shm");
  for (int i = 0; i < 2; ++i) {
    auto walRestore = runProcess(offlineSpec({"restore", (work / "wal.zip").string()}));
    ASSERT_EQ(walRestore.status, 0) << walRestore.out << walRestore.err;
    EXPECT_EQ(filesIn(offlineAppDir()), (std::vector<std::string>{"config.yaml", "velka.db", "velka.log"}));
  }

  // An engine that cannot be reached: the configuration and cache before it are restored, the
  // command fails with the engine's error.
  ProcessSpec noEngine = offlineSpec({"restore", good.string()});
  noEngine.env["DOCKER_HOST"] = "unix://" + (home / "none.sock").string();
  auto refused = runProcess(noEngine);
  EXPECT_EQ(refused.status, 255) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("you don't have Docker installed"));
  EXPECT_THAT(refused.out, Not(HasSubstr("Successfully restored")));
  EXPECT_TRUE(cache::checkStoreFile(store));

  auto none = runProcess(offlineSpec({"restore"}));
  EXPECT_EQ(none.status, 255);
  EXPECT_THAT(none.err, HasSubstr("requires at least 1 arg(s), only received 0"));
}

}  // namespace
}  // namespace velka::e2e
