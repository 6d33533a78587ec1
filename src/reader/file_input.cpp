#include "reader/file_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "message/kinds.h"

namespace velka::reader {

FileInput::~FileInput() {
  if (fd_ >= 0) ::close(fd_);
}

long FileInput::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

Result<std::unique_ptr<FileInput>> openFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(systemError("open", path, errno));
  return std::make_unique<FileInput>(fd);
}

Error systemError(std::string_view op, std::string_view name, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  Error e = Error::wrapAs(std::string(message::kinds::kPath), Error(reason),
                          std::string(op) + " " + std::string(name));
  e.set(std::string(message::fields::kOp), std::string(op));
  e.set(std::string(message::fields::kPath), std::string(name));
  return e;
}

}  // namespace velka::reader
