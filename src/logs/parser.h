#pragma once
// Access-log line formats: Apache/Nginx combined ("apache/nginx") and IIS W3C extended
// ("iis"). Each format is an RE2 line pattern with named groups; the combined format also has
// a hand-written scanner for well-formed lines that gives exactly what the pattern gives and
// defers every other line to the pattern.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logs/time.h"

namespace re2 {
class RE2;
}

namespace velka::logs {

inline constexpr std::string_view kNcsaType = "apache/nginx";
inline constexpr std::string_view kIisType = "iis";

inline constexpr std::string_view kMissingFieldsKind = "MissingFieldsError";
inline constexpr std::string_view kUnprocessableFieldsKind = "UnprocessableFieldsError";

/// One request of an access log.
struct LogLine {
  std::string user;         // client address
  std::string requestBody;  // method, a blank and the URL
  Time date;
  std::int64_t size = 0;    // response bytes; 0 when absent or "-"
};

/// A parsed line whose texts point into the line (no copies).
struct LineView {
  std::string_view user, method, url;
  Time date;
  std::int64_t size = 0;
};

enum class ParseOutcome { Ok, MissingFields, UnprocessableFields };

class Parser {
 public:
  enum class Layout { Ncsa, Iis };
  struct FieldTest {
    std::string name;
    std::unique_ptr<re2::RE2> pattern;
  };

  Parser(std::string name, std::string_view pattern, Layout layout,
         std::vector<std::pair<std::string, std::string>> fieldTests);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  const std::string& name() const { return name_; }
  const re2::RE2& pattern() const { return *pattern_; }

  /// Whether the line pattern finds a match anywhere in the line.
  bool matches(std::string_view line) const;
  /// Parses one line (with or without its line feed). Errors: MissingFieldsError ("cannot
  /// parse due to missing field(s) ...") when the pattern does not match,
  /// UnprocessableFieldsError ("cannot parse field(s) Date Time") when the time does not read.
  Result<LogLine> parse(std::string_view line) const;
  /// The same without copies; on failure `missing` gets the names of the field tests that
  /// found nothing (only when `missing` is given).
  ParseOutcome parseView(std::string_view line, LineView& out, std::vector<std::string>* missing) const;
  /// parseView through the line pattern only (the scanner is not used); for tests.
  ParseOutcome parseWithPattern(std::string_view line, LineView& out) const;

 private:
  std::string name_;
  std::unique_ptr<re2::RE2> pattern_;
  Layout layout_;
  std::vector<FieldTest> tests_;
  // Capture group indexes of the pattern.
  int gClientIp_ = 0, gDate_ = 0, gTime_ = 0, gMethod_ = 0, gUrl_ = 0, gSize_ = 0, nGroups_ = 0;
};

/// The formats in the order they are tried. Built once, on first use.
const std::vector<const Parser*>& parsers();
const Parser& ncsaParser();
const Parser& iisParser();

/// Fields of the combined format as the hand-written scanner reads them.
struct NcsaFields {
  std::string_view clientIp, date, time, method, url, size;
};
/// Scans a well-formed combined-format line. True when the line has the canonical shape and
/// the fields are exactly the groups the line pattern would capture; false means "ask the
/// pattern" (the line may still match).
bool scanNcsa(std::string_view line, NcsaFields& out);

/// The text of a MissingFieldsError / UnprocessableFieldsError.
Error missingFieldsError(std::vector<std::string> fields);
Error unprocessableFieldsError(std::vector<std::string> fields);

}  // namespace velka::logs
