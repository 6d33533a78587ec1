#include "logs/fileutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "message/kinds.h"

namespace velka::logs {

Error pathError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  Error e(std::string(message::kinds::kPath), std::string(op) + " " + std::string(path) + ": " + reason);
  e.set(std::string(message::fields::kOp), std::string(op));
  e.set(std::string(message::fields::kPath), std::string(path));
  e.withCause(Error(reason));
  return e;
}

AtomicFile::AtomicFile(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {
  temp_ = path_ + ".tmp-XXXXXX";
  fd_ = ::mkstemp(temp_.data());
  if (fd_ < 0) {
    err_ = pathError("open", path_, errno);
    temp_.clear();
    return;
  }
  if (::fchmod(fd_, mode_) != 0) {
    err_ = pathError("chmod", path_, errno);
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
    temp_.clear();
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool AtomicFile::write(std::string_view data) {
  if (fd_ < 0) return false;
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = pathError("write", path_, errno);
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Status AtomicFile::commit() {
  if (fd_ < 0) return fail(err_);
  if (::fsync(fd_) != 0) {
    err_ = pathError("sync", path_, errno);
    return fail(err_);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    err_ = pathError("close", path_, errno);
    return fail(err_);
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    err_ = pathError("rename", path_, errno);
    return fail(err_);
  }
  committed_ = true;
  return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  AtomicFile f(path, mode);
  if (!f.ok()) return fail(f.error());
  if (!f.write(data)) return fail(f.error());
  return f.commit();
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail(pathError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace velka::logs
