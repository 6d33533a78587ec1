#include "web/normalize.h"

#include <idn2.h>
#include <utf8proc.h>

#include <cstdlib>
#include <vector>

#include "base/text.h"

namespace velka::web {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isUnreserved(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Decodes every escape; a '%' not followed by two hex digits is an error.
velka::Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
      std::string_view bad = s.substr(i, 3);
      return fail("invalid URL escape \"" + std::string(bad) + "\"");
    }
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

// Path bytes that stay as they are; everything else is written as an upper-case escape.
bool pathSafe(char c) {
  if (isUnreserved(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case ':': case '@': case '/':
      return true;
    default:
      return false;
  }
}

std::string escapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (pathSafe(c)) {
      out += c;
    } else {
      text::appendPercentEscaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Query bytes that a request line may not carry as they are.
bool queryUnsafe(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x80) return true;
  switch (c) {
    case ' ': case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// The query keeps its characters and escapes (their hex digits in upper case); blanks and other
// bytes a request cannot carry are escaped, as is a '%' that begins no escape.
std::string encodeQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (std::size_t i = 0; i < query.size(); ++i) {
    char c = query[i];
    if (c == '%' && i + 2 < query.size() && isHex(query[i + 1]) && isHex(query[i + 2])) {
      out += '%';
      for (std::size_t k = i + 1; k <= i + 2; ++k)
        out += query[k] >= 'a' && query[k] <= 'f' ? static_cast<char>(query[k] - 'a' + 'A') : query[k];
      i += 2;
    } else if (c == '%' || queryUnsafe(c)) {
      text::appendPercentEscaped(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// Whether the host's last label is a number (decimal, or hexadecimal with "0x"): then the host
// is an IPv4 address to every resolver and HTTP client, whatever the rest looks like.
bool endsInNumber(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (last.empty()) return false;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!isHex(c)) return false;
    return true;
  }
  for (char c : last)
    if (c < '0' || c > '9') return false;
  return true;
}

// Four decimal numbers of 0..255 without leading zeros: the one IPv4 form read the same way by
// everyone.
bool isDottedDecimal(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Host bytes that a URL may not carry unescaped (ASCII only; other bytes are UTF-8 of an
// internationalised name).
bool hostForbidden(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x80) return false;
  if (isUnreserved(c)) return false;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case ':': case '[': case ']': case '<': case '>': case '"': case '%':
      return false;
    default:
      return true;
  }
}

// Lower case and width folding of one code point (the custom step of utf8proc's mapping).
utf8proc_int32_t foldCodepoint(utf8proc_int32_t cp, void*) {
  cp = utf8proc_tolower(cp);
  const utf8proc_property_t* p = utf8proc_get_property(cp);
  if (p->decomp_type == UTF8PROC_DECOMP_TYPE_WIDE || p->decomp_type == UTF8PROC_DECOMP_TYPE_NARROW) {
    utf8proc_int32_t mapped[4];
    int last = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(cp, mapped, 4, UTF8PROC_COMPAT, &last);
    if (n == 1) return mapped[0];
  }
  return cp;
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Lower case, width folding, NFC and the ASCII form of the labels that need one.
velka::Result<std::string> asciiHost(std::string_view host) {
  if (isAscii(host)) return asciiLower(host);
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n = utf8proc_map_custom(reinterpret_cast<const utf8proc_uint8_t*>(host.data()),
                                           static_cast<utf8proc_ssize_t>(host.size()), &mapped,
                                           static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE),
                                           foldCodepoint, nullptr);
  if (n < 0) return fail("idna: " + std::string(utf8proc_errmsg(n)));
  std::string folded(reinterpret_cast<char*>(mapped), static_cast<std::size_t>(n));
  std::free(mapped);

  std::string out;
  std::size_t start = 0;
  while (start <= folded.size()) {
    std::size_t dot = folded.find('.', start);
    if (dot == std::string::npos) dot = folded.size();
    std::string label = folded.substr(start, dot - start);
    if (!isAscii(label)) {
      char* ascii = nullptr;
      int rc = idn2_to_ascii_8z(label.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
      if (rc != IDN2_OK) return fail("idna: invalid label \"" + label + "\": " + idn2_strerror(rc));
      label = ascii;
      idn2_free(ascii);
    }
    if (start > 0) out += '.';
    out += label;
    start = dot + 1;
  }
  return out;
}

std::string removeDotSegments(const std::string& path) {
  if (path.empty()) return path;
  std::vector<std::string> kept;
  bool lastIsDot = false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (seg != ".") {
      kept.push_back(seg);
    }
    lastIsDot = seg == "." || seg == "..";
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  if (lastIsDot && out.back() != '/') out += '/';
  return out;
}

std::string collapseSlashes(const std::string& path) {
  std::string out;
  for (char c : path)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
  return out;
}

}  // namespace

velka::Result<std::string> normalizeURL(std::string_view raw) {
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return fail("net/url: invalid control character in URL");
  }
  std::string_view rest = raw;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  // Scheme: a letter, then letters, digits, '+', '-', '.', up to ':'.
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("missing protocol scheme");
  for (std::size_t i = 0; i < colon; ++i) {
    char c = rest[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return fail("first path segment in URL cannot contain colon");
  }
  std::string scheme = asciiLower(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);

  std::string_view query;
  bool hasQuery = false;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    hasQuery = true;
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) != "//") return fail("missing host in URL");
  rest.remove_prefix(2);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view rawPath = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  std::string userinfo;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = std::string(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view hostPart = authority;
  std::string_view port;
  bool hasPort = false;
  if (!hostPart.empty() && hostPart[0] == '[') {
    std::size_t close = hostPart.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    std::string_view after = hostPart.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("invalid port \"" + std::string(after) + "\" after host");
      port = after.substr(1);
      hasPort = true;
    }
    hostPart = hostPart.substr(0, close + 1);
  } else if (auto c = hostPart.rfind(':'); c != std::string_view::npos) {
    port = hostPart.substr(c + 1);
    hasPort = true;
    hostPart = hostPart.substr(0, c);
  }
  for (char c : port)
    if (c < '0' || c > '9') return fail("invalid port \":" + std::string(port) + "\" after host");
  for (char c : hostPart)
    if (hostForbidden(c)) return fail("invalid character \"" + std::string(1, c) + "\" in host name");
  auto decodedHost = unescape(hostPart);
  if (!decodedHost) return fail(decodedHost.error());
  if (decodedHost->empty()) return fail("missing host in URL");
  std::string host;
  if ((*decodedHost)[0] == '[') {
    host = asciiLower(*decodedHost);
  } else {
    auto converted = asciiHost(*decodedHost);
    if (!converted) return fail(converted.error());
    host = std::move(*converted);
    // "010.020.030.040" is read as octal by the fetch (8.16.24.32) and as a name by DNS; a
    // single number or "0x7f.1" is an address too. Such hosts would be fetched from another
    // address than the one reported, so they are refused.
    if (endsInNumber(host) && !isDottedDecimal(host))
      return fail("ambiguous IPv4 address \"" + host +
                  "\": write it as four decimal numbers without leading zeros (such as 10.20.30.40)");
  }
  if (hasPort && !port.empty() && !((scheme == "http" && port == "80") || (scheme == "https" && port == "443"))) {
    host += ':';
    host += port;
  } else if (hasPort && port.empty()) {
    host += ':';
  }

  auto path = unescape(rawPath);
  if (!path) return fail(path.error());
  std::string p = removeDotSegments(*path);
  p = collapseSlashes(p);
  if (!p.empty() && p.back() == '/') p.pop_back();

  std::string out = scheme + "://" + userinfo + host + escapePath(p);
  if (hasQuery && !query.empty()) {
    out += '?';
    out += encodeQuery(query);
  }
  return out;
}

}  // namespace velka::web
