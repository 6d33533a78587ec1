#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/io.h"
#include "base/utf8.h"

namespace velka::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

/// Receives encoded text; a string sink or a chunked stream sink.
class Sink {
 public:
  virtual ~Sink() = default;
  std::string buf;
  virtual void maybeFlush() {}
};

class StreamSink : public Sink {
 public:
  explicit StreamSink(io::Output& out) : out_(out) {}
  void maybeFlush() override {
    if (buf.size() >= (1u << 16)) flush();
  }
  void flush() {
    if (!buf.empty() && ok) ok = out_.write(buf);
    buf.clear();
  }
  bool ok = true;

 private:
  io::Output& out_;
};

struct Encoder {
  Sink& sink;
  std::string_view prefix;
  std::string_view indent;
  bool pretty;

  void newline(int depth) {
    sink.buf.push_back('\n');
    sink.buf.append(prefix);
    for (int i = 0; i < depth; ++i) sink.buf.append(indent);
  }

  void value(const nlohmann::ordered_json& v, int depth) {
    using T = nlohmann::ordered_json::value_t;
    std::string& out = sink.buf;
    switch (v.type()) {
      case T::null:
      case T::discarded:
      case T::binary:
        out.append("null");
        break;
      case T::boolean:
        out.append(v.get<bool>() ? "true" : "false");
        break;
      case T::number_integer: {
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, v.get<std::int64_t>());
        out.append(b, r.ptr);
        break;
      }
      case T::number_unsigned: {
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, v.get<std::uint64_t>());
        out.append(b, r.ptr);
        break;
      }
      case T::number_float:
        appendDouble(out, v.get<double>());
        break;
      case T::string:
        appendQuoted(out, v.get_ref<const std::string&>());
        break;
      case T::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
          if (!first) out.push_back(',');
          first = false;
          if (pretty) newline(depth + 1);
          value(e, depth + 1);
          sink.maybeFlush();
        }
        if (pretty && !v.empty()) newline(depth);
        sink.buf.push_back(']');
        break;
      }
      case T::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, e] : v.items()) {
          if (!first) sink.buf.push_back(',');
          first = false;
          if (pretty) newline(depth + 1);
          appendQuoted(sink.buf, k);
          sink.buf.push_back(':');
          if (pretty) sink.buf.push_back(' ');
          value(e, depth + 1);
          sink.maybeFlush();
        }
        if (pretty && !v.empty()) newline(depth);
        sink.buf.push_back('}');
        break;
      }
    }
  }
};

}  // namespace

Error depthError(std::size_t offset) {
  return Error("SyntaxError", "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels")
      .set("Offset", static_cast<std::int64_t>(offset));
}

Status checkDepth(std::string_view text) {
  std::size_t depth = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    switch (*p) {
      case '"':
        // Skip the string: its end is the next quote not escaped by a backslash.
        for (++p; p < end && *p != '"'; ++p)
          if (*p == '\\') ++p;
        break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return fail(depthError(static_cast<std::size_t>(p - text.data())));
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
    ++p;
  }
  return {};
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  auto flushTo = [&](std::size_t end) { out.append(s.substr(start, end - start)); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flushTo(i);
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = utf8::sequenceLength(s.substr(i), cp);
    if (n == 0) {
      flushTo(i);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      flushTo(i);
      out.append(cp == 0x2028 ? "\\u2028" : "\\u2029");
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  flushTo(i);
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

Decimal shortestDecimal(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0) return d;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return d;
}

std::string fixedForm(const Decimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  int nd = static_cast<int>(d.digits.size());
  if (d.point > 0) {
    for (int i = 0; i < d.point; ++i) out.push_back(i < nd ? d.digits[static_cast<std::size_t>(i)] : '0');
  } else {
    out.push_back('0');
  }
  int frac = std::max(nd - d.point, 0);
  if (frac > 0) {
    out.push_back('.');
    for (int i = 0; i < frac; ++i) {
      int j = d.point + i;
      out.push_back(j >= 0 && j < nd ? d.digits[static_cast<std::size_t>(j)] : '0');
    }
  }
  return out;
}

std::string exponentForm(const Decimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  if (d.digits.empty()) {
    out.append("0e+00");
    return out;
  }
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  int exp = d.point - 1;
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out.append(std::to_string(exp));
  return out;
}

void appendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  double a = std::fabs(value);
  Decimal d = shortestDecimal(value);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string e = exponentForm(d);
    // A two-digit negative exponent loses its leading zero: 1e-07 is written 1e-7.
    std::size_t n = e.size();
    if (n >= 4 && e[n - 4] == 'e' && e[n - 3] == '-' && e[n - 2] == '0') e.erase(n - 2, 1);
    out.append(e);
  } else {
    out.append(fixedForm(d));
  }
}

nlohmann::ordered_json sortKeys(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : value) out.push_back(sortKeys(e));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<const std::string*> keys;
  for (const auto& [k, e] : value.items()) keys.push_back(&k);
  std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto* k : keys) out[*k] = sortKeys(value.at(*k));
  return out;
}

std::string encode(const nlohmann::ordered_json& value) {
  Sink sink;
  Encoder{sink, "", "", false}.value(value, 0);
  return std::move(sink.buf);
}

std::string encodeIndent(const nlohmann::ordered_json& value, std::string_view prefix, std::string_view indent) {
  Sink sink;
  Encoder{sink, prefix, indent, true}.value(value, 0);
  return std::move(sink.buf);
}

bool encodeTo(io::Output& out, const nlohmann::ordered_json& value, std::string_view prefix,
              std::string_view indent) {
  StreamSink sink(out);
  Encoder{sink, prefix, indent, !prefix.empty() || !indent.empty()}.value(value, 0);
  sink.flush();
  return sink.ok;
}

namespace {

template <typename Json>
Status decodeJsonFile(std::string_view path, Json& target) {
  auto data = fs::readFile(path);
  if (!data) return fail(data.error());
  if (auto deep = checkDepth(*data); !deep) return fail(Error::wrapAs("JSONDecodeError", deep.error(), ""));
  try {
    target = Json::parse(*data);
  } catch (const std::exception& e) {
    return fail(Error("JSONDecodeError", e.what()));
  }
  return {};
}

}  // namespace

Status decodeFile(std::string_view path, nlohmann::ordered_json& target) { return decodeJsonFile(path, target); }
Status decodeFile(std::string_view path, nlohmann::json& target) { return decodeJsonFile(path, target); }

}  // namespace velka::json
