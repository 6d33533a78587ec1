#include "cli/flags.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/text.h"

namespace velka::cli {

namespace {

// ---- built-in values ----

class BoolValue : public Value {
 public:
  explicit BoolValue(bool& target) : target_(target) {}
  Status set(std::string_view text) override {
    auto v = parseBool(text);
    if (!v) return fail(v.error());
    target_ = *v;
    return {};
  }
  std::string string() const override { return target_ ? "true" : "false"; }
  std::string type() const override { return "bool"; }

 private:
  bool& target_;
};

class TextValue : public Value {
 public:
  explicit TextValue(std::string& target) : target_(target) {}
  Status set(std::string_view text) override {
    target_ = std::string(text);
    return {};
  }
  std::string string() const override { return target_; }
  std::string type() const override { return "string"; }

 private:
  std::string& target_;
};

// Integer texts take an optional sign and a 0x/0o/0b/0 base prefix, and underscores only
// with a prefix, as the usual command-line integer syntax does.
Result<unsigned long long> parseUnsigned(std::string_view fn, std::string_view text, bool& overflow) {
  overflow = false;
  auto syntax = [&] { return fail(fmt::format("{}: parsing {}: invalid syntax", fn, goQuote(text))); };
  std::string_view s = text;
  if (s.empty()) return syntax();
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x') base = 16, s.remove_prefix(2), prefixed = true;
    else if (p == 'o') base = 8, s.remove_prefix(2), prefixed = true;
    else if (p == 'b') base = 2, s.remove_prefix(2), prefixed = true;
    else base = 8, s.remove_prefix(1), prefixed = true;
  }
  if (s.empty() && base != 8) return syntax();
  unsigned long long v = 0;
  bool lastUnderscore = prefixed;  // an underscore may follow the prefix
  bool any = false;
  for (char c : s) {
    if (c == '_') {
      if (!prefixed || (lastUnderscore && any)) return syntax();
      lastUnderscore = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return syntax();
    if (d >= base) return syntax();
    if (v > (ULLONG_MAX - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) overflow = true;
    else v = v * base + d;
    lastUnderscore = false;
    any = true;
  }
  if (!s.empty() && s.back() == '_') return syntax();
  return v;
}

Result<long long> parseSigned(std::string_view text, long long min, long long max) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  bool overflow = false;
  auto u = parseUnsigned("strconv.ParseInt", s, overflow);
  if (!u) return fail(fmt::format("strconv.ParseInt: parsing {}: invalid syntax", goQuote(text)));
  auto range = [&] { return fail(fmt::format("strconv.ParseInt: parsing {}: value out of range", goQuote(text))); };
  if (overflow) return range();
  if (neg) {
    if (*u > static_cast<unsigned long long>(max) + 1ULL) return range();
    __int128 value = -static_cast<__int128>(*u);
    if (value < min) return range();
    return static_cast<long long>(value);
  }
  if (*u > static_cast<unsigned long long>(max)) return range();
  return static_cast<long long>(*u);
}

class IntValue : public Value {
 public:
  explicit IntValue(int& target) : target_(target) {}
  Status set(std::string_view text) override {
    auto v = parseSigned(text, INT_MIN, INT_MAX);
    if (!v) return fail(v.error());
    target_ = static_cast<int>(*v);
    return {};
  }
  std::string string() const override { return std::to_string(target_); }
  std::string type() const override { return "int"; }

 private:
  int& target_;
};

class Uint64Value : public Value {
 public:
  explicit Uint64Value(std::uint64_t& target) : target_(target) {}
  Status set(std::string_view text) override {
    bool overflow = false;
    auto v = parseUnsigned("strconv.ParseUint", text, overflow);
    if (!v) return fail(v.error());
    if (overflow) return fail(fmt::format("strconv.ParseUint: parsing {}: value out of range", goQuote(text)));
    target_ = *v;
    return {};
  }
  std::string string() const override { return std::to_string(target_); }
  std::string type() const override { return "uint64"; }

 private:
  std::uint64_t& target_;
};

class DurationValue : public Value {
 public:
  explicit DurationValue(std::chrono::nanoseconds& target) : target_(target) {}
  Status set(std::string_view text) override {
    auto v = parseDuration(text);
    if (!v) return fail(v.error());
    target_ = *v;
    return {};
  }
  std::string string() const override { return formatDuration(target_); }
  std::string type() const override { return "duration"; }

