#pragma once
// JSON writing as the rest of the program and the platform expect it: members in declared
// order, "<" ">" "&" written as \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8
// replaced by U+FFFD, doubles in the shortest form that reads back to the same value
// (exponent form below 1e-6 and from 1e21 on), integers as integers.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velka::io {
class Output;
}

namespace velka::json {

/// The deepest nesting of lists and objects accepted in JSON that comes from outside (answers,
/// input documents, files). Far deeper than any real document, yet shallow enough that a value
/// can be walked recursively on any thread's stack, and that its indented text (which grows
/// with the square of the depth) stays small.
inline constexpr std::size_t kMaxDepth = 1000;

/// The error of JSON nested deeper than kMaxDepth: kind SyntaxError, text "JSON nested deeper
/// than 1000 levels", field Offset (the byte that opened the level too many).
Error depthError(std::size_t offset);

/// Reads the whole file and decodes it as JSON into `target`; the open, read or decode error.
Status decodeFile(std::string_view path, nlohmann::ordered_json& target);
Status decodeFile(std::string_view path, nlohmann::json& target);

/// Checks, without decoding, that the JSON text nests lists and objects at most kMaxDepth deep
/// (brackets inside strings do not count); the depthError otherwise. Nothing else is checked.
Status checkDepth(std::string_view text);

/// The compact text of the value.
std::string encode(const nlohmann::ordered_json& value);

/// The indented text of the value: every element on its own line beginning with `prefix` and
/// one `indent` per nesting level; empty objects and lists stay "{}" and "[]". The first line
/// carries no prefix and there is no final line feed.
std::string encodeIndent(const nlohmann::ordered_json& value, std::string_view prefix = "",
                         std::string_view indent = "  ");

/// Writes the text of the value to the stream in chunks (compact when `indent` and `prefix` are
/// empty), so large documents never exist as one text. False when a write failed.
bool encodeTo(io::Output& out, const nlohmann::ordered_json& value, std::string_view prefix = "",
              std::string_view indent = "");

/// A copy of the value with the members of every object sorted by name (the order in which Go
/// writes decoded maps).
nlohmann::ordered_json sortKeys(const nlohmann::ordered_json& value);

/// Appends the text as a JSON string (with the quotes).
void appendQuoted(std::string& out, std::string_view text);
/// The text as a JSON string (with the quotes).
std::string quote(std::string_view text);

/// Appends a double as a JSON number; NaN and infinities (which JSON cannot hold) become null.
void appendDouble(std::string& out, double value);

/// Shortest decimal digits of a finite double: `digits` without leading zeros (empty for
/// zero), `point` the position of the decimal point relative to the digits (value =
/// 0.digits × 10^point), `negative` the sign.
struct Decimal {
  std::string digits;
  int point = 0;
  bool negative = false;
};
Decimal shortestDecimal(double value);

/// The number in fixed notation with exactly the digits (and the sign) of `d`.
std::string fixedForm(const Decimal& d);
/// The number in exponent notation "d.ddde+XX" (at least two exponent digits).
std::string exponentForm(const Decimal& d);

}  // namespace velka::json
