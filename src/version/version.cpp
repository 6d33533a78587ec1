#include "version/version.h"

#include <fmt/core.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "velka/build_settings.h"

namespace velka::version {

namespace {

bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }

// Dot-separated identifiers of letters, digits and hyphens, none empty.
bool validIdentifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!isIdentChar(c) || c == '.') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Pre-release precedence: identifiers in order; numeric ones compare as numbers and are lower
// than alphanumeric ones; a shorter list of equal prefix is lower.
int comparePre(std::string_view a, std::string_view b) {
  while (true) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    auto da = a.find('.'), db = b.find('.');
    std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
    // Keep "1." vs "1" distinct: an identifier list that ran out is lower.
    bool na = numeric(pa), nb = numeric(pb);
    int c;
    if (na && nb) {
      std::string_view ta = pa, tb = pb;
      while (ta.size() > 1 && ta[0] == '0') ta.remove_prefix(1);
      while (tb.size() > 1 && tb[0] == '0') tb.remove_prefix(1);
      c = ta.size() != tb.size() ? (ta.size() < tb.size() ? -1 : 1) : ta.compare(tb);
    } else if (na) {
      c = -1;
    } else if (nb) {
      c = 1;
    } else {
      c = pa.compare(pb);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    if (da == std::string_view::npos || db == std::string_view::npos) {
      if (da == db) return 0;
      return da == std::string_view::npos ? -1 : 1;
    }
  }
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  auto malformed = [&] { return fail(fmt::format("malformed version: {}", text)); };
  std::string_view s = text;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  Version v;
  auto plus = s.find('+');
  if (plus != std::string_view::npos) {
    v.meta_ = std::string(s.substr(plus + 1));
    if (!validIdentifiers(v.meta_)) return malformed();
    s = s.substr(0, plus);
  }
  auto dash = s.find('-');
  if (dash != std::string_view::npos) {
    v.pre_ = std::string(s.substr(dash + 1));
    if (!validIdentifiers(v.pre_)) return malformed();
    s = s.substr(0, dash);
  }
  if (s.empty()) return malformed();
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    std::string_view seg = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!numeric(seg) || seg.size() > 19) return malformed();
    v.segments_.push_back(std::stoull(std::string(seg)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  while (v.segments_.size() < 3) v.segments_.push_back(0);
  return v;
}

int Version::compare(const Version& other) const {
  std::size_t n = std::max(segments_.size(), other.segments_.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t a = i < segments_.size() ? segments_[i] : 0;
    std::uint64_t b = i < other.segments_.size() ? other.segments_[i] : 0;
    if (a != b) return a < b ? -1 : 1;
  }
  if (pre_.empty() && other.pre_.empty()) return 0;
  if (pre_.empty()) return 1;
  if (other.pre_.empty()) return -1;
  return comparePre(pre_, other.pre_);
}

std::string Version::string() const {
  std::string out;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(segments_[i]);
  }
  if (!pre_.empty()) out += "-" + pre_;
  if (!meta_.empty()) out += "+" + meta_;
  return out;
}

bool equal(const std::optional<Version>& a, const std::optional<Version>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  return a->equal(*b);
}

void to_json(nlohmann::json& j, const Version& v) { j = v.string(); }

void from_json(const nlohmann::json& j, Version& v) {
  if (!j.is_string()) throw nlohmann::json::other_error::create(501, "version must be a JSON string", &j);
  auto parsed = Version::parse(j.get<std::string>());
  if (!parsed) throw nlohmann::json::other_error::create(501, parsed.error().text(), &j);
  v = *parsed;
}

std::string marshalJSON(const Version& v) { return nlohmann::json(v.string()).dump(); }

Result<Version> unmarshalJSON(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded()) return fail(std::string("version: invalid JSON"));
  if (!j.is_string()) return fail(fmt::format("version: JSON {} is not a string", j.type_name()));
  return Version::parse(j.get<std::string>());
}

std::string_view text() { return build::kVersion; }

bool isDevelopmentText(std::string_view t) { return t.ends_with("-dev") || t.ends_with("-dirty"); }

bool isDevelopmentBuild() {
  static const bool dev = isDevelopmentText(build::kVersion);
  return dev;
}

}  // namespace velka::version
