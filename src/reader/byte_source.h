#pragma once
// A buffered byte reader over an io::Input with one byte of look-ahead, and an input iterator
// over it, so a parser can consume a source incrementally without the whole source in memory.

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/io.h"

namespace velka::reader {

class ByteSource {
 public:
  /// `name` names the source in read errors ("read NAME: ...").
  ByteSource(io::Input& in, std::string name, std::size_t capacity = 64 * 1024);

  /// The next byte (0-255) without consuming it; -1 at end of input or after a read error.
  int peek() {
    if (pos_ < end_) return static_cast<unsigned char>(buf_[pos_]);
    return fill() ? static_cast<unsigned char>(buf_[pos_]) : -1;
  }
  /// Consumes and gives the next byte; -1 at end of input or after a read error.
  int get() {
    int c = peek();
    if (c >= 0) ++pos_;
    last_ = c;
    return c;
  }
  /// Gives back the byte the last get() consumed (a parser that had to look one byte past a
  /// value); nothing when it consumed none.
  void unget() {
    if (last_ >= 0 && pos_ > 0) --pos_;
    last_ = -1;
  }
  /// Consumes a leading UTF-8 byte-order mark, if the input starts with one.
  void skipBom();
  /// Consumes JSON white space (blank, tab, line feed, carriage return).
  void skipSpace();
  /// How many bytes have been consumed so far (the byte-order mark included).
  std::size_t offset() const { return consumed_ + pos_; }
  /// The read error that ended the input early, if any ("read NAME: <reason>").
  const std::optional<Error>& error() const { return error_; }

  /// An input iterator over the remaining bytes; equal to `Iterator()` at the end.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator() = default;
    explicit Iterator(ByteSource* src) : src_(src) {}
    char operator*() const { return static_cast<char>(src_->peek()); }
    Iterator& operator++() {
      src_->get();
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      src_->get();
      return old;
    }
    bool operator==(const Iterator& o) const { return atEnd() == o.atEnd(); }

   private:
    bool atEnd() const { return src_ == nullptr || src_->peek() < 0; }
    ByteSource* src_ = nullptr;
  };
  Iterator begin() { return Iterator(this); }
  Iterator end() { return Iterator(); }

 private:
  bool fill();

  io::Input& in_;
  std::string name_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t consumed_ = 0;  // bytes of earlier buffer fills
  int last_ = -1;             // the byte the last get() gave
  bool done_ = false;
  std::optional<Error> error_;
};

}  // namespace velka::reader
