#include "cache/cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/runtime.h"

namespace velka::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cache_test." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(CacheTest, PutGetAndTheStoredItem) {
  Cache c(path("velka.db"));
  EXPECT_FALSE(c.isOpen());  // a handle touches nothing
  Bucket b = c.bucket("tracking");
  EXPECT_FALSE(fs::exists(path("velka.db")));
  EXPECT_EQ(b.name(), "tracking");

  ASSERT_TRUE(b.put("uuid", json("a<b>&c"), kNoExpiry));
  json v;
  ASSERT_TRUE(b.get("uuid", v));
  EXPECT_EQ(v, json("a<b>&c"));
  EXPECT_EQ(c.getItem("tracking", "uuid").value(),
            "{\"Data\":\"a\\u003cb\\u003e\\u0026c\",\"Expires\":\"0001-01-01T00:00:00Z\"}");

  EXPECT_TRUE(fs::exists(path("velka.db-wal")));
  ASSERT_TRUE(c.flush());  // a copy of the file alone now holds everything
  fs::copy_file(path("velka.db"), path("copy.db"));
  {
    Cache copy(path("copy.db"));
    json w;
    ASSERT_TRUE(copy.bucket("tracking").get("uuid", w));
    EXPECT_EQ(w, json("a<b>&c"));
  }

  json record = {{"token", "t"}, {"exp", 12}, {"list", {1, 2}}};
  ASSERT_TRUE(b.put("record", record, 24h));
  ASSERT_TRUE(b.get("record", v));
  EXPECT_EQ(v, record);
  ASSERT_TRUE(b.put("record", json(7), kNoExpiry));  // replaces
  ASSERT_TRUE(b.get("record", v));
  EXPECT_EQ(v, json(7));

  struct stat st {};
  ASSERT_EQ(::stat(path("velka.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CacheTest, MissingBucketAndKey) {
  Cache c(path("velka.db"));
  json v;
  auto st = c.bucket("jwt_0123").get("token", v);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kNoBucketError));
  EXPECT_EQ(st.error().text(), "cache: bucket 'jwt_0123' doesn't exist");
  EXPECT_EQ(st.error().str("Name"), "jwt_0123");

  ASSERT_TRUE(c.bucket("jwt_0123").put("other", json(1), kNoExpiry));
  st = c.bucket("jwt_0123").get("token", v);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kNoItemError));
  EXPECT_EQ(st.error().text(), "cache: key 'token' not found in bucket 'jwt_0123'");
  EXPECT_EQ(st.error().str("Key"), "token");
  EXPECT_EQ(st.error().str("Bucket"), "jwt_0123");
}

TEST_F(CacheTest, ExpiredEntryFillsTheTargetAndFails) {
  Cache c(path("velka.db"));
  Bucket b = c.bucket("upstream");
  ASSERT_TRUE(b.put("version", json("v1.2.3"), -1h));
  json v;
  auto st = b.get("version", v);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kExpiredError));
  EXPECT_EQ(st.error().text(), "cache: item expired");
  EXPECT_EQ(v, json("v1.2.3"));

  // An entry written a day ago with a 24-hour life, by another zone's clock.
  ASSERT_TRUE(c.putItem("upstream", "old", "{\"Data\":\"v0\",\"Expires\":\"2020-01-01T10:00:00.5+02:00\"}"));
  EXPECT_TRUE(b.get("old", v).error().is(kExpiredError));
  ASSERT_TRUE(c.putItem("upstream", "future", "{\"Data\":\"v9\",\"Expires\":\"2999-01-01T00:00:00Z\"}"));
  EXPECT_TRUE(b.get("future", v));
  EXPECT_EQ(v, json("v9"));
}

TEST_F(CacheTest, TimesAreRfc3339) {
  const char* saved = std::getenv("TZ");
  std::string keep = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::chrono::system_clock::time_point t{std::chrono::seconds(1700000000)};
  EXPECT_EQ(formatTime(t), "2023-11-14T22:13:20Z");
  EXPECT_EQ(formatTime(t + 120ms), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(formatTime(t + 1ns), "2023-11-14T22:13:20.000000001Z");
  ::setenv("TZ", "UTC-05:30", 1);
  ::tzset();
  EXPECT_EQ(formatTime(t), "2023-11-15T03:43:20+05:30");
  if (saved) {
    ::setenv("TZ", keep.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(CacheTest, AFileThatIsNotAStoreIsLeftAlone) {
  std::string file = path("not-a-store.db");
  std::string text(2048, 'x');
  std::ofstream(file) << text;
  Cache c(file);
  auto st = c.check();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kInvalidError));
  EXPECT_EQ(st.error().text(), "invalid database");
  EXPECT_FALSE(c.isOpen());
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), text);
}

