#pragma once
// Replacing files atomically: the new content goes to a temporary file beside the target,
// is flushed to disk, and is renamed over the target, so a reader (or a crash) sees the old file
// or the new one, never a truncated one.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace velka::fs {

/// The folder for temporary files: $TMPDIR when it names a folder, else "/tmp" (a TMPDIR left
/// over from a deleted login-time folder, or kept by sudo, is common). Never fails or throws.
std::string tempDir();

/// Writes `data` to `path` atomically with permission `mode` (the folder must exist). The error
/// of the first failing step; the target is then unchanged and no temporary file is left.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);

/// A file written in chunks and put in place by commit(). Until then the target is untouched;
/// an AtomicFile destroyed without a successful commit removes its temporary file.
class AtomicFile : public io::Output {
 public:
  /// Opens the temporary file beside `path` with permission `mode`.
  static Result<std::unique_ptr<AtomicFile>> create(const std::string& path, mode_t mode = 0600);
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Appends bytes; false when this or an earlier write failed (commit() then gives the error).
  bool write(std::string_view bytes) override;
  int fd() const override { return fd_; }
  /// Flushes to disk, closes and renames over the target, then flushes the folder. Once only.
  Status commit();
  const std::string& path() const { return path_; }
  /// The temporary file (empty once committed or discarded).
  const std::string& tempPath() const { return temp_; }
  /// From now on a termination signal that ends the process before commit() removes the
  /// temporary file too.
  void discardOnSignal();

 private:
  // The temporary file's path as the signal handler's finalizer sees it.
  struct SignalGuard {
    std::mutex mu;
    std::string temp;
  };
  AtomicFile(std::string path, std::string temp, int fd) : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
  void discard();
  void releaseGuard();

  std::string path_;
  std::string temp_;
  int fd_;
  bool committed_ = false;
  std::optional<Error> error_;
  std::shared_ptr<SignalGuard> guard_;
};

}  // namespace velka::fs
