#include "base/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velka::io {

std::optional<std::string> Input::readLine() {
  std::string line;
  char c;
  bool any = false;
  for (;;) {
    long n = read(&c, 1);
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool FdOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long FdInput::read(char* buf, std::size_t n) {
  if (!pending_.empty()) {
    std::size_t k = std::min(n, pending_.size());
    std::memcpy(buf, pending_.data(), k);
    pending_.erase(0, k);
    return static_cast<long>(k);
  }
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

std::optional<std::string> FdInput::readLine() {
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (eof_) break;
    char buf[4096];
    ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      eof_ = true;
      continue;
    }
    pending_.append(buf, static_cast<std::size_t>(r));
  }
  if (pending_.empty()) return std::nullopt;
  std::string line = std::move(pending_);
  pending_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool StringOutput::write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  data_.append(bytes);
  return true;
}

std::string StringOutput::str() const {
  std::lock_guard lock(mu_);
  return data_;
}

long StringInput::read(char* buf, std::size_t n) {
  std::size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return static_cast<long>(k);
}

std::shared_ptr<Output> stdoutStream() {
  static auto s = std::make_shared<FdOutput>(STDOUT_FILENO);
  return s;
}
std::shared_ptr<Output> stderrStream() {
  static auto s = std::make_shared<FdOutput>(STDERR_FILENO);
  return s;
}
std::shared_ptr<Input> stdinStream() {
  static auto s = std::make_shared<FdInput>(STDIN_FILENO);
  return s;
}

}  // namespace velka::io
