#include "cache/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/fs.h"
#include "base/log.h"
#include "base/runtime.h"

namespace velka::cache {
namespace {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

Error sqliteError(sqlite3* db, int rc) {
  int primary = rc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return Error(std::string(kTimeoutError), "timeout");
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
    return Error(std::string(kInvalidError), "invalid database");
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(std::string("cache: ") + msg);
}

// A prepared statement finalised on every exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int prepared() const { return rc_; }
  void bind(int index, std::string_view bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(stmt_); }
  std::string column(int index) {
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
    int n = sqlite3_column_bytes(stmt_, index);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

Status exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError(db, rc));
  return {};
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), valid for any year.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Instant {
  std::int64_t seconds;  // since the Unix epoch, UTC
  std::int64_t nanos;
};

std::optional<Instant> parseTime(std::string_view s) {
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
       second = num(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':') return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::int64_t days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  return Instant{days * 86400 + *hour * 3600 + *minute * 60 + *second - offset, nanos};
}

std::string makeItem(std::string_view data, std::chrono::nanoseconds ttl) {
  std::string expires = ttl == kNoExpiry ? std::string(kZeroTime)
                                          : formatTime(std::chrono::system_clock::now() +
                                                       std::chrono::duration_cast<std::chrono::system_clock::duration>(ttl));
  std::string item = "{\"Data\":";
  item += data;
  item += ",\"Expires\":\"" + expires + "\"}";
  return item;
}

// Compact JSON with <, >, & and the line separators escaped, as every JSON the program writes.
std::string escapeDump(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string formatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09ld", frac);
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += "Z";
  } else {
    char z[32];
    long a = off < 0 ? -off : off;
    std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    out += z;
  }
  return out;
}

Cache::Cache(std::string file) : file_(std::move(file)), handle_(std::make_shared<Handle>()) {}

Cache::~Cache() { (void)handle_->close(); }

Bucket Cache::bucket(std::string name) { return Bucket(*this, std::move(name)); }

bool Cache::isOpen() const {
  std::lock_guard lock(handle_->mu);
  return handle_->db != nullptr;
}

Status Cache::Handle::close() {
  std::lock_guard lock(mu);
  if (db == nullptr) return {};
  int rc = sqlite3_close_v2(db);
  db = nullptr;
  if (rc != SQLITE_OK) return fail(Error(std::string("cache: ") + sqlite3_errstr(rc)));
  return {};
}

Status Cache::close() { return handle_->close(); }

Status Cache::flush() {
  std::lock_guard lock(handle_->mu);
  if (auto st = refresh(); !st) return st;
  int rc = sqlite3_wal_checkpoint_v2(handle_->db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError(handle_->db, rc));
  return {};
}

Status Cache::backupTo(const std::string& path) {
  std::lock_guard lock(handle_->mu);
  if (auto st = refresh(); !st) return st;
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto closeDest = [&](Error e) {
    sqlite3_close_v2(dest);
    return fail(std::move(e));
  };
  if (rc != SQLITE_OK) return closeDest(sqliteError(dest, rc));
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", handle_->db, "main");
  if (backup == nullptr) return closeDest(sqliteError(dest, sqlite3_errcode(dest)));
  rc = sqlite3_backup_step(backup, -1);
  int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return closeDest(sqliteError(dest, rc));
  if (finished != SQLITE_OK) return closeDest(sqliteError(dest, finished));
  // The copy took the store's write-ahead-log mode from its first page; a lone file is wanted.
  if (auto st = exec(dest, "PRAGMA journal_mode=DELETE"); !st) return closeDest(st.error());
  rc = sqlite3_close_v2(dest);
  if (rc != SQLITE_OK) return fail(sqliteError(nullptr, rc));
  return {};
}

Status Cache::replace(const std::function<Status()>& put) {
  std::lock_guard lock(handle_->mu);
  if (handle_->db != nullptr) {
    // The log belongs to the old file: applied to the new one it would corrupt it.
    int rc = sqlite3_wal_checkpoint_v2(handle_->db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(sqliteError(handle_->db, rc));
    sqlite3_close_v2(handle_->db);
    handle_->db = nullptr;
  }
  if (auto st = put(); !st) return st;
  for (const char* suffix : {"-wal", "-shm"}) ::unlink((file_ + suffix).c_str());
  return {};
}

Status checkStoreFile(const std::string& path) {
  // A lone file (a restored copy) is opened as immutable: in write-ahead-log mode it would
  // otherwise get "-wal" and "-shm" files beside it, even read-only, and they would stay
  // behind. A store in use keeps part of its content in its log, which is read as usual.
  struct stat walStat {};
  const bool lone = ::stat((path + "-wal").c_str(), &walStat) != 0;
  // "file://" and an absolute path: an empty authority, whatever the path begins with.
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static const char* hex = "0123456789ABCDEF";
      uri.push_back('%');
      uri.push_back(hex[static_cast<unsigned char>(c) >> 4]);
      uri.push_back(hex[c & 15]);
    } else {
      uri.push_back(c);
    }
  }
  if (lone) uri += "?immutable=1";
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  auto done = [&](Status st) {
    sqlite3_close_v2(db);
    return st;
  };
  if (rc != SQLITE_OK) return done(fail(sqliteError(db, rc)));
  Status st = exec(db, "SELECT name FROM buckets LIMIT 0; SELECT bucket, key, value FROM items LIMIT 0");
  if (!st) return done(fail(Error(std::string(kInvalidError), "invalid database")));
  Statement check(db, "PRAGMA quick_check");
  if (check.prepared() != SQLITE_OK) return done(fail(sqliteError(db, check.prepared())));
  rc = check.step();
  if (rc != SQLITE_ROW) return done(fail(sqliteError(db, rc)));
  if (check.column(0) != "ok") return done(fail(Error(std::string(kInvalidError), "invalid database")));
  return done({});
}

