#pragma once
// Small file helpers of the log analysis and its report.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace velka::logs {

/// A PathError ("open /x: permission denied") for the operation, path and errno value.
Error pathError(std::string_view op, std::string_view path, int errnum);

/// Replaces the file at `path` with `data`: written to a temporary file beside it, synced,
/// given `mode`, then renamed over the path. Nothing is left behind on failure.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

/// A temporary file beside `path` that becomes `path` on commit() and is removed otherwise.
class AtomicFile {
 public:
  /// Creates the temporary file; check ok() / error().
  AtomicFile(std::string path, mode_t mode);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const Error& error() const { return err_; }
  int fd() const { return fd_; }
  const std::string& tempPath() const { return temp_; }
  /// Writes all bytes; false on failure (the error is kept).
  bool write(std::string_view data);
  /// Syncs, closes and renames the temporary file over the path.
  Status commit();

 private:
  std::string path_, temp_;
  mode_t mode_;
  int fd_ = -1;
  bool committed_ = false;
  Error err_;
};

/// Reads a whole file.
Result<std::string> readFile(const std::string& path);

}  // namespace velka::logs
