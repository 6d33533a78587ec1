#pragma once
// The bucketed key-value cache kept between runs: access tokens, signing keys, the latest
// released version, the installation identifier, unsent crash reports and one-time events.
// One SQLite file per store; every value is kept as the JSON item {"Data": <value>, "Expires":
// <RFC 3339 time>} (the zero time "0001-01-01T00:00:00Z" meaning never). An open store holds an
// exclusive lock on its file until the process ends: a second process waits at most 1 second,
// then fails with "timeout".

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

struct sqlite3;

namespace velka::cache {

/// "cache: bucket '%s' doesn't exist"; field Name.
inline constexpr std::string_view kNoBucketError = "NoBucketError";
/// "cache: key '%s' not found in bucket '%s'"; fields Key, Bucket.
inline constexpr std::string_view kNoItemError = "NoItemError";
/// "cache: item expired".
inline constexpr std::string_view kExpiredError = "ItemExpiredError";
/// "timeout": another process holds the store for more than the lock wait.
inline constexpr std::string_view kTimeoutError = "CacheTimeoutError";
/// "invalid database": the file is not a store.
inline constexpr std::string_view kInvalidError = "CacheInvalidError";

/// A time to live meaning "never expires".
inline constexpr std::chrono::nanoseconds kNoExpiry{-1};
/// How long opening a store waits for another process to let go of it.
inline constexpr std::chrono::milliseconds kLockWait{1000};

class Bucket;

/// One store file. Opened on first get/put and kept open (and locked) until close() or the
/// end of the process. Safe to use from several threads.
class Cache {
 public:
  explicit Cache(std::string file);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  /// A handle on the bucket `name`; touches nothing (the bucket is made on its first write).
  Bucket bucket(std::string name);
  /// Puts the text "test" under key "test" in bucket "test" (unless an earlier check did) and
  /// reads it back: proves the store can be opened, written and read. Gives the first error.
  Status check();
  /// Path of the store file.
  const std::string& file() const { return file_; }
  /// Whether the store is open (and so locked by this process).
  bool isOpen() const;
  /// Closes the store and lets go of its lock; a later get/put opens it again.
  Status close();
  /// Moves every entry from the store's write-ahead log ("<file>-wal", kept between runs) into
  /// the file itself, so that a copy of the file alone holds everything (backups).
  Status flush();
  /// Writes a copy of the store to the new file `path` with SQLite's online backup, taken while
  /// no one else uses the store, so the copy is consistent and holds everything (no log of its
  /// own beside it). Gives the first error; a partial copy is the caller's to remove.
  Status backupTo(const std::string& path);
  /// Puts another store file in place of this one: with the store's users held off, empties the
  /// write-ahead log into the file, closes the store, and calls `put`, which must put the new
  /// file at file() (a rename); then removes the old file's log. The next get or put opens the
  /// new file. The error of the checkpoint (nothing replaced) or of `put`.
  Status replace(const std::function<Status()>& put);

  /// The item of `key` in `bucket` as stored (the JSON item text). Errors: NoBucketError,
  /// NoItemError, opening errors.
  Result<std::string> getItem(std::string_view bucket, std::string_view key);
  /// Stores the JSON item text under `key` in `bucket`, creating the bucket when missing.
  Status putItem(std::string_view bucket, std::string_view key, std::string_view item);

 private:
  // The open store; shared with the interrupt finalizer, which may outlive the Cache.
  struct Handle {
    std::mutex mu;
    sqlite3* db = nullptr;
    Status close();
  };
  Status refresh();  // opens the store when not open yet; caller holds handle_->mu

  std::string file_;
  std::shared_ptr<Handle> handle_;
  bool finalizerRegistered_ = false;
};

/// A handle on one bucket of a store.
class Bucket {
 public:
  Bucket(Cache& cache, std::string name) : cache_(&cache), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  /// Reads the value of `key` into `target`. Errors: NoBucketError, NoItemError, a decoding
  /// error, or ItemExpiredError for an expired entry (the target is filled all the same).
  Status get(std::string_view key, nlohmann::json& target) const;
  /// Stores `value` under `key`, expiring after `ttl` (kNoExpiry: never).
  Status put(std::string_view key, const nlohmann::json& value, std::chrono::nanoseconds ttl) const;

  /// Like get, giving the value's JSON text in `data`.
  Status getRaw(std::string_view key, std::string& data) const;
  /// Like put, the value given as JSON text (not checked).
  Status putRaw(std::string_view key, std::string_view json, std::chrono::nanoseconds ttl) const;

 private:
  Cache* cache_;
  std::string name_;
};

/// None when the file at `path` is a store (an intact SQLite database with this cache's tables);
/// otherwise CacheInvalidError ("invalid database"), or the error of opening it. The file is only
/// read.
Status checkStoreFile(const std::string& path);

/// Makes the process-wide store on `path` and checks it, unless an earlier init succeeded
/// (then nothing happens). A failure is given back and a later init tries again.
Status init(const std::string& path);
/// Like init without the check: the store on `path` becomes the process-wide one untouched, and
/// opens on its first get or put (which gives any error of opening it). A later init checks it.
void configure(const std::string& path);
/// The process-wide store: the one made by init, or the default store before that.
Cache& current();
/// The default store, on the file "cache" in the system's temporary folder.
Cache& defaultStore();

/// Whether the event `name` happened before (bucket "events"); errors count as false.
bool isEventDone(std::string_view name);
/// True the first time it is called for `name` in the life of the current store's file, then
/// false.
bool doEvent(std::string_view name);

/// The text form of a point in time: RFC 3339 with up to nine fractional digits (trailing
/// zeros dropped) and the local zone offset, or Z for UTC.
std::string formatTime(std::chrono::system_clock::time_point t);

}  // namespace velka::cache
