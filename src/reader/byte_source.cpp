#include "reader/byte_source.h"

#include <cerrno>
#include <cstring>

#include "reader/file_input.h"

namespace velka::reader {

ByteSource::ByteSource(io::Input& in, std::string name, std::size_t capacity)
    : in_(in), name_(std::move(name)), buf_(new char[capacity]), cap_(capacity) {}

bool ByteSource::fill() {
  if (done_) return false;
  consumed_ += end_;
  pos_ = end_ = 0;
  errno = 0;
  long n = in_.read(buf_.get(), cap_);
  if (n > 0) {
    end_ = static_cast<std::size_t>(n);
    return true;
  }
  done_ = true;
  if (n < 0) error_ = systemError("read", name_, errno != 0 ? errno : EIO);
  return false;
}

void ByteSource::skipBom() {
  if (peek() != 0xEF) return;
  // A short first read may hold only part of the mark: top the buffer up to three bytes.
  if (end_ - pos_ < 3) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    consumed_ += pos_;
    end_ -= pos_;
    pos_ = 0;
    while (end_ < 3 && !done_) {
      errno = 0;
      long n = in_.read(buf_.get() + end_, cap_ - end_);
      if (n > 0) {
        end_ += static_cast<std::size_t>(n);
        continue;
      }
      done_ = true;
      if (n < 0) error_ = systemError("read", name_, errno != 0 ? errno : EIO);
    }
  }
  if (end_ - pos_ >= 3 && std::memcmp(buf_.get() + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
}

void ByteSource::skipSpace() {
  for (;;) {
    int c = peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

}  // namespace velka::reader
