#pragma once
// JSON text reformatted as a stream of bytes, never as a document tree: checking that a text
// is exactly one JSON value, re-indenting it, or compacting it with markup characters escaped.
// Member order, number literals and string contents stay exactly as written, so answers of
// any size pass through in constant memory.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::io {
class Output;
}

namespace velka::api {

class JsonReformatter {
 public:
  enum class Mode {
    /// Only check.
    Validate,
    /// Every element on its own line, `indent` per level; "{}" and "[]" stay as they are.
    Indent,
    /// No blanks; "<", ">", "&", U+2028 and U+2029 inside strings written as \u escapes.
    CompactEscaped,
  };

  /// `out` receives the reformatted text (not used in Validate mode; may then be null).
  JsonReformatter(Mode mode, io::Output* out, std::string indent = "  ");

  /// Consumes the next piece of the text. Errors name the offending character as a JSON
  /// decoder does ("invalid character 'x' looking for beginning of value"); lists and objects
  /// nested deeper than json::kMaxDepth fail with json::depthError.
  Status feed(std::string_view chunk);
  /// Ends the text: an error when it stopped inside a value ("unexpected end of JSON input")
  /// or held none. Flushes the output.
  Status finish();
  /// Bytes consumed so far.
  std::size_t offset() const { return offset_; }

 private:
  enum class State : unsigned char;
  Status step(char c);
  Status error(std::string_view context, char c);
  void put(char c) {
    if (mode_ != Mode::Validate) buf_.push_back(c);
  }
  void put(std::string_view s) {
    if (mode_ != Mode::Validate) buf_.append(s);
  }
  void newline();
  void beforeValue();
  Status endValue();
  Status flush();

  Mode mode_;
  io::Output* out_;
  std::string indent_;
  std::string buf_;
  std::vector<char> stack_;  // '{' or '['
  State state_;
  bool needIndent_ = false;
  bool sawValue_ = false;
  bool writeFailed_ = false;
  std::string_view literalName_;  // true, false or null
  std::string_view literal_;      // its letters still expected
  bool sawKey_ = false;           // the string being read is an object key
  int hexLeft_ = 0;
  unsigned hexValue_ = 0;
  int utf8Pending_ = 0;  // bytes seen of a possible U+2028/U+2029 (E2 80 A8/A9)
  std::size_t offset_ = 0;
};

/// Re-indents `text` (two blanks per level, no prefix) and appends a final newline.
Result<std::string> indentJson(std::string_view text);
/// Compacts `text` with markup escaped; an error when it is not exactly one JSON value.
Result<std::string> compactJson(std::string_view text);
/// Checks that `text` is exactly one JSON value.
Status validateJson(std::string_view text);

}  // namespace velka::api
