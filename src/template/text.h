#pragma once
// Unicode and quoting helpers of the template module, with Go's definitions: what a letter,
// a digit and a printable character are, runes decoded the way Go's range over a string
// decodes them (an invalid byte is U+FFFD of width 1), and strconv's quoting and unquoting.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velka::tmpl::detail {

struct Rune {
  char32_t value;
  std::size_t width;  // bytes taken; 0 at the end of the text
};

/// The rune starting at `pos`; {U+FFFD, 1} for an invalid byte, {0, 0} at the end.
Rune decodeRune(std::string_view text, std::size_t pos);
/// The rune ending just before `pos` (pos > 0).
Rune decodeLastRune(std::string_view text, std::size_t pos);
void appendRune(std::string& out, char32_t r);
/// Number of runes in the text.
std::size_t runeCount(std::string_view text);

bool isLetter(char32_t r);
bool isDigit(char32_t r);
bool isPrint(char32_t r);

/// Go's %#U: "U+0041 'A'" for a printable rune, "U+0001" otherwise.
std::string describeRune(char32_t r);
/// strconv.Quote: double quotes, escapes for quotes, backslashes and non-printable runes
/// (with `asciiOnly`, strconv.QuoteToASCII: every rune beyond ASCII escaped too).
std::string quote(std::string_view text, bool asciiOnly = false);
/// strconv.QuoteRune: the rune in single quotes with Go's escapes.
std::string quoteRune(char32_t r);
/// strconv.Unquote of a "..." or `...` literal; nullopt when it is malformed.
std::optional<std::string> unquote(std::string_view literal);
/// The value of a '...' character literal; the error text when it is malformed.
std::expected<char32_t, std::string> unquoteChar(std::string_view literal);

}  // namespace velka::tmpl::detail
