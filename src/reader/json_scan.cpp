#include "reader/json_scan.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/json.h"
#include "base/utf8.h"

namespace velka::reader::scan {

namespace {

// Bytes that end the fast run inside a string: the quote, the backslash, control characters
// and everything outside ASCII.
struct StringStops {
  bool stop[256];
  constexpr StringStops() : stop() {
    for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  }
};
constexpr StringStops kStringStops;

// Bytes of a plain string that the JSON writer writes in another form.
struct Rewritten {
  bool rewrite[256];
  constexpr Rewritten() : rewrite() {
    for (int c = 0; c < 256; ++c) rewrite[c] = c < 0x20 || c == '<' || c == '>' || c == '&' || c >= 0x80;
  }
};
constexpr Rewritten kRewritten;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex4(const char* p, unsigned& out) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hexValue(p[i]);
    if (h < 0) return false;
    v = v << 4 | static_cast<unsigned>(h);
  }
  out = v;
  return true;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool literal(const char*& p, const char* word, std::size_t n) {
  if (std::memcmp(p, word, n) != 0) return false;
  p += n;
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// NUL bytes after the text: the end marker, and room for the scanner's look-ahead of a few
// bytes (a UTF-8 sequence, a literal) past it.
constexpr std::size_t kPad = 16;

}  // namespace

bool scanString(const char*& p, std::string_view& raw, bool& plain) {
  const char* s = p + 1;
  const char* q = s;
  plain = true;
  for (;;) {
    while (!kStringStops.stop[static_cast<unsigned char>(*q)]) ++q;
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') break;
    if (c == '\\') {
      plain = false;
      switch (q[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          q += 2;
          continue;
        case 'u': {
          unsigned v;
          if (!hex4(q + 2, v)) return false;
          q += 6;
          if (v >= 0xDC00 && v <= 0xDFFF) return false;  // a low surrogate without its high one
          if (v >= 0xD800 && v <= 0xDBFF) {
            unsigned lo;
            if (q[0] != '\\' || q[1] != 'u' || !hex4(q + 2, lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            q += 6;
          }
          continue;
        }
        default:
          return false;
      }
    }
    if (c < 0x20) return false;  // raw control characters (and the NUL at the end of the text)
    char32_t cp;
    // At most four bytes are looked at; the NUL after the text ends a cut sequence.
    std::size_t n = utf8::sequenceLength(std::string_view(q, 4), cp);
    if (n == 0) return false;
    q += n;
  }
  raw = std::string_view(s, static_cast<std::size_t>(q - s));
  p = q + 1;
  return true;
}

void decodeString(std::string_view raw, std::string& out) {
  const char* q = raw.data();
  const char* const end = q + raw.size();
  while (q < end) {
    const char* run = q;
    while (q < end && *q != '\\') ++q;
    out.append(run, static_cast<std::size_t>(q - run));
    if (q == end) break;
    char e = q[1];
    q += 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        unsigned v = 0;
        hex4(q, v);
        q += 4;
        char32_t cp = v;
        if (v >= 0xD800 && v <= 0xDBFF) {
          unsigned lo = 0;
          hex4(q + 2, lo);
          q += 6;
          cp = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
        }
        appendUtf8(out, cp);
        break;
      }
      default: out.push_back(e); break;  // " \ /
    }
  }
}

void appendString(std::string& out, std::string_view raw, bool plain) {
  if (plain) {
    bool same = true;
    for (char c : raw)
      if (kRewritten.rewrite[static_cast<unsigned char>(c)]) {
        same = false;
        break;
      }
    if (same) {
      out.push_back('"');
      out.append(raw);
      out.push_back('"');
      return;
    }
    json::appendQuoted(out, raw);
    return;
  }
  std::string decoded;
  decodeString(raw, decoded);
  json::appendQuoted(out, decoded);
}

bool scanNumber(const char*& p, Number& out) {
  const char* s = p;
  const char* q = p;
  const bool negative = *q == '-';
  if (negative) ++q;
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
    while (digit(*q)) ++q;
  } else {
    return false;
  }
  bool isFloat = false;
  if (*q == '.') {
    ++q;
    if (!digit(*q)) return false;
    while (digit(*q)) ++q;
    isFloat = true;
  }
  if (*q == 'e' || *q == 'E') {
    ++q;
    if (*q == '+' || *q == '-') ++q;
    if (!digit(*q)) return false;
    while (digit(*q)) ++q;
    isFloat = true;
  }
  p = q;
  if (!isFloat) {
    // Whole numbers that fit 64 bits stay whole; larger ones become doubles.
    if (negative) {
      auto r = std::from_chars(s, q, out.i);
      if (r.ec == std::errc() && r.ptr == q) {
        out.kind = Number::Signed;
        return true;
      }
    } else {
      auto r = std::from_chars(s, q, out.u);
      if (r.ec == std::errc() && r.ptr == q) {
        out.kind = Number::Unsigned;
        return true;
      }
    }
  }
  auto r = std::from_chars(s, q, out.d);
  if (r.ptr != q || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return false;
  // A value too large for a double is a syntax error of the general reader; too small a one
  // becomes what strtod makes of it, which from_chars does not say: leave both to it.
  if (r.ec == std::errc::result_out_of_range || !std::isfinite(out.d)) return false;
  out.kind = Number::Float;
  return true;
}

void appendNumber(std::string& out, const Number& n) {
  char b[32];
  switch (n.kind) {
    case Number::Unsigned: {
      auto r = std::to_chars(b, b + sizeof b, n.u);
      out.append(b, r.ptr);
      return;
    }
    case Number::Signed: {
      auto r = std::to_chars(b, b + sizeof b, n.i);
      out.append(b, r.ptr);
      return;
    }
    case Number::Float:
      json::appendDouble(out, n.d);
      return;
  }
}

bool skipValue(const char*& p, int depth) {
  switch (*p) {
    case '"': {
      std::string_view raw;
      bool plain;
      return scanString(p, raw, plain);
    }
    case '{': {
      if (depth + 1 > kMaxScanDepth) return false;
      p = skipSpace(p + 1);
      if (*p == '}') {
        ++p;
        return true;
      }
      for (;;) {
        if (*p != '"') return false;
        std::string_view raw;
        bool plain;
        if (!scanString(p, raw, plain)) return false;
        p = skipSpace(p);
        if (*p != ':') return false;
        p = skipSpace(p + 1);
        if (!skipValue(p, depth + 1)) return false;
        p = skipSpace(p);
        if (*p == ',') {
          p = skipSpace(p + 1);
          continue;
        }
        if (*p != '}') return false;
        ++p;
        return true;
      }
    }
    case '[': {
      if (depth + 1 > kMaxScanDepth) return false;
      p = skipSpace(p + 1);
      if (*p == ']') {
        ++p;
        return true;
      }
      for (;;) {
        if (!skipValue(p, depth + 1)) return false;
        p = skipSpace(p);
        if (*p == ',') {
          p = skipSpace(p + 1);
          continue;
        }
        if (*p != ']') return false;
        ++p;
        return true;
      }
    }
    case 't': return literal(p, "true", 4);
    case 'f': return literal(p, "false", 5);
    case 'n': return literal(p, "null", 4);
    default: {
      Number n;
      return scanNumber(p, n);
    }
  }
}

bool copyValue(const char*& p, std::string& out, int depth) {
  switch (*p) {
    case '"': {
      std::string_view raw;
      bool plain;
      if (!scanString(p, raw, plain)) return false;
      appendString(out, raw, plain);
      return true;
    }
    case '{': {
      if (depth + 1 > kMaxScanDepth) return false;
      out.push_back('{');
      p = skipSpace(p + 1);
      if (*p == '}') {
        ++p;
        out.push_back('}');
        return true;
      }
      // Names seen in this object, to notice a repeated one.
      std::string names;
      std::size_t count = 0;
      for (;;) {
        if (*p != '"') return false;
        std::string_view raw;
        bool plain;
        if (!scanString(p, raw, plain)) return false;
        std::string name;
        if (plain) {
          name.assign(raw);
        } else {
          decodeString(raw, name);
        }
        // Names are kept NUL-separated; a name holding a NUL is left to the general reader.
        if (name.find('\0') != std::string::npos) return false;
        if (count++ > 0) {
          std::string_view seen(names);
          std::size_t at = 0;
          while (at <= seen.size()) {
            std::size_t stop = seen.find('\0', at);
            if (stop == std::string_view::npos) stop = seen.size();
            if (seen.substr(at, stop - at) == name) return false;
            at = stop + 1;
          }
          names.push_back('\0');
          out.push_back(',');
        }
        names.append(name);
        json::appendQuoted(out, name);
        out.push_back(':');
        p = skipSpace(p);
        if (*p != ':') return false;
        p = skipSpace(p + 1);
        if (!copyValue(p, out, depth + 1)) return false;
        p = skipSpace(p);
        if (*p == ',') {
          p = skipSpace(p + 1);
          continue;
        }
        if (*p != '}') return false;
        ++p;
        out.push_back('}');
        return true;
      }
    }
    case '[': {
      if (depth + 1 > kMaxScanDepth) return false;
      out.push_back('[');
      p = skipSpace(p + 1);
      if (*p == ']') {
        ++p;
        out.push_back(']');
        return true;
      }
      for (bool first = true;; first = false) {
        if (!first) out.push_back(',');
        if (!copyValue(p, out, depth + 1)) return false;
        p = skipSpace(p);
        if (*p == ',') {
          p = skipSpace(p + 1);
          continue;
        }
        if (*p != ']') return false;
        ++p;
        out.push_back(']');
        return true;
      }
    }
    case 't':
      if (!literal(p, "true", 4)) return false;
      out.append("true");
      return true;
    case 'f':
      if (!literal(p, "false", 5)) return false;
      out.append("false");
      return true;
    case 'n':
      if (!literal(p, "null", 4)) return false;
      out.append("null");
      return true;
    default: {
      Number n;
      if (!scanNumber(p, n)) return false;
      appendNumber(out, n);
      return true;
    }
  }
}

FileWindow::FileWindow(int fd, std::int64_t offset, std::size_t maxValue)
    : fd_(fd), fileOff_(offset), maxValue_(maxValue), cap_(std::size_t{1} << 20), buf_(new char[cap_ + kPad]) {
  std::memset(buf_.get(), 0, kPad);
}

bool FileWindow::fill() {
  if (eof_ || failed_) return false;
  if (pos_ > 0) {
    // Keep the bytes from the position on.
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    fileOff_ += static_cast<std::int64_t>(pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == cap_) {
    if (cap_ > maxValue_) return false;
    std::size_t bigger = cap_ * 2;
    std::unique_ptr<char[]> grown(new char[bigger + kPad]);
    std::memcpy(grown.get(), buf_.get(), end_);
    buf_ = std::move(grown);
    cap_ = bigger;
  }
  for (;;) {
    ssize_t n = ::pread(fd_, buf_.get() + end_, cap_ - end_, fileOff_ + static_cast<std::int64_t>(end_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed_ = true;
      std::memset(buf_.get() + end_, 0, kPad);
      return false;
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<std::size_t>(n);
    std::memset(buf_.get() + end_, 0, kPad);
    return n > 0;
  }
}

char FileWindow::peekNonSpace() {
  for (;;) {
    while (pos_ < end_ && isSpace(buf_[pos_])) ++pos_;
    if (pos_ < end_) return buf_[pos_];
    if (!fill()) return '\0';
  }
}

bool FileWindow::holdValue() {
  // Finds where the value ends (brackets outside strings), reading on as needed; the checks
  // of its content are the scanner's.
  std::size_t i = pos_;
  int depth = 0;
  bool inString = false;
  const char first = pos_ < end_ ? buf_[pos_] : '\0';
  const bool scalar = first != '"' && first != '{' && first != '[';
  for (;;) {
    const char* b = buf_.get();
    while (i < end_) {
      const char c = b[i];
      if (inString) {
        if (c == '\\') {
          if (i + 1 >= end_) break;  // the escaped byte is not read yet
          i += 2;
          continue;
        }
        if (c == '"') {
          inString = false;
          if (depth == 0) return true;
        }
        ++i;
        continue;
      }
      if (scalar) {
        if (c == ',' || c == ']' || c == '}' || isSpace(c)) return true;
        ++i;
        continue;
      }
      switch (c) {
        case '"': inString = true; break;
        case '{': case '[': ++depth; break;
        case '}': case ']':
          if (--depth == 0) return true;
          break;
        default: break;
      }
      ++i;
    }
    if (eof_) return scalar && !failed_;  // a scalar may end the file; anything else is cut
    const std::size_t before = pos_;
    if (!fill()) {
      if (eof_ && scalar && !failed_) return true;
      return false;
    }
    i -= before;  // the window moved its bytes to the front
  }
}

}  // namespace velka::reader::scan
