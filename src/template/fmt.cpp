// A port of the parts of Go's fmt that templates reach through print, println, printf and the
// printing of values, on template Values: the same verbs, flags and error forms, so a format
// written for Go prints the same here.

#include "template/fmt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/format.h"
#include "template/template.h"
#include "template/text.h"

namespace velka::tmpl::detail {

namespace {

constexpr char kLower[] = "0123456789abcdefx";
constexpr char kUpper[] = "0123456789ABCDEFX";
constexpr int kMaxWidth = 1000000;  // Go's bound on widths and precisions

bool canBackquote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.value == 0xFFFD && r.width == 1) return false;
    if (r.value == '`' || r.value == 0xFEFF) return false;
    if (r.value < ' ' && r.value != '\t') return false;
    if (r.value == 0x7F) return false;
    i += r.width;
  }
  return true;
}

class Printer {
 public:
  std::string buf;

  void printf(std::string_view format, const std::vector<Value>& a) {
    std::size_t end = format.size();
    std::size_t argNum = 0;
    bool afterIndex = false;
    reordered_ = false;
    for (std::size_t i = 0; i < end;) {
      goodArgNum_ = true;
      std::size_t lasti = i;
      while (i < end && format[i] != '%') ++i;
      if (i > lasti) buf.append(format.substr(lasti, i - lasti));
      if (i >= end) break;
      ++i;
      clearFlags();
      bool simple = false;
      for (; i < end; ++i) {
        char c = format[i];
        if (c == '#') {
          sharp_ = true;
        } else if (c == '0') {
          zero_ = !minus_;
        } else if (c == '+') {
          plus_ = true;
        } else if (c == '-') {
          minus_ = true;
          zero_ = false;
        } else if (c == ' ') {
          space_ = true;
        } else {
          if (c >= 'a' && c <= 'z' && argNum < a.size()) {
            if (c == 'v') setV();
            printArg(a[argNum], static_cast<char32_t>(c));
            ++argNum;
            ++i;
            simple = true;
          }
          break;
        }
      }
      if (simple) continue;

      argNumber(argNum, format, i, a.size(), afterIndex);
      if (i < end && format[i] == '*') {
        ++i;
        widPresent_ = intFromArg(a, argNum, wid_);
        if (!widPresent_) buf += "%!(BADWIDTH)";
        if (wid_ < 0) {
          wid_ = -wid_;
          minus_ = true;
          zero_ = false;
        }
        afterIndex = false;
      } else {
        widPresent_ = parseNum(format, i, end, wid_);
        if (afterIndex && widPresent_) goodArgNum_ = false;
      }
      if (i + 1 < end && format[i] == '.') {
        ++i;
        if (afterIndex) goodArgNum_ = false;
        argNumber(argNum, format, i, a.size(), afterIndex);
        if (i < end && format[i] == '*') {
          ++i;
          precPresent_ = intFromArg(a, argNum, prec_);
          if (prec_ < 0) {
            prec_ = 0;
            precPresent_ = false;
          }
          if (!precPresent_) buf += "%!(BADPREC)";
          afterIndex = false;
        } else {
          precPresent_ = parseNum(format, i, end, prec_);
          if (!precPresent_) {
            prec_ = 0;
            precPresent_ = true;
          }
        }
      }
      if (!afterIndex) argNumber(argNum, format, i, a.size(), afterIndex);
      if (i >= end) {
        buf += "%!(NOVERB)";
        break;
      }
      Rune verb = decodeRune(format, i);
      i += verb.width;
      if (verb.value == '%') {
        buf += '%';
      } else if (!goodArgNum_) {
        badArgNum(verb.value);
      } else if (argNum >= a.size()) {
        buf += "%!";
        appendRune(buf, verb.value);
        buf += "(MISSING)";
      } else {
        if (verb.value == 'v') setV();
        printArg(a[argNum], verb.value);
        ++argNum;
      }
    }
    if (!reordered_ && argNum < a.size()) {
      clearFlags();
      buf += "%!(EXTRA ";
      for (std::size_t k = argNum; k < a.size(); ++k) {
        if (k > argNum) buf += ", ";
        if (a[k].isNil()) {
          buf += "<nil>";
        } else {
          buf += a[k].typeName();
          buf += '=';
          printArg(a[k], 'v');
        }
      }
      buf += ')';
    }
  }