// Every start of a command checks the store; only the first check writes, so the write-ahead
// log (read through at every open) does not grow with the number of runs.
TEST_F(CacheTest, BackupIsAConsistentLoneStoreAndReplaceBringsItIn) {
  Cache live(path("velka.db"));
  ASSERT_TRUE(live.bucket("jwt_x").put("token", json("first"), kNoExpiry));
  ASSERT_TRUE(live.backupTo(path("copy.db")));
  EXPECT_FALSE(fs::exists(path("copy.db-wal")));
  EXPECT_TRUE(checkStoreFile(path("copy.db")));
  // Written after the copy: not in it, and still held by the live store.
  ASSERT_TRUE(live.bucket("jwt_x").put("token", json("second"), kNoExpiry));
  ASSERT_TRUE(live.bucket("jwt_x").put("other", json(1), kNoExpiry));
  EXPECT_TRUE(fs::exists(path("velka.db-wal")));

  // The copy replaces the open store; its log goes with it, and the next read opens the copy.
  ASSERT_TRUE(live.replace([&]() -> Status {
    fs::rename(path("copy.db"), path("velka.db"));
    return {};
  }));
  EXPECT_FALSE(live.isOpen());
  EXPECT_FALSE(fs::exists(path("velka.db-wal")));
  json v;
  ASSERT_TRUE(live.bucket("jwt_x").get("token", v));
  EXPECT_EQ(v, json("first"));
  EXPECT_FALSE(live.bucket("jwt_x").get("other", v));

  // A put that fails leaves the store as it was.
  Status refused = live.replace([]() -> Status { return fail("rename refused"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "rename refused");
  ASSERT_TRUE(live.bucket("jwt_x").get("token", v));
  EXPECT_EQ(v, json("first"));
}

TEST_F(CacheTest, CheckStoreFileRefusesWhatIsNoStore) {
  std::ofstream(path("text")) << "velka:\n  url: x\n";
  std::ofstream(path("empty"));
  {
    Cache other(path("store.db"));
    ASSERT_TRUE(other.bucket("b").put("k", json(std::string(100000, 'x')), kNoExpiry));
    ASSERT_TRUE(other.flush());
  }
  fs::copy_file(path("store.db"), path("truncated.db"));
  fs::resize_file(path("truncated.db"), fs::file_size(path("store.db")) / 2);
  // An empty file is an empty database to SQLite: no tables of ours.
  for (const char* name : {"text", "empty", "truncated.db"}) {
    Status st = checkStoreFile(path(name));
    ASSERT_FALSE(st) << name;
    EXPECT_TRUE(st.error().is(kInvalidError)) << name << ": " << st.error().text();
  }
  EXPECT_FALSE(checkStoreFile(path("missing")));
  EXPECT_FALSE(fs::exists(path("missing")));
  EXPECT_TRUE(checkStoreFile(path("store.db")));
}

// The store keeps its file in write-ahead-log mode; a lone copy of it (a restored cache) is
// checked without leaving "-wal" and "-shm" files beside it, whatever its name holds.
TEST_F(CacheTest, CheckingAStoreLeavesNoFilesBesideIt) {
  {
    Cache store(path("store.db"));
    ASSERT_TRUE(store.bucket("b").put("k", json("v"), kNoExpiry));
    ASSERT_TRUE(store.flush());
  }
  for (const char* name : {"copy.db", "velka.db.tmp-a1?b#c%d"}) {
    fs::copy_file(path("store.db"), path(name));
    EXPECT_TRUE(checkStoreFile(path(name))) << name;
    EXPECT_FALSE(fs::exists(path(name) + "-wal")) << name;
    EXPECT_FALSE(fs::exists(path(name) + "-shm")) << name;
  }
  // A store as a run leaves it: its newest content only in its log, which the check reads.
  {
    Cache fresh(path("fresh.db"));
    ASSERT_TRUE(fresh.bucket("b").put("k", json("v"), kNoExpiry));
  }
  ASSERT_TRUE(fs::exists(path("fresh.db-wal")));
  EXPECT_TRUE(checkStoreFile(path("fresh.db")));
}

TEST_F(CacheTest, OnlyTheFirstCheckWrites) {
  const std::string file = path("velka.db");
  {
    Cache first(file);
    ASSERT_TRUE(first.check());
  }
  const auto logSize = fs::file_size(file + "-wal");
  for (int run = 0; run < 3; ++run) {
    Cache later(file);
    ASSERT_TRUE(later.check());
  }
  EXPECT_EQ(fs::file_size(file + "-wal"), logSize);
}

TEST_F(CacheTest, AWriteProtectedStoreIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes write-protected files all the same";
  const std::string file = path("velka.db");
  {
    Cache c(file);
    ASSERT_TRUE(c.check());
  }
  fs::permissions(file, fs::perms::owner_read);
  Cache c(file);
  auto st = c.check();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "open " + file + ": Permission denied");
}

TEST_F(CacheTest, CloseLetsGoAndAFinalizerCloses) {
  Cache c(path("velka.db"));
  ASSERT_TRUE(c.check());
  EXPECT_TRUE(c.isOpen());
  ASSERT_TRUE(c.close());
  EXPECT_FALSE(c.isOpen());
  json v;
  ASSERT_TRUE(c.bucket("test").get("test", v));  // opens again
  EXPECT_EQ(v, json("test"));
  runtime::runFinalizers(5s);
  EXPECT_FALSE(c.isOpen());
}

TEST_F(CacheTest, ConcurrentWritersInOneProcess) {
  Cache c(path("velka.db"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto key = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(c.bucket("b").put(key, json(i), kNoExpiry));
        json v;
        EXPECT_TRUE(c.bucket("b").get(key, v));
      }
    });
  }
  for (auto& th : threads) th.join();
  json v;
  ASSERT_TRUE(c.bucket("b").get("3-24", v));
  EXPECT_EQ(v, json(24));
}

