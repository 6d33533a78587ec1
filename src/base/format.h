#pragma once
// Text forms of values for messages: the generic form of a JSON value (maps as
// "map[k:v k2:v2]" with sorted keys, lists as "[a b]", "<nil>"), numbers in their shortest
// form, and double-quoted texts with escapes.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace velka::fmtx {

/// The generic text form of a value: null "<nil>", flags true/false, texts as they are,
/// integers as integers, doubles as by formatDouble, lists "[a b]", objects "map[k:v ...]"
/// with keys sorted. With `numbersAsDoubles`, integers are shown as doubles too (the form of
/// values decoded from JSON text, where every number is a double: 1000000 shows as 1e+06).
std::string textForm(const nlohmann::ordered_json& value, bool numbersAsDoubles = false);

/// A double in its shortest form, in exponent form ("1e+06", "1.5e-05") when the decimal
/// exponent is below -4 or at least 6, else in fixed form ("100000", "0.0001", "2.5").
std::string formatDouble(double value);

/// The text in double quotes; quotes, backslashes and control characters escaped (\n, \t,
/// \x01, ...), valid UTF-8 kept, invalid bytes as \xNN.
std::string quoted(std::string_view text);

/// Whether quoted() would change more than adding quotes: the text holds blanks, quotes,
/// backslashes, control characters or bytes outside printable ASCII.
bool needsQuoting(std::string_view text);

}  // namespace velka::fmtx
