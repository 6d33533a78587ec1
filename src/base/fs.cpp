#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/runtime.h"
#include "base/util.h"

namespace velka::fs {

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  struct stat st {};
  if (dir != nullptr && *dir != '\0' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  return "/tmp";
}

Result<std::unique_ptr<AtomicFile>> AtomicFile::create(const std::string& path, mode_t mode) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(util::pathError("open", path, errno));
  if (::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(util::pathError("chmod", temp, e));
  }
  return std::unique_ptr<AtomicFile>(new AtomicFile(path, std::move(temp), fd));
}

AtomicFile::~AtomicFile() {
  if (!committed_) discard();
}

void AtomicFile::discardOnSignal() {
  if (guard_ || temp_.empty()) return;
  guard_ = std::make_shared<SignalGuard>();
  guard_->temp = temp_;
  runtime::addFinalizer([weak = std::weak_ptr<SignalGuard>(guard_)] {
    auto guard = weak.lock();
    if (!guard) return;
    std::lock_guard lock(guard->mu);
    if (!guard->temp.empty()) ::unlink(guard->temp.c_str());
    guard->temp.clear();
  });
}

void AtomicFile::releaseGuard() {
  if (!guard_) return;
  std::lock_guard lock(guard_->mu);
  guard_->temp.clear();
}

void AtomicFile::discard() {
  releaseGuard();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool AtomicFile::write(std::string_view bytes) {
  if (error_ || fd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = util::pathError("write", temp_, errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Status AtomicFile::commit() {
  if (committed_) return fail(util::pathError("rename", path_, EALREADY));
  if (error_) {
    Error e = *error_;
    discard();
    return fail(e);
  }
  if (fd_ < 0) return fail(util::pathError("write", path_, EBADF));
  if (::fsync(fd_) != 0) {
    Error e = util::pathError("sync", temp_, errno);
    discard();
    return fail(e);
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    Error e = util::pathError("close", temp_, errno);
    discard();
    return fail(e);
  }
  {
    // Renamed, the temporary file is the target: the signal finalizer must not remove it.
    std::unique_lock lock = guard_ ? std::unique_lock(guard_->mu) : std::unique_lock<std::mutex>();
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
      Error e = util::pathError("rename", path_, errno);
      lock = {};
      discard();
      return fail(e);
    }
    if (guard_) guard_->temp.clear();
  }
  committed_ = true;
  temp_.clear();
  // The rename itself lasts only once the folder's entry is on disk.
  const std::string dir = std::filesystem::path(path_).parent_path().string();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto file = AtomicFile::create(path, mode);
  if (!file) return fail(file.error());
  (*file)->write(data);
  return (*file)->commit();
}

}  // namespace velka::fs