 private:
  std::chrono::nanoseconds& target_;
};

// One comma-separated record: fields may be double-quoted ("a,b" stays one field, "" is a quote).
Result<std::vector<std::string>> readCsvRecord(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string field;
  std::size_t i = 0;
  while (true) {
    field.clear();
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field.push_back(text[i++]);
      }
      if (!closed || (i < text.size() && text[i] != ',')) {
        return fail(std::string("parse error on line 1: bare \" in non-quoted-field"));
      }
    } else {
      while (i < text.size() && text[i] != ',') {
        if (text[i] == '"') return fail(std::string("parse error on line 1: bare \" in non-quoted-field"));
        field.push_back(text[i++]);
      }
    }
    out.push_back(field);
    if (i >= text.size()) break;
    ++i;  // the comma
    if (i == text.size()) {
      out.emplace_back();
      break;
    }
  }
  return out;
}

std::string writeCsvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    bool quote = f.find_first_of(",\"\r\n") != std::string::npos || (!f.empty() && (f[0] == ' ' || f[0] == '\t'));
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

class TextListValue : public Value {
 public:
  explicit TextListValue(std::vector<std::string>& target) : target_(target) {}
  Status set(std::string_view text) override {
    auto v = readCsvRecord(text);
    if (!v) return fail(v.error());
    if (!changed_) {
      target_ = std::move(*v);
      changed_ = true;
    } else {
      target_.insert(target_.end(), v->begin(), v->end());
    }
    return {};
  }
  std::string string() const override { return "[" + writeCsvRecord(target_) + "]"; }
  std::string type() const override { return "stringSlice"; }

 private:
  std::vector<std::string>& target_;
  bool changed_ = false;
};

bool defaultIsZero(const Flag& f) {
  std::string type = f.value->type();
  if (type == "bool") return f.defValue == "false";
  if (type == "duration") return f.defValue == "0" || f.defValue == "0s";
  if (type == "int" || type == "uint64" || type == "int64" || type == "uint") return f.defValue == "0";
  if (type == "string") return f.defValue.empty();
  if (type == "stringSlice") return f.defValue == "[]";
  return f.defValue == "false" || f.defValue == "<nil>" || f.defValue.empty() || f.defValue == "0";
}

// The argument name shown after the flag in help, and the help text: a name in backquotes
// inside the help text is taken as the argument name.
std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  std::string usage = f.usage;
  auto a = usage.find('`');
  if (a != std::string::npos) {
    auto b = usage.find('`', a + 1);
    if (b != std::string::npos) {
      std::string name = usage.substr(a + 1, b - a - 1);
      usage = usage.substr(0, a) + name + usage.substr(b + 1);
      return {name, usage};
    }
  }
  std::string name = f.value->type();
  if (name == "bool") name.clear();
  else if (name == "float64") name = "float";
  else if (name == "int64") name = "int";
  else if (name == "uint64") name = "uint";
  else if (name == "stringSlice") name = "strings";
  return {name, usage};
}

// Absolute, lexically clean form of a path (no trailing slash except for "/").
Result<std::string> absolute(std::string_view text) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(std::string(text)), ec);
  if (ec) return fail(fmt::format("{}: {}", text, ec.message()));
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Result<std::string> checkPath(std::string_view text, bool wantDir) {
  auto abs = absolute(text);
  if (!abs) return abs;
  std::error_code ec;
  auto st = std::filesystem::status(*abs, ec);
  if (ec || !std::filesystem::exists(st)) return fail(fmt::format("cannot find or access path {}", *abs));
  bool isDir = std::filesystem::is_directory(st);
  if (wantDir && !isDir) return fail(std::string("must be a directory"));
  if (!wantDir && isDir) return fail(std::string("must be a file"));
  return abs;
}

}  // namespace

// ---- parsing helpers ----

Result<bool> parseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False") return false;
  std::string lower;
  for (char c : t) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "true") return true;
  if (lower == "false") return false;
  return fail(fmt::format("strconv.ParseBool: parsing {}: invalid syntax", goQuote(t)));
}

Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  auto invalid = [&] { return fail(fmt::format("time: invalid duration {}", goQuote(text))); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  long double total = 0;  // nanoseconds
  while (!s.empty()) {
    if (!(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return invalid();
    std::size_t i = 0;
    long double whole = 0;
    bool pre = false, post = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      whole = whole * 10 + (s[i] - '0');
      ++i;
      pre = true;
    }
    long double frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        frac = frac * 10 + (s[i] - '0');
        scale *= 10;
        ++i;
        post = true;
      }
    }
    if (!pre && !post) return invalid();
    std::size_t u = i;
    while (u < s.size() && s[u] != '.' && !std::isdigit(static_cast<unsigned char>(s[u]))) ++u;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) return fail(fmt::format("time: missing unit in duration {}", goQuote(text)));
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3;
    else if (unit == "ms") mult = 1e6;
    else if (unit == "s") mult = 1e9;
    else if (unit == "m") mult = 60e9;
    else if (unit == "h") mult = 3600e9;
    else return fail(fmt::format("time: unknown unit {} in duration {}", goQuote(unit), goQuote(text)));
    total += (whole + frac / scale) * mult;
    if (total > static_cast<long double>(INT64_MAX)) return invalid();
    s.remove_prefix(u);
  }
  auto ns = static_cast<std::int64_t>(total + 0.5L);
  return std::chrono::nanoseconds(neg ? -ns : ns);
}