// A child process opens the store and keeps it; this process must give up after about a second.
TEST_F(CacheTest, SecondProcessWaitsAtMostASecond) {
  std::string file = path("shared.db");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    Cache held(file);
    char ok = held.check() ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);  // returns when the parent writes or dies
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  Cache second(file);
  auto start = std::chrono::steady_clock::now();
  auto st = second.check();
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(kTimeoutError));
  EXPECT_EQ(st.error().text(), "timeout");
  // One wait for the lock, not one for each read and write of the check.
  EXPECT_GE(waited, 900ms);
  EXPECT_LE(waited, 1700ms);

  (void)!::write(release[1], "x", 1);
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  // Once the other process is gone the store opens, and a failed open is retried.
  EXPECT_TRUE(second.check());
  json v;
  EXPECT_TRUE(second.bucket("test").get("test", v));
}

// init is once per process, so everything about the process-wide store is in one test.
TEST_F(CacheTest, InitAndEvents) {
  std::string bad = path("bad.db");
  std::ofstream(bad) << std::string(1024, 'z');
  EXPECT_FALSE(init(bad));  // a failure leaves room for a later init
  // configure makes a store the process-wide one without touching its file; a later init
  // checks that store.
  std::string file = path("velka.db");
  configure(file);
  EXPECT_EQ(current().file(), file);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(init(file));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(current().file(), file);
  json v;
  ASSERT_TRUE(current().bucket("test").get("test", v));
  EXPECT_EQ(v, json("test"));
  ASSERT_TRUE(init(path("other.db")));
  EXPECT_EQ(current().file(), file);
  EXPECT_FALSE(fs::exists(path("other.db")));

  EXPECT_FALSE(isEventDone("tracking"));
  EXPECT_TRUE(doEvent("tracking"));
  EXPECT_TRUE(isEventDone("tracking"));
  EXPECT_FALSE(doEvent("tracking"));
  EXPECT_TRUE(doEvent("other"));

  EXPECT_EQ(defaultStore().file(), (fs::temp_directory_path() / "cache").string());
}

}  // namespace
}  // namespace velka::cache

namespace velka::cache {
namespace {

// A TMPDIR naming no folder (a login-time folder since removed, a file) is common: the default
// store then lies in /tmp, and making it throws nothing. Each case runs in a fresh process, as
// the default store is made once per process.
TEST(DefaultStore, AStaleTmpdirFallsBackToTheSystemFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* stale : {"/nonexistent-velka-tmp", "/etc/passwd", ""}) {
    EXPECT_EXIT(
        {
          ::setenv("TMPDIR", stale, 1);
          // The first use at start-up: the configured store is compared with the default one.
          configure("/nonexistent-velka-tmp/velka.db");
          std::_Exit(defaultStore().file() == "/tmp/cache" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "TMPDIR=" << stale;
  }
}

}  // namespace
}  // namespace velka::cache
