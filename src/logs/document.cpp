// The result document: writing (indented for files, compact for uploads) and reading.

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/fs.h"
#include "logs/process.h"
#include "message/kinds.h"

namespace velka::logs {

namespace {

// Writes JSON with the same rules as velka::json (member order as declared, Go-compatible
// escaping and numbers), streaming the large user sets without building a document tree.
class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  void open(char c) {
    out += c;
    ++depth_;
    first_ = true;
  }
  void close(char c, bool empty) {
    --depth_;
    if (!empty) newline();
    out += c;
    first_ = false;
  }
  void key(std::string_view k) {
    element();
    json::appendQuoted(out, k);
    out += indent_ ? ": " : ":";
  }
  void element() {
    if (!first_) out += ',';
    first_ = false;
    newline();
  }
  void newline() {
    if (!indent_) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  void raw(std::string_view v) { out += v; }
  void integer(std::int64_t v) { out += std::to_string(v); }
  void number(double v) { json::appendDouble(out, v); }
  void text(std::string_view v) { json::appendQuoted(out, v); }

  std::string out;

 private:
  bool indent_;
  int depth_ = 0;
  bool first_ = true;
};

Status writeStats(Writer& w, std::string_view name, const Stats& s) {
  w.key(name);
  w.open('{');
  w.key("total");
  w.integer(s.total);
  w.key("read");
  w.integer(s.read);
  w.key("missed");
  w.integer(s.missed);
  w.close('}', false);
  return {};
}

Error yearRange() { return Error("Time.MarshalJSON: year outside of range [0,9999]"); }

Result<std::string> render(const ProcessResult& r, bool indent) {
  Writer w(indent);
  w.open('{');
  w.key("time_series");
  const auto& buckets = r.timeSeries.stream(TimeSeries::kHourly).buckets();
  w.open('[');
  std::vector<const std::string*> users;
  for (const auto& b : buckets) {
    w.element();
    w.open('{');
    w.key("transaction_count");
    w.integer(b.transactionCount);
    w.key("user_count");
    w.integer(b.userCount);
    w.key("size_mb");
    w.number(b.sizeMB());
    w.key("time");
    auto t = formatRFC3339(b.time);
    if (!t) return fail(yearRange());
    w.text(*t);
    w.key("users");
    users.clear();
    for (const auto& u : b.users) users.push_back(&u);
    std::sort(users.begin(), users.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    w.open('{');
    for (const auto* u : users) {
      w.key(*u);
      w.raw("true");
    }
    w.close('}', users.empty());
    w.close('}', false);
  }
  w.close(']', buckets.empty());
  writeStats(w, "lines", r.lines);
  writeStats(w, "files", r.files);
  w.key("created_at");
  auto c = formatRFC3339(r.createdAt);
  if (!c) return fail(yearRange());
  w.text(*c);
  w.close('}', false);
  return std::move(w.out);
}

std::string kindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

Error typeError(const nlohmann::json& v, std::string_view field, std::string_view type) {
  std::string text = "json: cannot unmarshal " + kindName(v) + " into ";
  text += field.empty() ? "value" : "field " + std::string(field);
  text += " of type " + std::string(type);
  Error e(std::string(message::kinds::kUnmarshalType), text);
  e.set(std::string(message::fields::kField), std::string(field));
  e.set(std::string(message::fields::kValue), kindName(v));
  e.set(std::string(message::fields::kType), std::string(type));
  return e;
}

Result<std::int64_t> readInt(const nlohmann::json& v, std::string_view field) {
  if (v.is_null()) return 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return fail(typeError(v, field, "int"));
}

Result<Stats> readStats(const nlohmann::json& v, std::string_view field) {
  Stats s;
  if (v.is_null()) return s;
  if (!v.is_object()) return fail(typeError(v, field, "Stats"));
  for (auto& [name, target] : {std::pair<const char*, std::int64_t*>{"total", &s.total},
                               {"read", &s.read},
                               {"missed", &s.missed}}) {
    if (auto it = v.find(name); it != v.end()) {
      auto n = readInt(*it, std::string(field) + "." + name);
      if (!n) return fail(n.error());
      *target = *n;
    }
  }
  return s;
}

Result<Time> readTime(const nlohmann::json& v, std::string_view field) {
  if (v.is_null()) return fromCivil(1, 1, 1, 0, 0, 0, 0);
  if (!v.is_string()) return fail(typeError(v, field, "Time"));
  const auto& s = v.get_ref<const std::string&>();
  auto t = parseRFC3339(s);
  if (!t) return fail(Error("parsing time \"" + s + "\" as RFC 3339: cannot parse"));
  return *t;
}

}  // namespace

Result<std::string> toCompactJSON(const ProcessResult& result) { return render(result, false); }

Status exportToJSON(const ProcessResult& result, const std::string& path) {
  auto text = render(result, true);
  if (!text) return fail(text.error());
  return fs::writeFileAtomic(path, *text, 0600);
}

Result<ProcessResult> decodeJSON(std::string_view text) {
  if (auto deep = json::checkDepth(text); !deep) return fail(Error::wrap(deep.error(), "invalid JSON"));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ...": keep the readable part.
    if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
    return fail(Error("invalid JSON: " + what));
  }
  if (doc.is_null()) return fail(Error("invalid JSON: the document is null, not a log analysis result"));
  if (!doc.is_object()) return fail(typeError(doc, "", "ProcessResult"));
  ProcessResult r;
  if (auto it = doc.find("time_series"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return fail(typeError(*it, "time_series", "[]AggregateLogLine"));
    for (const auto& e : *it) {
      if (e.is_null()) continue;
      if (!e.is_object()) return fail(typeError(e, "time_series", "AggregateLogLine"));
      AggregateLogLine a;
      if (auto f = e.find("transaction_count"); f != e.end()) {
        auto n = readInt(*f, "time_series.transaction_count");
        if (!n) return fail(n.error());
        a.transactionCount = *n;
      }
      if (auto f = e.find("size_mb"); f != e.end() && !f->is_null()) {
        if (!f->is_number()) return fail(typeError(*f, "time_series.size_mb", "float64"));
        a.bytes = std::llround(f->get<double>() * 1e6);
      }
      auto t = readTime(e.contains("time") ? e["time"] : nlohmann::json(), "time_series.time");
      if (!t) return fail(t.error());
      a.time = *t;
      if (auto f = e.find("users"); f != e.end() && !f->is_null()) {
        if (!f->is_object()) return fail(typeError(*f, "time_series.users", "map[string]bool"));
        for (const auto& [user, flag] : f->items()) {
          if (!flag.is_boolean() && !flag.is_null()) return fail(typeError(flag, "time_series.users", "bool"));
          a.users.insert(user);
        }
      }
      a.userCount = static_cast<std::int64_t>(a.users.size());
      r.timeSeries.add(a, a.time);
    }
  }
  if (auto it = doc.find("lines"); it != doc.end()) {
    auto s = readStats(*it, "lines");
    if (!s) return fail(s.error());
    r.lines = *s;
  }
  if (auto it = doc.find("files"); it != doc.end()) {
    auto s = readStats(*it, "files");
    if (!s) return fail(s.error());
    r.files = *s;
  }
  auto c = readTime(doc.contains("created_at") ? doc["created_at"] : nlohmann::json(), "created_at");
  if (!c) return fail(c.error());
  r.createdAt = *c;
  return r;
}

Result<ProcessResult> importFromJSON(const std::string& path) {
  auto text = fs::readFile(path);
  if (!text) return fail(text.error());
  return decodeJSON(*text);
}

}  // namespace velka::logs
