#pragma once
// Small text helpers of the command framework.

#include <string>
#include <string_view>

namespace velka::cli {

/// The text in double quotes with quotes, backslashes and control characters escaped (\n, \t,
/// \x01, ...); printable UTF-8 stays as it is.
std::string goQuote(std::string_view text);
/// The edit distance of two texts, optionally ignoring ASCII case.
int levenshtein(std::string_view a, std::string_view b, bool ignoreCase);
/// The text without trailing white space.
std::string trimRight(std::string_view text);
/// The text without leading and trailing line feeds (only '\n').
std::string trimNewlines(std::string_view text);

}  // namespace velka::cli