Status Cache::refresh() {
  if (handle_->db != nullptr) return {};
  // Create the file ourselves so that it is private from the start.
  int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error("open " + file_ + ": " + std::strerror(errno)));
  ::close(fd);

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_busy_timeout(db, static_cast<int>(kLockWait.count()));
  // The exclusive lock taken by the first transaction is kept until the store is closed.
  // Most runs of the program open the store, read the check entry and close it again, so the
  // store must cost no disk flush on that path: a write-ahead log that is kept between runs,
  // no sync per commit and no checkpoint on close (checkpoints happen every few hundred pages).
  // A crash or power loss may lose the last entries of a cache, never the file.
  int one = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &one);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  Status st = exec(db, "PRAGMA locking_mode=EXCLUSIVE");
  if (st) st = exec(db, "PRAGMA journal_mode=WAL");
  if (st) st = exec(db, "PRAGMA synchronous=NORMAL");
  if (st) st = exec(db, "PRAGMA wal_autocheckpoint=256");
  if (st) st = exec(db, "BEGIN EXCLUSIVE");
  if (st) {
    st = exec(db,
              "CREATE TABLE IF NOT EXISTS buckets(name BLOB PRIMARY KEY) WITHOUT ROWID;"
              "CREATE TABLE IF NOT EXISTS items(bucket BLOB NOT NULL, key BLOB NOT NULL, value BLOB NOT NULL,"
              " PRIMARY KEY(bucket, key)) WITHOUT ROWID;");
    if (st) {
      st = exec(db, "COMMIT");
    } else {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  if (!st) {
    sqlite3_close_v2(db);
    return st;
  }
  handle_->db = db;
  if (!finalizerRegistered_) {
    finalizerRegistered_ = true;
    runtime::addFinalizer([weak = std::weak_ptr<Handle>(handle_)] {
      auto handle = weak.lock();
      if (!handle) return;
      if (auto closed = handle->close(); !closed)
        log::global().withErr(closed.error()).warn("Failed to close cache database");
    });
  }
  return {};
}

Result<std::string> Cache::getItem(std::string_view bucket, std::string_view key) {
  std::lock_guard lock(handle_->mu);
  if (auto st = refresh(); !st) return fail(st.error());
  sqlite3* db_ = handle_->db;
  if (auto st = exec(db_, "BEGIN"); !st) return fail(st.error());
  auto finish = [&] { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); };
  {
    Statement q(db_, "SELECT 1 FROM buckets WHERE name = ?");
    if (q.prepared() != SQLITE_OK) {
      finish();
      return fail(sqliteError(db_, q.prepared()));
    }
    q.bind(1, bucket);
    int rc = q.step();
    if (rc == SQLITE_DONE) {
      finish();
      Error e(std::string(kNoBucketError), "cache: bucket '" + std::string(bucket) + "' doesn't exist");
      e.set("Name", std::string(bucket));
      return fail(std::move(e));
    }
    if (rc != SQLITE_ROW) {
      finish();
      return fail(sqliteError(db_, rc));
    }
  }
  Statement q(db_, "SELECT value FROM items WHERE bucket = ? AND key = ?");
  if (q.prepared() != SQLITE_OK) {
    finish();
    return fail(sqliteError(db_, q.prepared()));
  }
  q.bind(1, bucket);
  q.bind(2, key);
  int rc = q.step();
  if (rc == SQLITE_DONE) {
    finish();
    Error e(std::string(kNoItemError),
            "cache: key '" + std::string(key) + "' not found in bucket '" + std::string(bucket) + "'");
    e.set("Key", std::string(key)).set("Bucket", std::string(bucket));
    return fail(std::move(e));
  }
  if (rc != SQLITE_ROW) {
    finish();
    return fail(sqliteError(db_, rc));
  }
  std::string value = q.column(0);
  finish();
  return value;
}

