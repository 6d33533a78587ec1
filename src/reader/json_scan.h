#pragma once
// A fast, strict JSON scanner over text in memory, and a window over a regular file that keeps
// one value at a time whole in memory. They serve the hot paths that read large inventories
// and answers: the scanner accepts only text that the general JSON reader accepts too, and
// says "unsure" (false) for everything else, so its caller can hand the input to the general
// reader, which then gives the exact result or error. It never decides a failure itself.
//
// Text handed to the scanner must be followed by a NUL byte (never valid in JSON outside a
// string, nor raw inside one), so scanning stops there without a bounds check per byte.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velka::reader::scan {

/// Lists and objects nested deeper than this are left to the general reader (which refuses
/// them past json::kMaxDepth).
inline constexpr int kMaxScanDepth = 900;

inline bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline const char* skipSpace(const char* p) {
  while (isSpace(*p)) ++p;
  return p;
}

/// Checks one value at `p` (no leading white space) and moves `p` past it. `depth` is the
/// nesting of the value's container. False when unsure.
bool skipValue(const char*& p, int depth);

/// Reads the string at `p` (on its opening quote) and moves `p` past the closing quote.
/// `raw` gets the text between the quotes; `plain` tells whether it holds no escape, so that
/// `raw` is the decoded text itself. False when unsure (bad escapes, lone surrogates, invalid
/// UTF-8, control characters).
bool scanString(const char*& p, std::string_view& raw, bool& plain);
/// The decoded text of a string scanned with scanString.
void decodeString(std::string_view raw, std::string& out);
/// Appends the string as the JSON writer writes it (json::appendQuoted of the decoded text);
/// copies it unchanged when nothing in it needs another form.
void appendString(std::string& out, std::string_view raw, bool plain);

/// A number token as the general reader classifies it.
struct Number {
  enum Kind { Unsigned, Signed, Float } kind = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  /// The value as a double (what a float64 field holds).
  double asDouble() const { return kind == Unsigned ? static_cast<double>(u) : kind == Signed ? static_cast<double>(i) : d; }
};
/// Reads the number at `p` and moves `p` past it. False when unsure (malformed, or a float
/// that overflows).
bool scanNumber(const char*& p, Number& out);
/// Appends the number as the JSON writer writes the value the general reader makes of it.
void appendNumber(std::string& out, const Number& n);

/// Re-writes the value at `p` as the JSON writer writes what the general reader makes of it
/// (compact, strings re-escaped, numbers normalised), moving `p` past it. False when unsure
/// (also for objects with a repeated member name, whose order the general reader changes).
bool copyValue(const char*& p, std::string& out, int depth);

/// A window over a regular file read with positioned reads (the file position stays where it
/// was). The bytes from the mark on stay in memory, whole and followed by a NUL byte, until
/// the mark moves.
class FileWindow {
 public:
  /// Reads from `offset` on; a value larger than `maxValue` bytes cannot be held.
  FileWindow(int fd, std::int64_t offset, std::size_t maxValue = std::size_t{64} << 20);

  /// The next byte, skipping white space, reading more as needed; 0 at the end of the file
  /// (atEnd) or after a read error (failed).
  char peekNonSpace();
  /// Whether every byte of the file has been consumed.
  bool atEnd() const { return pos_ >= end_ && eof_; }
  /// Consumes one byte.
  void advance() { ++pos_; }
  /// The current position in the window's memory (valid until the next read).
  const char* cursor() const { return buf_.get() + pos_; }
  /// Moves the position to `p` (inside the window's memory).
  void moveTo(const char* p) { pos_ = static_cast<std::size_t>(p - buf_.get()); }

  /// Makes sure the value starting at the current position (a string, list, object, or a
  /// scalar) is in memory whole, reading more as needed. False when it could not be: a read
  /// error, the end of the file inside it, or a value past the size limit.
  bool holdValue();
  /// Whether a read failed.
  bool failed() const { return failed_; }

 private:
  bool fill();

  int fd_;
  std::int64_t fileOff_;  // file offset of buf_[0]
  std::size_t maxValue_;
  std::size_t cap_ = 0;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false, failed_ = false;
};

}  // namespace velka::reader::scan