std::string formatDuration(std::chrono::nanoseconds d) {
  // Largest unit first: "72h3m0.5s"; below one second the largest fitting small unit.
  std::int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  auto frac = [](unsigned long long value, int prec, std::string& digits) {
    // Writes value's last `prec` digits as a fraction (trailing zeros dropped); returns the rest.
    std::string f;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(value % 10);
      print = print || digit != 0;
      if (print) f.insert(f.begin(), static_cast<char>('0' + digit));
      value /= 10;
    }
    if (print) f.insert(f.begin(), '.');
    digits = f;
    return value;
  };
  std::string out;
  if (u < 1000000000ULL) {
    std::string unit;
    int prec;
    if (u < 1000ULL) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string f;
    unsigned long long rest = frac(u, prec, f);
    return (neg ? "-" : "") + std::to_string(rest) + f + unit;
  }
  std::string f;
  unsigned long long secs = frac(u, 9, f);
  out = std::to_string(secs % 60) + f + "s";
  unsigned long long mins = secs / 60;
  if (mins > 0) {
    out = std::to_string(mins % 60) + "m" + out;
    unsigned long long hours = mins / 60;
    if (hours > 0) out = std::to_string(hours) + "h" + out;
  }
  return (neg ? "-" : "") + out;
}

// ---- FlagSet ----

Flag& FlagSet::add(std::shared_ptr<Value> value, std::string name, std::string_view shorthand, std::string usage) {
  auto f = std::make_shared<Flag>();
  f->name = std::move(name);
  f->shorthand = std::string(shorthand);
  f->usage = std::move(usage);
  f->defValue = value->string();
  if (value->type() == "bool") f->noOptDefVal = "true";
  f->value = std::move(value);
  flags_.push_back(f);
  return *f;
}

