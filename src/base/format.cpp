#include "base/format.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json.h"

namespace velka::fmtx {

namespace {

constexpr char kHex[] = "0123456789abcdef";

/// Length of a valid UTF-8 sequence of at least two bytes at the start of `s`, else 0.
std::size_t multiByteLength(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

void appendText(std::string& out, const nlohmann::ordered_json& v, bool numbersAsDoubles, std::size_t depth = 0) {
  using T = nlohmann::ordered_json::value_t;
  // Values read from outside never nest this deep (their decoding refuses it); one built in
  // the program that does is cut short rather than overrun the stack.
  if (depth > json::kMaxDepth && (v.is_array() || v.is_object())) {
    out.append("...");
    return;
  }
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      out.append("<nil>");
      break;
    case T::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      break;
    case T::number_integer:
      if (numbersAsDoubles)
        out.append(formatDouble(static_cast<double>(v.get<std::int64_t>())));
      else
        out.append(std::to_string(v.get<std::int64_t>()));
      break;
    case T::number_unsigned:
      if (numbersAsDoubles)
        out.append(formatDouble(static_cast<double>(v.get<std::uint64_t>())));
      else
        out.append(std::to_string(v.get<std::uint64_t>()));
      break;
    case T::number_float:
      out.append(formatDouble(v.get<double>()));
      break;
    case T::string:
      out.append(v.get_ref<const std::string&>());
      break;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(' ');
        first = false;
        appendText(out, e, numbersAsDoubles, depth + 1);
      }
      out.push_back(']');
      break;
    }
    case T::object: {
      std::vector<const std::string*> keys;
      for (const auto& [k, e] : v.items()) keys.push_back(&k);
      std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
      out.append("map[");
      bool first = true;
      for (const auto* k : keys) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(*k);
        out.push_back(':');
        appendText(out, v.at(*k), numbersAsDoubles, depth + 1);
      }
      out.push_back(']');
      break;
    }
  }
}

}  // namespace

std::string textForm(const nlohmann::ordered_json& value, bool numbersAsDoubles) {
  std::string out;
  appendText(out, value, numbersAsDoubles);
  return out;
}

std::string formatDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  json::Decimal d = json::shortestDecimal(value);
  if (d.digits.empty()) return d.negative ? "-0" : "0";
  int exp = d.point - 1;
  if (exp < -4 || exp >= 6) return json::exponentForm(d);
  return json::fixedForm(d);
}

bool needsQuoting(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7e || c == ' ' || c == '\\' || c == '"') return true;
  }
  return false;
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = multiByteLength(s.substr(i));
      if (n > 0) {
        out.append(s.substr(i, n));
        i += n;
      } else {
        out.append("\\x");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\v': out.append("\\v"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append("\\x");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace velka::fmtx
