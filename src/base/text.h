#pragma once
// Small text helpers: named groups of a pattern's match, fixed-width wrapping, empty lines, URL
// escapes.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velka::text {

/// The first match of the RE2 pattern in the text as a map from each named group's name
/// (blanks around it trimmed) to its text; nullopt when nothing matches or the pattern is
/// invalid.
std::optional<std::map<std::string, std::string>> extractGroup(std::string_view pattern, std::string_view text);

/// Width <= 0: the text unchanged. Otherwise the text with surrounding white space trimmed, cut
/// into pieces of `width` bytes joined by line feeds.
std::string hardWrap(std::string_view text, int width);
/// The text without empty lines: runs of line feeds become one, leading and trailing ones go.
std::string stripExtraLineBreaks(std::string_view text);

/// Appends the byte as a URL escape: '%' and two upper-case hex digits.
void appendPercentEscaped(std::string& out, unsigned char byte);

}  // namespace velka::text
