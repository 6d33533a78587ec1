#pragma once
// Errors are values. An Error has a kind (a stable name such as "NotInteractiveError" that the
// message catalogue and telemetry dispatch on), its full text, typed fields where a kind needs
// them, and an optional cause. Wrapping works like Go's %w: the wrapper's text is the outer
// text, ": " and the cause's text, and the cause stays reachable through unwrap()/find().

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velka {

class Error;

/// A typed field of an error: text, integer, number, flag or list of texts.
using ErrorField = std::variant<std::string, std::int64_t, double, bool, std::vector<std::string>>;

class Error {
 public:
  /// Kind of errors made from a plain text (the fallback kind of the catalogue).
  static constexpr std::string_view kGeneric = "Error";
  /// Kind of the aggregate error that holds a list of errors (see errors()).
  static constexpr std::string_view kList = "ListError";

  Error() : Error(std::string(kGeneric), "") {}
  explicit Error(std::string text) : Error(std::string(kGeneric), std::move(text)) {}
  Error(std::string kind, std::string text) : kind_(std::move(kind)), text_(std::move(text)) {}

  /// A plain error with the given text.
  static Error make(std::string text) { return Error(std::move(text)); }
  /// A generic error whose text is `outer: cause.text()`; the cause stays reachable.
  static Error wrap(Error cause, std::string_view outer);
  /// An error of `kind` whose text is `outer: cause.text()` (outer empty: the cause's text).
  static Error wrapAs(std::string kind, Error cause, std::string_view outer);
  /// The aggregate of several errors; its text is their texts joined by "; ".
  static Error list(std::vector<Error> errors);

  const std::string& kind() const { return kind_; }
  /// The whole text, cause included.
  const std::string& text() const { return text_; }
  const std::string& what() const { return text_; }

  /// Whether this error itself (not its causes) is of `kind`.
  bool is(std::string_view kind) const { return kind_ == kind; }
  /// The first error of `kind` in the chain this -> cause -> cause..., or nullptr.
  const Error* find(std::string_view kind) const;
  /// Whether any error in the chain is of `kind`.
  bool has(std::string_view kind) const { return find(kind) != nullptr; }
  /// The error this one wraps (one level), or nullptr.
  const Error* unwrap() const { return cause_.get(); }

  /// Sets the cause without changing the text (for kinds whose text is their own).
  Error& withCause(Error cause);
  Error& set(std::string name, ErrorField value);
  bool hasField(std::string_view name) const;
  /// The field as text (numbers and flags rendered as text); empty when absent.
  std::string str(std::string_view name) const;
  /// The field as integer; 0 when absent or not numeric.
  std::int64_t integer(std::string_view name) const;
  /// The field as list of texts; empty when absent.
  std::vector<std::string> strings(std::string_view name) const;
  const std::map<std::string, ErrorField, std::less<>>& fields() const { return fields_; }

  /// The contained errors of a list error (empty for other kinds).
  const std::vector<Error>& errors() const { return errors_; }

 private:
  std::string kind_;
  std::string text_;
  std::map<std::string, ErrorField, std::less<>> fields_;
  std::shared_ptr<const Error> cause_;
  std::vector<Error> errors_;
};

template <typename T>
using Result = std::expected<T, Error>;
/// Result of an operation that gives only success or an error.
using Status = std::expected<void, Error>;

/// Shorthand for returning an error from a function giving Result<T> or Status.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

}  // namespace velka
