#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/core.h>

#include "base/runtime.h"

namespace velka::fs {

namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Result<bool> statIs(std::string_view path, mode_t type) {
  struct stat st{};
  std::string p(path);
  if (::lstat(p.c_str(), &st) != 0) return fail(pathError("lstat", path, errno));
  return (st.st_mode & S_IFMT) == type;
}

}  // namespace

Error pathError(std::string_view op, std::string_view path, int errnum) {
  Error e(std::string(kPathError), fmt::format("{} {}: {}", op, path, lowerFirst(std::strerror(errnum))));
  e.set("Op", std::string(op));
  e.set("Path", std::string(path));
  e.set("Errno", static_cast<std::int64_t>(errnum));
  return e;
}

Result<std::string> readFile(std::string_view path, std::size_t limit) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(pathError("read", path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > limit) {
      ::close(fd);
      Error e(std::string(kPathError), fmt::format("read {}: larger than {} bytes", path, limit));
      e.set("Op", std::string("read"));
      e.set("Path", std::string(path));
      return fail(std::move(e));
    }
  }
  ::close(fd);
  return data;
}

Status makePath(std::string_view path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) return {};
  // Created one level at a time so each new folder gets 0700 (umask permitting).
  std::string d = dir.string();
  struct stat st{};
  // Usually the folder is there already: one look instead of a mkdir per level.
  if (::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  for (std::size_t i = 1; i <= d.size(); ++i) {
    if (i < d.size() && d[i] != '/') continue;
    std::string current = d.substr(0, i);
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return fail(pathError("mkdir", current, errno));
  }
  if (::stat(d.c_str(), &st) != 0) return fail(pathError("mkdir", d, errno));
  if (!S_ISDIR(st.st_mode)) return fail(pathError("mkdir", d, ENOTDIR));
  return {};
}

Status touchFile(std::string_view path) {
  if (auto s = makePath(path); !s) return s;
  std::string p(path);
  // An existing file is left as it is, so reading it is all that is asked (a read-only file
  // is fine).
  int fd = ::open(p.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(pathError("open", path, errno));
  ::close(fd);
  return {};
}

Result<bool> isFile(std::string_view path) { return statIs(path, S_IFREG); }
Result<bool> isDir(std::string_view path) { return statIs(path, S_IFDIR); }


std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  struct stat st {};
  if (dir != nullptr && *dir != '\0' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  return "/tmp";
}

Error writeErrorOf(const io::Output& out, std::string_view fallback) {
  auto* explained = dynamic_cast<const ExplainedOutput*>(&out);
  const Error* reason = explained != nullptr ? explained->writeError() : nullptr;
  return reason != nullptr ? *reason : Error(std::string(fallback));
}

Result<std::unique_ptr<AtomicFile>> AtomicFile::create(const std::string& path, mode_t mode) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  if (::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(pathError("chmod", temp, e));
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
      error_ = pathError("write", temp_, errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Status AtomicFile::commit() {
  if (committed_) return fail(pathError("rename", path_, EALREADY));
  if (error_) {
    Error e = *error_;
    discard();
    return fail(e);
  }
  if (fd_ < 0) return fail(pathError("write", path_, EBADF));
  if (::fsync(fd_) != 0) {
    Error e = pathError("sync", temp_, errno);
    discard();
    return fail(e);
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    Error e = pathError("close", temp_, errno);
    discard();
    return fail(e);
  }
  {
    // Renamed, the temporary file is the target: the signal finalizer must not remove it.
    std::unique_lock lock = guard_ ? std::unique_lock(guard_->mu) : std::unique_lock<std::mutex>();
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
      Error e = pathError("rename", path_, errno);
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
