#pragma once
// Files and folders: the errors of file-system calls, preparing folders, reading whole files,
// and replacing files atomically: the new content goes to a temporary file beside the target,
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

/// Kind of file-system errors; fields "Op" and "Path". Text "OP PATH: reason" as in
/// "open /x/y: no such file or directory".
inline constexpr std::string_view kPathError = "PathError";
/// The PathError for the operation on the path with the errno value.
Error pathError(std::string_view op, std::string_view path, int errnum);

/// Creates the folder that contains `path`, with missing ancestors, mode 0700. An existing
/// folder is fine.
Status makePath(std::string_view path);
/// makePath, then creates the file if missing (mode 0600) without truncating an existing one.
Status touchFile(std::string_view path);
/// Whether the path itself (symbolic links not followed) is a regular file / a folder; the
/// error when it cannot be examined (a missing path included).
Result<bool> isFile(std::string_view path);
Result<bool> isDir(std::string_view path);

/// The whole content of the file. PathErrors "open PATH: reason", "read PATH: reason"; a file
/// longer than `limit` bytes is the error "read PATH: larger than LIMIT bytes" (and is not read
/// further).
Result<std::string> readFile(std::string_view path, std::size_t limit = std::string::npos);

/// The folder for temporary files: $TMPDIR when it names a folder, else "/tmp" (a TMPDIR left
/// over from a deleted login-time folder, or kept by sudo, is common). Never fails or throws.
std::string tempDir();

/// Writes `data` to `path` atomically with permission `mode` (the folder must exist). The error
/// of the first failing step; the target is then unchanged and no temporary file is left.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);

/// An output that keeps the reason of its failed write (a file's "write PATH: no space left on
/// device"), so that the reason reaches the user instead of a bare "short write".
class ExplainedOutput : public io::Output {
 public:
  /// The reason of the first failed write, or null.
  virtual const Error* writeError() const = 0;
};

/// The reason `out` gives for its failed write when it can tell (an ExplainedOutput), else
/// `fallback`.
Error writeErrorOf(const io::Output& out, std::string_view fallback = "short write");

/// A file written in chunks and put in place by commit(). Until then the target is untouched;
/// an AtomicFile destroyed without a successful commit removes its temporary file.
class AtomicFile : public ExplainedOutput {
 public:
  /// Opens the temporary file beside `path` with permission `mode`.
  static Result<std::unique_ptr<AtomicFile>> create(const std::string& path, mode_t mode = 0600);
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Appends bytes; false when this or an earlier write failed (commit() then gives the error).
  bool write(std::string_view bytes) override;
  int fd() const override { return fd_; }
  const Error* writeError() const override { return error_ ? &*error_ : nullptr; }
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