  void print(const std::vector<Value>& a) {
    bool prevString = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      bool isString = a[i].kind() == Value::Kind::String;
      if (i > 0 && !isString && !prevString) buf += ' ';
      printArg(a[i], 'v');
      prevString = isString;
    }
  }

  void println(const std::vector<Value>& a) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i > 0) buf += ' ';
      printArg(a[i], 'v');
    }
    buf += '\n';
  }

  void printArg(const Value& arg, char32_t verb) { printArg(arg, verb, 0); }

  void setPlusV() { plusV_ = true; }

 private:
  void clearFlags() {
    sharp_ = zero_ = plus_ = minus_ = space_ = plusV_ = sharpV_ = false;
    widPresent_ = precPresent_ = false;
    wid_ = prec_ = 0;
  }
  void setV() {
    sharpV_ = sharp_;
    sharp_ = false;
    plusV_ = plus_;
    plus_ = false;
  }

  static bool parseNum(std::string_view s, std::size_t& i, std::size_t end, int& num) {
    num = 0;
    bool isNum = false;
    if (i >= end) return false;
    for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (num > kMaxWidth) {
        num = 0;
        i = end;
        return false;
      }
      num = num * 10 + (s[i] - '0');
      isNum = true;
    }
    return isNum;
  }

  void argNumber(std::size_t& argNum, std::string_view format, std::size_t& i, std::size_t numArgs, bool& found) {
    found = false;
    if (i >= format.size() || format[i] != '[') return;
    reordered_ = true;
    std::string_view rest = format.substr(i);
    std::size_t width = 1;
    bool ok = false;
    int index = 0;
    if (rest.size() >= 3) {
      for (std::size_t k = 1; k < rest.size(); ++k) {
        if (rest[k] != ']') continue;
        std::size_t j = 1;
        int n = 0;
        bool isNum = parseNum(rest, j, k, n);
        width = k + 1;
        if (isNum && j == k) {
          ok = true;
          index = n - 1;
        }
        break;
      }
    }
    if (ok && index >= 0 && static_cast<std::size_t>(index) < numArgs) {
      argNum = static_cast<std::size_t>(index);
      i += width;
      found = true;
      return;
    }
    goodArgNum_ = false;
    i += width;
    found = ok;
  }

  static bool intFromArg(const std::vector<Value>& a, std::size_t& argNum, int& num) {
    num = 0;
    if (argNum >= a.size()) return false;
    const Value& v = a[argNum++];
    if (v.kind() != Value::Kind::Int) return false;
    if (v.asInt() > kMaxWidth || v.asInt() < -kMaxWidth) return false;
    num = static_cast<int>(v.asInt());
    return true;
  }

  void badArgNum(char32_t verb) {
    buf += "%!";
    appendRune(buf, verb);
    buf += "(BADINDEX)";
  }

  void writePadding(int n) {
    if (n <= 0) return;
    buf.append(static_cast<std::size_t>(n), zero_ ? '0' : ' ');
  }
  void pad(std::string_view s) {
    if (!widPresent_ || wid_ == 0) {
      buf += s;
      return;
    }
    int width = wid_ - static_cast<int>(runeCount(s));
    if (!minus_) {
      writePadding(width);
      buf += s;
    } else {
      buf += s;
      writePadding(width);
    }
  }
  /// Pads without zeros (numbers have placed their zeros already).
  void padNoZero(std::string_view s) {
    bool old = zero_;
    zero_ = false;
    pad(s);
    zero_ = old;
  }

  void badVerb(const Value& arg, char32_t verb) {
    erroring_ = true;
    buf += "%!";
    appendRune(buf, verb);
    buf += '(';
    if (arg.isNil()) {
      buf += "<nil>";
    } else {
      buf += arg.typeName();
      buf += '=';
      printArg(arg, 'v');
    }
    buf += ')';
    erroring_ = false;
  }

  void printArg(const Value& arg, char32_t verb, int depth) {
    using K = Value::Kind;
    if (arg.isNil()) {
      if (verb == 'T' || verb == 'v')
        pad("<nil>");
      else if (depth > 0 && arg.kind() == K::Nil)
        buf += "<nil>";
      else
        badVerb(arg, verb);
      return;
    }
    if (verb == 'T') {
      pad(arg.typeName());
      return;
    }
    switch (arg.kind()) {
      case K::Bool:
        if (verb == 't' || verb == 'v')
          pad(arg.asBool() ? "true" : "false");
        else
          badVerb(arg, verb);
        return;
      case K::Int:
        fmtInteger(arg, verb);
        return;
      case K::Double:
        fmtFloat(arg, verb);
        return;
      case K::String:
        fmtString(arg, arg.asString(), verb);
        return;
      case K::Error:
        if (isStringVerb(verb)) {
          fmtString(arg, arg.asString(), verb);
          return;
        }
        badVerb(arg, verb);
        return;
      case K::Record:
        if (!erroring_ && arg.recordText() && !sharpV_ && isStringVerb(verb)) {
          fmtString(arg, *arg.recordText(), verb);
          return;
        }
        buf += '{';
        for (std::size_t i = 0; i < arg.fields().size(); ++i) {
          if (i) buf += ' ';
          if (plusV_) buf += arg.fields()[i].first + ":";
          printArg(arg.fields()[i].second, verb, depth + 1);
        }
        buf += '}';
        return;
      case K::List:
        buf += '[';
        for (std::size_t i = 0; i < arg.asList().size(); ++i) {
          if (i) buf += ' ';
          printArg(arg.asList()[i], verb, depth + 1);
        }
        buf += ']';
        return;
      case K::Map: {
        buf += "map[";
        bool first = true;
        for (const auto& [key, value] : arg.asMap()) {
          if (!first) buf += ' ';
          first = false;
          printArg(Value(key), verb, depth + 1);
          buf += ':';
          printArg(value, verb, depth + 1);
        }
        buf += ']';
        return;
      }
      default:
        badVerb(arg, verb);
        return;
    }
  }

  static bool isStringVerb(char32_t verb) { return verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q'; }

  void fmtString(const Value& arg, const std::string& s, char32_t verb) {
    switch (verb) {
      case 'v':
        if (sharpV_)
          fmtQ(s);
        else
          fmtS(s);
        return;
      case 's':
        fmtS(s);
        return;
      case 'x':
        fmtSx(s, kLower);
        return;
      case 'X':
        fmtSx(s, kUpper);
        return;
      case 'q':
        fmtQ(s);
        return;
      default:
        badVerb(arg, verb);
    }
  }

  std::string_view truncate(std::string_view s) const {
    if (!precPresent_) return s;
    int n = prec_;
    for (std::size_t i = 0; i < s.size(); i += decodeRune(s, i).width)
      if (--n < 0) return s.substr(0, i);
    return s;
  }
  void fmtS(std::string_view s) { pad(truncate(s)); }
  void fmtQ(std::string_view s) {
    s = truncate(s);
    if (sharp_ && canBackquote(s)) {
      pad("`" + std::string(s) + "`");
      return;
    }
    pad(quote(s, plus_));
  }
  void fmtSx(std::string_view s, const char* digits) {
    int length = static_cast<int>(s.size());
    if (precPresent_ && prec_ < length) length = prec_;
    int width = 2 * length;
    if (width > 0) {
      if (space_) {
        if (sharp_) width *= 2;
        width += length - 1;
      } else if (sharp_) {
        width += 2;
      }
    } else {
      if (widPresent_) writePadding(wid_);
      return;
    }
    if (widPresent_ && wid_ > width && !minus_) writePadding(wid_ - width);
    if (sharp_) {
      buf += '0';
      buf += digits[16];
    }
    for (int i = 0; i < length; ++i) {
      if (space_ && i > 0) {
        buf += ' ';
        if (sharp_) {
          buf += '0';
          buf += digits[16];
        }
      }
      auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
      buf += digits[c >> 4];
      buf += digits[c & 0xF];
    }
    if (widPresent_ && wid_ > width && minus_) writePadding(wid_ - width);
  }

  void fmtInteger(const Value& arg, char32_t verb) {
    std::int64_t v = arg.asInt();
    switch (verb) {
      case 'v':
      case 'd':
        integer(v, 10, verb, kLower);
        return;
      case 'b':
        integer(v, 2, verb, kLower);
        return;
      case 'o':
      case 'O':
        integer(v, 8, verb, kLower);
        return;
      case 'x':
        integer(v, 16, verb, kLower);
        return;
      case 'X':
        integer(v, 16, verb, kUpper);
        return;
      case 'c': {
        std::string s;
        appendRune(s, v < 0 || v > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(v));
        pad(s);
        return;
      }
      case 'q':
        pad(quoteRune(v < 0 || v > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(v)));
        return;
      case 'U': {
        auto u = static_cast<std::uint64_t>(v);
        std::string hex;
        for (std::uint64_t x = u;; x >>= 4) {
          hex.insert(hex.begin(), kUpper[x & 0xF]);
          if (x < 16) break;
        }
        int prec = precPresent_ && prec_ > 4 ? prec_ : 4;
        if (static_cast<int>(hex.size()) < prec) hex.insert(0, static_cast<std::size_t>(prec) - hex.size(), '0');
        std::string s = "U+" + hex;
        if (sharp_ && u <= 0x10FFFF && isPrint(static_cast<char32_t>(u))) {
          s += " '";
          appendRune(s, static_cast<char32_t>(u));
          s += "'";
        }
        padNoZero(s);
        return;
      }
      default:
        badVerb(arg, verb);
    }
  }

  void integer(std::int64_t value, int base, char32_t verb, const char* digits) {
    bool negative = value < 0;
    std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int prec = 0;
    if (precPresent_) {
      prec = prec_;
      if (prec == 0 && u == 0) {
        bool old = zero_;
        zero_ = false;
        writePadding(wid_);
        zero_ = old;
        return;
      }
    } else if (zero_ && widPresent_) {
      prec = wid_;
      if (negative || plus_ || space_) --prec;
    }
    // Digits from the lowest, reversed once at the end: widths and precisions reach a million,
    // so nothing may be inserted at the front digit by digit.
    std::string out;
    do {
      out.push_back(digits[u % static_cast<unsigned>(base)]);
      u /= static_cast<unsigned>(base);
    } while (u > 0);
    if (static_cast<int>(out.size()) < prec) out.append(static_cast<std::size_t>(prec) - out.size(), '0');
    std::reverse(out.begin(), out.end());
    if (sharp_) {
      if (base == 2) out.insert(0, "0b");
      if (base == 8 && out[0] != '0') out.insert(out.begin(), '0');
      if (base == 16) out.insert(0, std::string{'0', digits[16]});
    }
    if (verb == 'O') out.insert(0, "0o");
    if (negative)
      out.insert(out.begin(), '-');
    else if (plus_)
      out.insert(out.begin(), '+');
    else if (space_)
      out.insert(out.begin(), ' ');
    padNoZero(out);
  }

  void fmtFloat(const Value& arg, char32_t verb) {
    double v = arg.asDouble();
    int prec = -1;
    char conv;
    switch (verb) {
      case 'v':
        conv = 'g';
        break;
      case 'g':
      case 'G':
      case 'x':
      case 'X':
        conv = static_cast<char>(verb);
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
        conv = static_cast<char>(verb);
        prec = 6;
        break;
      default:
        badVerb(arg, verb);
        return;
    }
    if (precPresent_) prec = prec_;
    std::string num;
    if (std::isnan(v)) {
      num = "+NaN";
    } else if (std::isinf(v)) {
      num = v > 0 ? "+Inf" : "-Inf";
    } else if ((conv == 'g' || conv == 'G') && prec < 0) {
      num = fmtx::formatDouble(v);
      if (conv == 'G')
        for (auto& c : num)
          if (c == 'e') c = 'E';
    } else {
      char spec[8] = {'%', '.', '*', conv == 'x' ? 'a' : conv == 'X' ? 'A' : conv == 'F' ? 'f' : conv, 0};
      int n = std::snprintf(nullptr, 0, spec, prec < 0 ? 6 : prec, v);
      num.resize(static_cast<std::size_t>(n) + 1);
      std::snprintf(num.data(), num.size(), spec, prec < 0 ? 6 : prec, v);
      num.resize(static_cast<std::size_t>(n));
      if (prec < 0 && (conv == 'x' || conv == 'X')) {
        num.resize(0);
        char sp[4] = {'%', conv == 'x' ? 'a' : 'A', 0};
        int m = std::snprintf(nullptr, 0, sp, v);
        num.resize(static_cast<std::size_t>(m) + 1);
        std::snprintf(num.data(), num.size(), sp, v);
        num.resize(static_cast<std::size_t>(m));
      }
    }
    if (conv == 'x' || conv == 'X') {
      // Go writes at least two exponent digits ("0x1.cp+01").
      auto p = num.find_first_of("pP");
      if (p != std::string::npos && p + 3 == num.size()) num.insert(p + 2, "0");
    }
    if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
    if (space_ && num[0] == '+' && !plus_) num[0] = ' ';
    if (num[1] == 'I' || num[1] == 'N') {
      if (num[1] == 'N' && !space_ && !plus_) num.erase(0, 1);
      padNoZero(num);
      return;
    }
    if (plus_ || num[0] != '+') {
      if (zero_ && widPresent_ && wid_ > static_cast<int>(num.size())) {
        buf += num[0];
        writePadding(wid_ - static_cast<int>(num.size()));
        buf.append(num, 1);
        return;
      }
      pad(num);
      return;
    }
    pad(std::string_view(num).substr(1));
  }

  bool sharp_ = false, zero_ = false, plus_ = false, minus_ = false, space_ = false;
  bool plusV_ = false, sharpV_ = false;
  bool widPresent_ = false, precPresent_ = false;
  int wid_ = 0, prec_ = 0;
  bool reordered_ = false;
  bool goodArgNum_ = true;
  bool erroring_ = false;
};

}  // namespace

std::string sprint(const std::vector<Value>& args) {
  Printer p;
  p.print(args);
  return std::move(p.buf);
}

std::string sprintln(const std::vector<Value>& args) {
  Printer p;
  p.println(args);
  return std::move(p.buf);
}

std::string sprintf(std::string_view format, const std::vector<Value>& args) {
  Printer p;
  p.printf(format, args);
  return std::move(p.buf);
}

std::string formatValue(const Value& value, bool plus) {
  if (value.kind() == Value::Kind::Missing) return "<no value>";
  Printer p;
  if (plus) p.setPlusV();
  p.printArg(value, 'v');
  return std::move(p.buf);
}

}  // namespace velka::tmpl::detail
