#include "base/format.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"

namespace velka::fmtx {

namespace {

constexpr char kHex[] = "0123456789abcdef";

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
      char32_t cp;
      std::size_t n = utf8::sequenceLength(s.substr(i), cp);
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
