#pragma once
// Analyzer reports are JSON documents of any size (a semgrep report of a large monorepo runs to
// hundreds of megabytes). They are never decoded into memory: a report is checked once as it is
// read, and copied as a stream of bytes (re-laid out, with markup escaped) into the result file
// and into upload bodies. Memory stays at a few buffers whatever the report's size.
//
// A copy keeps the report's own text: numbers and escapes are written as the tool wrote them.
// Only the white space between tokens changes, and inside strings "<", ">" and "&" become
// \u003c, \u003e and \u0026, U+2028 and U+2029 become \u2028 and \u2029, and bytes that are not
// UTF-8 (and escapes of lone surrogate halves) become \ufffd, as everywhere the program writes
// JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::io {
class Input;
class Output;
}  // namespace velka::io

namespace velka::code {

/// Kind of the error of text that is not JSON. Its text says what was found where, in plain
/// words ("unexpected character 'x' at line 3, column 7").
inline constexpr std::string_view kJsonSyntaxError = "JSONSyntaxError";

/// Buffered reading of JSON text, shared by a reader of the structure around a value and the
/// copier of the value, so that each continues where the other stopped.
class JsonSource {
 public:
  explicit JsonSource(io::Input& in);
  /// The next byte without taking it; -1 at the end of the input (or after a read error, see
  /// readError()).
  int peek() {
    if (pos_ == buf_.size() && !ensure(1)) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  /// Takes one byte (the one peek() gave).
  void take() { ++pos_; }
  /// Skips white space, counting lines.
  void skipSpace();
  /// Bytes taken since the start.
  std::uint64_t offset() const { return base_ + pos_; }
  /// "line L, column C" of the next byte.
  std::string where() const;
  /// The error of a failed read, if one happened.
  const std::optional<Error>& readError() const { return readError_; }

  /// The bytes read but not taken yet.
  std::string_view available() const { return std::string_view(buf_).substr(pos_); }
  /// Reads until `n` bytes are available or the input ends; whether they are.
  bool ensure(std::size_t n);
  /// Takes `n` bytes.
  void advance(std::size_t n) { pos_ += n; }

 private:
  io::Input& in_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::uint64_t base_ = 0;  // offset of buf_[0]
  std::uint64_t line_ = 1;
  std::uint64_t lineStart_ = 0;
  bool ended_ = false;
  std::optional<Error> readError_;
};

/// How a copy is laid out: compact (no white space), or indented with one `indent` per level,
/// each line after the first beginning with `prefix` (the indentation of where the value is
/// nested). Empty objects and lists stay "{}" and "[]".
struct JsonLayout {
  std::string prefix;
  std::string indent;  // empty: compact
};

/// Copies one JSON value from a source piece by piece, as the caller takes the pieces (to a file,
/// or into an upload body while the body is being sent).
class JsonCopier {
 public:
  /// `layout` null: nothing is produced, the value is only checked. `wholeInput`: the value
  /// must be all the source holds (white space around it aside); otherwise the source is left
  /// right after the value.
  JsonCopier(JsonSource& source, const JsonLayout* layout, bool wholeInput);
  /// The next piece of the copy (about 64 KiB); empty once the value is complete. A
  /// JSONSyntaxError, or the source's read error.
  Result<std::string_view> next();
  /// Runs to the end of the value (for a check: no pieces).
  Status finish();

 private:
  enum class State : std::uint8_t;
  Status run(std::size_t budget);
  Status completeValue();
  Status startValue(int c);
  Status string(bool key);
  Status number();
  Status syntax(std::string what);
  Status unexpected(int c, std::string_view context = {});
  void newline(std::size_t depth);
  void emit(char c) {
    if (produce_) out_.push_back(c);
  }
  void emit(std::string_view s) {
    if (produce_) out_.append(s);
  }

  JsonSource& src_;
  JsonLayout layout_;
  bool produce_;
  bool pretty_;
  bool whole_;
  bool done_ = false;
  std::string out_;
  std::vector<char> stack_;  // '[' or '{' for each open level
  State state_;
  bool inKey_ = false;
  std::string_view literal_;  // the rest of true, false or null still to come
  int numberState_ = 0;
};

/// Checks that `in` holds exactly one JSON value (white space around it allowed) and writes its
/// copy laid out by `layout` to `out` (none: only checks). A JSONSyntaxError, the read error, or
/// the write error (the sink's own reason when it gives one).
Status copyJson(io::Input& in, io::Output* out, const JsonLayout& layout = {});

/// Appends `text` as the inside of a JSON string: quotes and backslashes escaped. Meant for
/// compact copies of JSON, which hold no other character that needs escaping there.
void appendQuotedInside(std::string& out, std::string_view text);
/// The number of bytes appendQuotedInside() adds for `text`.
std::size_t quotedInsideSize(std::string_view text);

}  // namespace velka::code
