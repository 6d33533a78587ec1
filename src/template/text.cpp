#include "template/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace velka::tmpl::detail {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

bool validRune(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int s = (digits - 1) * 4; s >= 0; s -= 4) out += kLowerHex[(v >> s) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t r, char quoteChar, bool asciiOnly = false) {
  if (r == static_cast<char32_t>(quoteChar) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrint(r) && (!asciiOnly || r < 0x80)) {
    appendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (!validRune(r) || r < 0x10000) {
    out += "\\u";
    appendHex(out, validRune(r) ? r : 0xFFFD, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

struct CharResult {
  char32_t value;
  bool multibyte;  // a rune to encode in UTF-8, not a single byte
  std::size_t taken;
};

/// strconv.UnquoteChar: the first character of `s` (an escape or a literal character) inside
/// a literal quoted with `q`.
std::optional<CharResult> unquoteOne(std::string_view s, char q) {
  if (s.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(q) && (q == '\'' || q == '"')) return std::nullopt;
  if (c >= 0x80) {
    Rune r = decodeRune(s, 0);
    return CharResult{r.value, true, r.width};
  }
  if (c != '\\') return CharResult{c, false, 1};
  if (s.size() <= 1) return std::nullopt;
  char e = s[1];
  switch (e) {
    case 'a': return CharResult{'\a', false, 2};
    case 'b': return CharResult{'\b', false, 2};
    case 'f': return CharResult{'\f', false, 2};
    case 'n': return CharResult{'\n', false, 2};
    case 'r': return CharResult{'\r', false, 2};
    case 't': return CharResult{'\t', false, 2};
    case 'v': return CharResult{'\v', false, 2};
    case '\\': return CharResult{'\\', false, 2};
    case '\'':
    case '"':
      if (e != q) return std::nullopt;
      return CharResult{static_cast<char32_t>(e), false, 2};
    case 'x':
    case 'u':
    case 'U': {
      std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < 2 + n) return std::nullopt;
      char32_t v = 0;
      for (std::size_t j = 0; j < n; ++j) {
        int x = unhex(s[2 + j]);
        if (x < 0) return std::nullopt;
        v = (v << 4) | static_cast<char32_t>(x);
      }
      if (e == 'x') return CharResult{v, false, 2 + n};
      if (!validRune(v)) return std::nullopt;
      return CharResult{v, true, 2 + n};
    }
    default:
      break;
  }
  if (e >= '0' && e <= '7') {
    if (s.size() < 4) return std::nullopt;
    char32_t v = static_cast<char32_t>(e - '0');
    for (std::size_t j = 2; j < 4; ++j) {
      if (s[j] < '0' || s[j] > '7') return std::nullopt;
      v = (v << 3) | static_cast<char32_t>(s[j] - '0');
    }
    if (v > 255) return std::nullopt;
    return CharResult{v, false, 4};
  }
  return std::nullopt;
}

}  // namespace

Rune decodeRune(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {0, 0};
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return {c, 1};
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(std::min<std::size_t>(4, text.size() - pos)), &cp);
  if (n <= 0 || cp < 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

Rune decodeLastRune(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  Rune r = decodeRune(text, start);
  if (start + r.width != pos) return {0xFFFD, 1};
  return r;
}

void appendRune(std::string& out, char32_t r) {
  if (!validRune(r)) r = 0xFFFD;
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::size_t runeCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += decodeRune(text, i).width) ++n;
  return n;
}

bool isLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool isDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

bool isPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!validRune(r)) return false;
  auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  // Letters, marks, numbers, punctuation and symbols; no spaces beyond ASCII's own.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

std::string describeRune(char32_t r) {
  std::string out = "U+";
  std::string hex;
  appendHex(hex, r, r > 0xFFFF ? (r > 0xFFFFF ? 6 : 5) : 4);
  for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  out += hex;
  if (isPrint(r)) {
    out += " '";
    appendRune(out, r);
    out += "'";
  }
  return out;
}

std::string quote(std::string_view text, bool asciiOnly) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    Rune r = decodeRune(text, i);
    if (r.value == 0xFFFD && r.width == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
    } else {
      appendEscapedRune(out, r.value, '"', asciiOnly);
    }
    i += r.width;
  }
  out += '"';
  return out;
}

std::string quoteRune(char32_t r) {
  if (!validRune(r)) r = 0xFFFD;
  std::string out = "'";
  appendEscapedRune(out, r, '\'');
  out += '\'';
  return out;
}

std::optional<std::string> unquote(std::string_view literal) {
  if (literal.size() < 2) return std::nullopt;
  char q = literal.front();
  if (q != literal.back()) return std::nullopt;
  std::string_view body = literal.substr(1, literal.size() - 2);
  if (q == '`') {
    if (body.find('`') != std::string_view::npos) return std::nullopt;
    std::string out;
    for (char ch : body)
      if (ch != '\r') out += ch;
    return out;
  }
  if (q != '"') return std::nullopt;
  if (body.find('\n') != std::string_view::npos) return std::nullopt;
  std::string out;
  while (!body.empty()) {
    auto c = unquoteOne(body, q);
    if (!c) return std::nullopt;
    if (c->value < 0x80 || !c->multibyte)
      out += static_cast<char>(c->value);
    else
      appendRune(out, c->value);
    body.remove_prefix(c->taken);
  }
  return out;
}

std::expected<char32_t, std::string> unquoteChar(std::string_view literal) {
  auto c = literal.empty() ? std::nullopt : unquoteOne(literal.substr(1), '\'');
  if (!c) return std::unexpected("invalid syntax");
  if (literal.substr(1 + c->taken) != "'") return std::unexpected("malformed character constant: " + std::string(literal));
  return c->value;
}

}  // namespace velka::tmpl::detail