Status Cache::putItem(std::string_view bucket, std::string_view key, std::string_view item) {
  std::lock_guard lock(handle_->mu);
  if (auto st = refresh(); !st) return st;
  sqlite3* db_ = handle_->db;
  if (auto st = exec(db_, "BEGIN IMMEDIATE"); !st) return st;
  auto rollback = [&](Error e) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail(std::move(e));
  };
  {
    Statement b(db_, "INSERT OR IGNORE INTO buckets(name) VALUES (?)");
    if (b.prepared() != SQLITE_OK) return rollback(sqliteError(db_, b.prepared()));
    b.bind(1, bucket);
    if (int rc = b.step(); rc != SQLITE_DONE) return rollback(sqliteError(db_, rc));
  }
  {
    Statement p(db_, "INSERT OR REPLACE INTO items(bucket, key, value) VALUES (?, ?, ?)");
    if (p.prepared() != SQLITE_OK) return rollback(sqliteError(db_, p.prepared()));
    p.bind(1, bucket);
    p.bind(2, key);
    p.bind(3, item);
    if (int rc = p.step(); rc != SQLITE_DONE) return rollback(sqliteError(db_, rc));
  }
  if (auto st = exec(db_, "COMMIT"); !st) return rollback(st.error());
  return {};
}

Status Cache::check() {
  // Opened once here: a store held by another process is waited for once, not again by each
  // of the reads and writes below.
  {
    std::lock_guard lock(handle_->mu);
    if (auto st = refresh(); !st) return st;
  }
  Bucket b = bucket("test");
  nlohmann::json value;
  // Written by an earlier run: reading it back proves the store (opening refuses a file this
  // process cannot write). Writing it again at every start would only grow the write-ahead log,
  // which every later start reads through.
  if (b.get("test", value) && value == nlohmann::json("test")) return {};
  if (auto st = b.put("test", nlohmann::json("test"), kNoExpiry); !st) return st;
  return b.get("test", value);
}

Status Bucket::getRaw(std::string_view key, std::string& data) const {
  auto item = cache_->getItem(name_, key);
  if (!item) return fail(item.error());
  nlohmann::ordered_json parsed;
  try {
    parsed = nlohmann::ordered_json::parse(*item);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(std::string("cache: ") + e.what()));
  }
  if (!parsed.is_object() || !parsed.contains("Data")) return fail(Error("cache: malformed item"));
  data = escapeDump(parsed["Data"].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  std::string expires = parsed.value("Expires", std::string(kZeroTime));
  if (expires == kZeroTime) return {};
  auto when = parseTime(expires);
  if (!when) return fail(Error("cache: malformed expiry time \"" + expires + "\""));
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t nowSec = now / 1000000000, nowNs = now % 1000000000;
  if (when->seconds < nowSec || (when->seconds == nowSec && when->nanos < nowNs))
    return fail(Error(std::string(kExpiredError), "cache: item expired"));
  return {};
}

Status Bucket::get(std::string_view key, nlohmann::json& target) const {
  std::string data;
  Status st = getRaw(key, data);
  if (!st && !st.error().is(kExpiredError)) return st;
  try {
    target = nlohmann::json::parse(data);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(std::string("cache: ") + e.what()));
  }
  return st;
}

Status Bucket::putRaw(std::string_view key, std::string_view json, std::chrono::nanoseconds ttl) const {
  return cache_->putItem(name_, key, makeItem(json, ttl));
}

Status Bucket::put(std::string_view key, const nlohmann::json& value, std::chrono::nanoseconds ttl) const {
  std::string data;
  try {
    data = escapeDump(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(std::string("cache: ") + e.what()));
  }
  return putRaw(key, data, ttl);
}

namespace {
std::mutex gInitMu;
std::unique_ptr<Cache> gConfiguredOwned;  // guarded by gInitMu
Cache* gConfigured = nullptr;             // guarded by gInitMu
bool gChecked = false;                    // guarded by gInitMu: init checked gConfigured

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}
}  // namespace

namespace {

// Makes `path` the configured store unless there is one; gInitMu held.
void configureLocked(const std::string& path) {
  if (gConfigured != nullptr) return;
  // Two connections of one process on one file would lock each other out.
  if (sameFile(path, defaultStore().file())) {
    gConfigured = &defaultStore();
    return;
  }
  gConfiguredOwned = std::make_unique<Cache>(path);
  gConfigured = gConfiguredOwned.get();
}

}  // namespace

void configure(const std::string& path) {
  std::lock_guard lock(gInitMu);
  configureLocked(path);
}

Status init(const std::string& path) {
  std::lock_guard lock(gInitMu);
  configureLocked(path);
  if (gChecked) return {};
  if (auto st = gConfigured->check(); !st) {
    // A failure leaves room for a later init.
    gConfigured = nullptr;
    gConfiguredOwned.reset();
    return st;
  }
  gChecked = true;
  return {};
}

Cache& defaultStore() {
  static Cache store(fs::tempDir() + "/cache");
  return store;
}

Cache& current() {
  {
    std::lock_guard lock(gInitMu);
    if (gConfigured != nullptr) return *gConfigured;
  }
  return defaultStore();
}

bool isEventDone(std::string_view name) {
  nlohmann::json done;
  if (!current().bucket("events").get(name, done)) return false;
  return done.is_boolean() && done.get<bool>();
}

bool doEvent(std::string_view name) {
  if (isEventDone(name)) return false;
  (void)current().bucket("events").put(name, nlohmann::json(true), kNoExpiry);
  return true;
}

}  // namespace velka::cache
