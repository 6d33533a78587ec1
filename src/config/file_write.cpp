#include "config/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "base/fs.h"

namespace velka::config {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows at most 40 links in one path

Error sysError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// The file a path finally names: symbolic links followed, a relative link from the folder that
// holds it. A path that is not a link (or does not exist) is that file itself.
Result<std::string> followLinks(std::string path) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return fail(sysError("readlink", path, errno));
    if (static_cast<std::size_t>(n) == sizeof buf) return fail(sysError("readlink", path, ENAMETOOLONG));
    std::filesystem::path target(std::string(buf, static_cast<std::size_t>(n)));
    path = target.is_absolute() ? target.string() : (std::filesystem::path(path).parent_path() / target).string();
  }
  return fail(sysError("readlink", path, ELOOP));
}

// Truncates and rewrites the file itself: for a file whose folder takes no new files.
Status writeInPlace(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(Error::wrap(sysError("open", path, errno), "failed to prepare config file"));
  auto failed = [&](std::string_view op) {
    int err = errno;
    ::close(fd);
    return fail(Error::wrap(sysError(op, path, err), "failed to write config"));
  };
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return failed("sync");
  if (::close(fd) != 0) return fail(Error::wrap(sysError("close", path, errno), "failed to write config"));
  return {};
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  // A linked configuration (dotfiles kept elsewhere) stays linked: the file it names is the one
  // replaced, with the temporary file beside it.
  auto target = followLinks(path);
  if (!target) return fail(Error::wrap(target.error(), "failed to prepare config file"));
  // Replacing needs no write access to the file itself, but a file its owner (or the machine's
  // manager) made read-only is not to be replaced behind their back.
  if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
    return fail(Error::wrap(sysError("open", *target, errno), "failed to prepare config file"));
  auto file = fs::AtomicFile::create(*target, mode);
  if (!file) {
    const auto err = file.error().integer("Errno");
    if (err == EACCES || err == EPERM) return writeInPlace(*target, bytes, mode);
    return fail(Error::wrap(file.error(), "failed to prepare config file"));
  }
  (*file)->write(bytes);
  if (auto done = (*file)->commit(); !done) return fail(Error::wrap(done.error(), "failed to write config"));
  return {};
}

}  // namespace velka::config
