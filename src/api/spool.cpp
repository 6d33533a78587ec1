#include "api/spool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fs.h"

namespace velka::api {

namespace {

// A temporary file in the temporary folder (fs::tempDir), unlinked at once: nothing is left
// behind on any exit.
std::FILE* openTemporary() {
  std::string path = fs::tempDir() + "/velka-spool-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return std::tmpfile();
  unlink(path.c_str());
  std::FILE* f = fdopen(fd, "w+b");
  if (!f) close(fd);
  return f;
}

// The spool's temporary file, read from its start; closed with the input.
class SpoolFileInput : public io::Input {
 public:
  explicit SpoolFileInput(int fd) : fd_(fd) {}
  ~SpoolFileInput() override { ::close(fd_); }
  SpoolFileInput(const SpoolFileInput&) = delete;
  SpoolFileInput& operator=(const SpoolFileInput&) = delete;
  long read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r < 0 && errno == EINTR) continue;
      return static_cast<long>(r);
    }
  }
  int fd() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace

Spool::Spool(std::size_t memoryLimit, std::size_t capacity) : limit_(memoryLimit), capacity_(capacity) {}

Spool::~Spool() {
  if (file_) std::fclose(file_);
}

bool Spool::write(std::string_view bytes) {
  if (failed_) return false;
  if (bytes.size() > capacity_ - size_) {
    failed_ = full_ = true;
    return false;
  }
  if (!file_ && memory_.size() + bytes.size() > limit_) {
    file_ = openTemporary();
    if (!file_ || (!memory_.empty() && std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size())) {
      failed_ = true;
      return false;
    }
    std::string().swap(memory_);
  }
  if (file_) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      failed_ = true;
      return false;
    }
  } else {
    memory_.append(bytes);
  }
  size_ += bytes.size();
  return true;
}

bool Spool::forEach(const std::function<bool(std::string_view)>& fn) const {
  if (!file_) return memory_.empty() || fn(memory_);
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  std::string buf(1 << 18, '\0');
  bool ok = true;
  for (;;) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), file_);
    if (n > 0 && !fn(std::string_view(buf.data(), n))) {
      ok = false;
      break;
    }
    if (n < buf.size()) {
      ok = ok && !std::ferror(file_);
      break;
    }
  }
  std::fseek(file_, 0, SEEK_END);
  return ok;
}

Result<std::unique_ptr<io::Input>> Spool::takeInput() {
  if (!file_) {
    auto in = std::make_unique<io::StringInput>(std::move(memory_));
    memory_.clear();
    size_ = 0;
    return std::unique_ptr<io::Input>(std::move(in));
  }
  if (std::fflush(file_) != 0) return fail(std::string("write answer: ") + std::strerror(errno));
  const int fd = ::dup(fileno(file_));
  if (fd < 0) return fail(std::string("dup answer: ") + std::strerror(errno));
  std::fclose(file_);
  file_ = nullptr;
  size_ = 0;
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    const int err = errno;
    ::close(fd);
    return fail(std::string("seek answer: ") + std::strerror(err));
  }
  return std::unique_ptr<io::Input>(std::make_unique<SpoolFileInput>(fd));
}

std::string Spool::str() const {
  if (!file_) return memory_;
  std::string out;
  out.reserve(size_);
  forEach([&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

}  // namespace velka::api
