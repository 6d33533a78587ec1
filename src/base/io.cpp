#include "base/io.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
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

namespace {

/// A buffered reader that drops a leading byte-order mark.
class BomSkippingInput : public Input {
 public:
  explicit BomSkippingInput(std::shared_ptr<Input> inner) : inner_(std::move(inner)) {}

  long read(char* buf, std::size_t n) override {
    if (!fill()) return failed_ ? -1 : 0;
    std::size_t k = std::min(n, buf_.size() - pos_);
    std::memcpy(buf, buf_.data() + pos_, k);
    pos_ += k;
    return static_cast<long>(k);
  }

  std::optional<std::string> readLine() override {
    std::string line;
    bool any = false;
    for (;;) {
      if (!fill()) break;
      any = true;
      auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(pos_);
      auto nl = std::find(begin, buf_.end(), '\n');
      line.append(begin, nl);
      pos_ = static_cast<std::size_t>(nl - buf_.begin());
      if (nl != buf_.end()) {
        ++pos_;
        break;
      }
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  /// Makes sure unread bytes are buffered; false at the end of input (or on an error).
  bool fill() {
    if (pos_ < buf_.size()) return true;
    if (done_) return false;
    buf_.resize(kSize);
    pos_ = 0;
    std::size_t have = 0;
    // The first fill reads at least three bytes (unless the input ends) to see the mark.
    std::size_t want = first_ ? 3 : 1;
    while (have < want) {
      long n = inner_->read(buf_.data() + have, kSize - have);
      if (n < 0) failed_ = true;
      if (n <= 0) {
        done_ = true;
        break;
      }
      have += static_cast<std::size_t>(n);
    }
    buf_.resize(have);
    if (first_) {
      first_ = false;
      if (have >= 3 && buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }
    return pos_ < buf_.size();
  }

  static constexpr std::size_t kSize = 1 << 16;
  std::shared_ptr<Input> inner_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool first_ = true;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace

std::shared_ptr<Input> bomSkipper(std::shared_ptr<Input> input) {
  if (!input) return input;
  return std::make_shared<BomSkippingInput>(std::move(input));
}

}  // namespace velka::io