Flag& FlagSet::boolVar(bool& target, std::string name, std::string_view shorthand, bool def, std::string usage) {
  target = def;
  return add(std::make_shared<BoolValue>(target), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::textVar(std::string& target, std::string name, std::string_view shorthand, std::string def,
                       std::string usage) {
  target = std::move(def);
  return add(std::make_shared<TextValue>(target), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::intVar(int& target, std::string name, std::string_view shorthand, int def, std::string usage) {
  target = def;
  return add(std::make_shared<IntValue>(target), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::uint64Var(std::uint64_t& target, std::string name, std::string_view shorthand, std::uint64_t def,
                         std::string usage) {
  target = def;
  return add(std::make_shared<Uint64Value>(target), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::durationVar(std::chrono::nanoseconds& target, std::string name, std::string_view shorthand,
                           std::chrono::nanoseconds def, std::string usage) {
  target = def;
  return add(std::make_shared<DurationValue>(target), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::textListVar(std::vector<std::string>& target, std::string name, std::string_view shorthand,
                           std::vector<std::string> def, std::string usage) {
  target = std::move(def);
  return add(std::make_shared<TextListValue>(target), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::var(std::shared_ptr<Value> value, std::string name, std::string_view shorthand, std::string usage) {
  return add(std::move(value), std::move(name), shorthand, std::move(usage));
}

void FlagSet::addFlag(std::shared_ptr<Flag> flag) {
  if (lookup(flag->name) != nullptr) return;
  flags_.push_back(std::move(flag));
}

Flag* FlagSet::lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::lookupShorthand(char c) const {
  for (const auto& f : flags_) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
  }
  return nullptr;
}

bool FlagSet::changed(std::string_view name) const {
  Flag* f = lookup(name);
  return f != nullptr && f->changed;
}

Status FlagSet::set(std::string_view name, std::string_view text) {
  Flag* f = lookup(name);
  if (f == nullptr) return fail(fmt::format("no such flag -{}", name));
  if (auto st = f->value->set(text); !st) return st;
  f->changed = true;
  return {};
}

Status FlagSet::markHidden(std::string_view name) {
  Flag* f = lookup(name);
  if (f == nullptr) return fail(fmt::format("flag {} does not exist", goQuote(name)));
  f->hidden = true;
  return {};
}

Status FlagSet::markRequired(std::string_view name) {
  Flag* f = lookup(name);
  if (f == nullptr) return fail(fmt::format("no such flag -{}", name));
  f->annotations[std::string(kRequiredAnnotation)] = {"true"};
  return {};
}

Status FlagSet::markFilename(std::string_view name, std::vector<std::string> extensions) {
  Flag* f = lookup(name);
  if (f == nullptr) return fail(fmt::format("no such flag -{}", name));
  f->annotations[std::string(kFilenameAnnotation)] = std::move(extensions);
  return {};
}

Status FlagSet::markDirname(std::string_view name) {
  Flag* f = lookup(name);
  if (f == nullptr) return fail(fmt::format("no such flag -{}", name));
  f->annotations[std::string(kDirnameAnnotation)] = {};
  return {};
}

std::vector<std::shared_ptr<Flag>> FlagSet::sorted() const {
  auto out = flags_;
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  return out;
}

bool FlagSet::hasAvailable() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

std::string FlagSet::usages() const {
  std::vector<std::pair<std::string, std::string>> lines;  // before and after the alignment point
  std::size_t maxlen = 0;
  for (const auto& f : sorted()) {
    if (f->hidden) continue;
    std::string line = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    auto [varname, usage] = unquoteUsage(*f);
    if (!varname.empty()) line += " " + varname;
    if (!f->noOptDefVal.empty()) {
      std::string type = f->value->type();
      if (type == "string") line += "[=\"" + f->noOptDefVal + "\"]";
      else if (type == "bool") {
        if (f->noOptDefVal != "true") line += "[=" + f->noOptDefVal + "]";
      } else line += "[=" + f->noOptDefVal + "]";
    }
    maxlen = std::max(maxlen, line.size() + 1);  // the alignment mark counts as one column
    if (!defaultIsZero(*f)) {
      if (f->value->type() == "string") usage += " (default " + goQuote(f->defValue) + ")";
      else usage += " (default " + f->defValue + ")";
    }
    lines.emplace_back(std::move(line), std::move(usage));
  }
  std::string out;
  for (auto& [head, usage] : lines) {
    out += head;
    out += ' ';
    out += std::string(maxlen - head.size(), ' ');
    out += ' ';
    // Line feeds in a help text are indented to the help column.
    std::string indent(maxlen + 2, ' ');
    for (char c : usage) {
      out += c;
      if (c == '\n') out += indent;
    }
    out += '\n';
  }
  return out;
}

// ---- path values ----

Status Dir::set(std::string_view text) {
  auto p = checkPath(text, true);
  if (!p) return fail(p.error());
  path_ = *p;
  return {};
}

Status Dir::validate() { return set(std::string(path_)); }

Status File::set(std::string_view text) {
  auto p = checkPath(text, false);
  if (!p) return fail(p.error());
  path_ = *p;
  return {};
}

Status FileSlice::set(std::string_view text) {
  File f;
  if (auto st = f.set(text); !st) return st;
  if (!changed_) {
    list_ = {f.string()};
    changed_ = true;
  } else {
    list_.push_back(f.string());
  }
  return {};
}

std::string FileSlice::string() const {
  std::string out = "[";
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (i) out += ", ";
    out += list_[i];
  }
  return out + "]";
}

Status FileSlice::append(std::string_view path) {
  File f;
  if (auto st = f.set(path); !st) return st;
  list_.push_back(f.string());
  return {};
}

Status FileSlice::replace(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    File f;
    if (auto st = f.set(p); !st) return st;
    out.push_back(f.string());
  }
  list_ = std::move(out);
  return {};
}

Status FileSlice::validate() {
  std::vector<std::string> copy = list_;
  return replace(copy);
}

Status EnumValue::set(std::string_view text) {
  if (std::find(allowed_.begin(), allowed_.end(), text) == allowed_.end()) {
    std::string list;
    for (std::size_t i = 0; i < allowed_.size(); ++i) {
      if (i) list += ", ";
      list += goQuote(allowed_[i]);
    }
    return fail(fmt::format("must be one of {}", list));
  }
  target_ = std::string(text);
  return {};
}

}  // namespace velka::cli
