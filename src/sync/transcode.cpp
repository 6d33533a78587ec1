#include "sync/transcode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "reader/json_scan.h"

namespace velka::sync {

using reader::scan::Number;
using reader::scan::skipSpace;

namespace {

// How a member is read and written; each matches one member type of the typed records.
enum class Kind : unsigned char {
  Text,        // std::optional<std::string>
  Float,       // std::optional<double>, whole values written as integers
  Uint,        // std::optional<std::uint64_t>
  Int64,       // std::optional<std::int64_t>
  Int32,       // std::optional<int>
  Bool,        // std::optional<bool>
  Time,        // std::optional<TimeText>: an RFC 3339 text
  Any,         // any JSON value, left out when null
  Fields,      // custom fields: written with names sorted, left out when empty
  Record,      // std::optional<R>
  RecordList,  // std::vector<R>, left out when empty
  AnyList,     // std::vector<Json>, left out when empty
  TextList,    // std::vector<std::string>, left out when empty
  UrlList,     // std::vector<AppUrl>: {"url": text} each, left out when empty
  Refuse,      // a member the transcoder does not read: the typed path must
};

struct Member {
  std::string_view key;
  Kind kind;
  const RecordSchema* sub = nullptr;
};

// Custom fields of a record: names with the text of their values.
using FieldList = std::vector<std::pair<std::string, std::string>>;

}  // namespace

struct RecordSchema {
  /// The members in the order the record is written.
  std::vector<Member> members;

  int find(std::string_view key) const {
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].key.size() == key.size() && std::memcmp(members[i].key.data(), key.data(), key.size()) == 0)
        return static_cast<int>(i);
    return -1;
  }
};

namespace {

constexpr std::size_t kMaxMembers = 40;

const RecordSchema& environmentSchema() {
  static const RecordSchema s{{{"id", Kind::Uint},
                               {"name", Kind::Text},
                               {"created_at", Kind::Time},
                               {"updated_at", Kind::Time}}};
  return s;
}

const RecordSchema& clusterSchema() {
  static const RecordSchema s{{{"host_name", Kind::Text}}};
  return s;
}

const RecordSchema& processStatSchema() {
  static const RecordSchema s{{{"name", Kind::Text},
                               {"user", Kind::Text},
                               {"max_memory_used_mb", Kind::Float},
                               {"memory_used_mb", Kind::Float},
                               {"total_alive_time", Kind::Uint},
                               {"path", Kind::Text},
                               {"pid", Kind::Uint},
                               {"ppid", Kind::Uint}}};
  return s;
}

class Transcoder {
 public:
  // Every depth a record may sit at has its own buffer, taken by reference while nested
  // records fill the deeper ones.
  Transcoder() : scratch_(static_cast<std::size_t>(reader::scan::kMaxScanDepth) + 4) {}

  // One record (at `p`, on its '{') into `out`; the custom fields of the record into
  // `fields` when given.
  bool record(const char*& p, const RecordSchema& schema, std::string& out, int depth, FieldList* fields) {
    if (*p != '{' || depth > reader::scan::kMaxScanDepth) return false;
    const std::size_t n = schema.members.size();
    std::uint32_t start[kMaxMembers], length[kMaxMembers];
    bool seen[kMaxMembers] = {};
    bool present[kMaxMembers] = {};
    std::string& values = scratch(depth);
    values.clear();
    p = skipSpace(p + 1);
    if (*p == '}') {
      ++p;
    } else {
      for (;;) {
        if (*p != '"') return false;
        std::string_view key;
        bool plain;
        if (!reader::scan::scanString(p, key, plain) || !plain) return false;
        p = skipSpace(p);
        if (*p != ':') return false;
        p = skipSpace(p + 1);
        const int m = schema.find(key);
        if (m < 0) {
          if (!reader::scan::skipValue(p, depth)) return false;
        } else {
          if (seen[m]) return false;  // the typed path keeps the last of repeated members
          seen[m] = true;
          const std::size_t at = values.size();
          bool set = false;
          if (!member(p, schema.members[static_cast<std::size_t>(m)], values, depth, set, fields)) return false;
          // `values` may belong to this depth only: nested records use the next one.
          if (set) {
            present[m] = true;
            start[m] = static_cast<std::uint32_t>(at);
            length[m] = static_cast<std::uint32_t>(values.size() - at);
          }
        }
        p = skipSpace(p);
        if (*p == ',') {
          p = skipSpace(p + 1);
          continue;
        }
        if (*p != '}') return false;
        ++p;
        break;
      }
    }
    out.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (!present[i]) continue;
      if (!first) out.push_back(',');
      first = false;
      out.push_back('"');
      out.append(schema.members[i].key);
      out.append("\":");
      out.append(values, start[i], length[i]);
    }
    out.push_back('}');
    return true;
  }

 private:
  std::string& scratch(int depth) { return scratch_[static_cast<std::size_t>(depth)]; }

  static bool literal(const char*& p, const char* word, std::size_t n) {
    if (std::memcmp(p, word, n) != 0) return false;
    p += n;
    return true;
  }

  static void appendInt(std::string& out, std::int64_t v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr);
  }

  // Reads the value of one member at `p` and writes its text to `out`; `set` tells whether the
  // member is written at all.
  bool member(const char*& p, const Member& m, std::string& out, int depth, bool& set, FieldList* fields) {
    if (*p == 'n') {
      set = false;
      return literal(p, "null", 4);  // null leaves every kind of member unset
    }
    set = true;
    switch (m.kind) {
      case Kind::Text:
        return text(p, out);
      case Kind::Time: {
        if (*p != '"') return false;
        std::string_view raw;
        bool plain;
        if (!reader::scan::scanString(p, raw, plain)) return false;
        std::string decoded;
        if (!plain) reader::scan::decodeString(raw, decoded);
        auto t = time::parseRFC3339(plain ? raw : std::string_view(decoded));
        if (!t || !time::fitsNanosecondClock(t->sec)) return false;
        reader::scan::appendString(out, raw, plain);
        return true;
      }
      case Kind::Float: {
        Number n;
        if (!reader::scan::scanNumber(p, n)) return false;
        const double v = n.asDouble();
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
          appendInt(out, static_cast<std::int64_t>(v));
        } else {
          Number f;
          f.kind = Number::Float;
          f.d = v;
          reader::scan::appendNumber(out, f);
        }
        return true;
      }
      case Kind::Uint: {
        Number n;
        if (!reader::scan::scanNumber(p, n)) return false;
        if (n.kind == Number::Unsigned) return reader::scan::appendNumber(out, n), true;
        if (n.kind == Number::Signed && n.i >= 0) return appendInt(out, n.i), true;
        return false;
      }
      case Kind::Int64: {
        Number n;
        if (!reader::scan::scanNumber(p, n)) return false;
        if (n.kind == Number::Signed) return appendInt(out, n.i), true;
        if (n.kind == Number::Unsigned && n.u <= static_cast<std::uint64_t>(INT64_MAX))
          return appendInt(out, static_cast<std::int64_t>(n.u)), true;
        return false;
      }
      case Kind::Int32: {
        Number n;
        if (!reader::scan::scanNumber(p, n)) return false;
        if (n.kind == Number::Signed && n.i >= INT32_MIN && n.i <= INT32_MAX) return appendInt(out, n.i), true;
        if (n.kind == Number::Unsigned && n.u <= 0x7fffffffu) return appendInt(out, static_cast<std::int64_t>(n.u)), true;
        return false;
      }
      case Kind::Bool:
        if (*p == 't' && literal(p, "true", 4)) return out.append("true"), true;
        if (*p == 'f' && literal(p, "false", 5)) return out.append("false"), true;
        return false;
      case Kind::Any:
        return reader::scan::copyValue(p, out, depth);
      case Kind::Fields:
        return customFields(p, out, depth, set, fields);
      case Kind::Record:
        return record(p, *m.sub, out, depth + 1, nullptr);
      case Kind::RecordList:
      case Kind::AnyList:
      case Kind::TextList:
      case Kind::UrlList:
        return list(p, m, out, depth, set);
      case Kind::Refuse:
        return false;
    }
    return false;
  }

  static bool text(const char*& p, std::string& out) {
    if (*p != '"') return false;
    std::string_view raw;
    bool plain;
    if (!reader::scan::scanString(p, raw, plain)) return false;
    reader::scan::appendString(out, raw, plain);
    return true;
  }

  bool list(const char*& p, const Member& m, std::string& out, int depth, bool& set) {
    if (*p != '[' || depth + 1 > reader::scan::kMaxScanDepth) return false;
    p = skipSpace(p + 1);
    if (*p == ']') {
      ++p;
      set = false;  // empty lists are left out
      return true;
    }
    out.push_back('[');
    for (bool first = true;; first = false) {
      if (!first) out.push_back(',');
      switch (m.kind) {
        case Kind::RecordList:
          if (!record(p, *m.sub, out, depth + 2, nullptr)) return false;
          break;
        case Kind::AnyList:
          if (!reader::scan::copyValue(p, out, depth + 1)) return false;
          break;
        case Kind::TextList:
          if (!text(p, out)) return false;
          break;
        default:
          if (!url(p, out, depth + 1)) return false;
          break;
      }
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

  // {"url": text}: written with its url, empty when it has none.
  static bool url(const char*& p, std::string& out, int depth) {
    if (*p != '{') return false;
    p = skipSpace(p + 1);
    bool seen = false;
    std::string value = "\"\"";
    if (*p == '}') {
      ++p;
    } else {
      for (;;) {
        if (*p != '"') return false;
        std::string_view key;
        bool plain;
        if (!reader::scan::scanString(p, key, plain) || !plain) return false;
        p = skipSpace(p);
        if (*p != ':') return false;
        p = skipSpace(p + 1);
        if (key == "url") {
          if (seen) return false;
          seen = true;
          value.clear();
          if (!text(p, value)) return false;
        } else if (!reader::scan::skipValue(p, depth + 1)) {
          return false;
        }
        p = skipSpace(p);
        if (*p == ',') {
          p = skipSpace(p + 1);
          continue;
        }
        if (*p != '}') return false;
        ++p;
        break;
      }
    }
    out.append("{\"url\":");
    out.append(value);
    out.push_back('}');
    return true;
  }

  static bool customFields(const char*& p, std::string& out, int depth, bool& set, FieldList* fields) {
    if (*p != '{' || depth + 1 > reader::scan::kMaxScanDepth) return false;
    FieldList list;
    p = skipSpace(p + 1);
    if (*p == '}') {
      ++p;
    } else {
      for (;;) {
        if (*p != '"') return false;
        std::string_view raw;
        bool plain;
        if (!reader::scan::scanString(p, raw, plain)) return false;
        std::string name;
        if (plain) {
          name.assign(raw);
        } else {
          reader::scan::decodeString(raw, name);
        }
        p = skipSpace(p);
        if (*p != ':') return false;
        p = skipSpace(p + 1);
        std::string value;
        if (!reader::scan::copyValue(p, value, depth + 1)) return false;
        list.emplace_back(std::move(name), std::move(value));
        p = skipSpace(p);
        if (*p == ',') {
          p = skipSpace(p + 1);
          continue;
        }
        if (*p != '}') return false;
        ++p;
        break;
      }
    }
    if (list.empty()) {
      set = false;
      return true;
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < list.size(); ++i)
      if (list[i].first == list[i - 1].first) return false;  // the typed path keeps the last one
    out.push_back('{');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out.push_back(',');
      json::appendQuoted(out, list[i].first);
      out.push_back(':');
      out.append(list[i].second);
    }
    out.push_back('}');
    if (fields) *fields = std::move(list);
    return true;
  }

  std::vector<std::string> scratch_;
};

// The offset to read from, when `in` is a regular file; the byte-order mark skipped is the
// caller's.
std::optional<std::int64_t> regularFileOffset(io::Input& in) {
  const int fd = in.fd();
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<std::int64_t>(at);
}

bool nullLiteral(reader::scan::FileWindow& w) {
  if (!w.holdValue()) return false;
  const char* p = w.cursor();
  if (std::memcmp(p, "null", 4) != 0) return false;
  w.moveTo(p + 4);
  return true;
}

}  // namespace

const RecordSchema& serverSchema() {
  static const RecordSchema s{{{"assigned_id", Kind::Text},
                               {"cpu_count", Kind::Float},
                               {"cpu_name", Kind::Text},
                               {"cluster", Kind::Record, &clusterSchema()},
                               {"cluster_id", Kind::Uint},
                               {"created_at", Kind::Time},
                               {"custom_fields", Kind::Fields},
                               {"description", Kind::Text},
                               {"environment", Kind::Record, &environmentSchema()},
                               {"environment_id", Kind::Uint},
                               {"fqdn", Kind::Text},
                               {"host_name", Kind::Text},
                               {"id", Kind::Uint},
                               {"ip_addresses", Kind::Any},
                               {"move_group_id", Kind::Uint},
                               {"operating_system", Kind::Text},
                               {"operating_system_version", Kind::Text},
                               {"process_stats", Kind::RecordList, &processStatSchema()},
                               {"ram_allocated_gb", Kind::Float},
                               {"ram_used_gb", Kind::Float},
                               {"role", Kind::Text},
                               {"storage_allocated_gb", Kind::Float},
                               {"storage_used_gb", Kind::Float},
                               {"updated_at", Kind::Time},
                               {"virtual", Kind::Bool},
                               {"virtualization_cluster_id", Kind::Any},
                               {"zone", Kind::Text}}};
  return s;
}

const RecordSchema& databaseInstanceSchema() {
  static const RecordSchema s{{{"name", Kind::Text},
                               {"description", Kind::Text},
                               {"custom_fields", Kind::Fields},
                               {"database_path", Kind::Text},
                               {"database_size_mb", Kind::Int64},
                               {"environment", Kind::Record, &environmentSchema()},
                               {"environment_id", Kind::Uint}}};
  return s;
}

const RecordSchema& appSchema() {
  static const RecordSchema s{{{"name", Kind::Text},
                               {"description", Kind::Text},
                               {"custom_fields", Kind::Fields},
                               {"total_users", Kind::Int32},
                               {"revenue", Kind::Float},
                               {"annual_hosting_costs", Kind::Float},
                               {"annual_staff_costs", Kind::Float},
                               {"uptime_requirements", Kind::Text},
                               {"data_sensitivity", Kind::Text},
                               {"frequency_of_deployments", Kind::Text},
                               {"pii", Kind::Bool},
                               {"legal_holds", Kind::Bool},
                               {"cots", Kind::Bool},
                               {"source_code_controlled", Kind::Bool},
                               {"continuous_delivery", Kind::Bool},
                               {"business_continuity_plan", Kind::Bool},
                               {"can_run_on_linux", Kind::Bool},
                               {"end_of_support_date", Kind::Text},
                               {"environment", Kind::Record, &environmentSchema()},
                               {"environment_id", Kind::Uint},
                               {"tags", Kind::AnyList},
                               {"source_code_location", Kind::TextList},
                               {"servers", Kind::RecordList, &serverSchema()},
                               {"database_instances", Kind::RecordList, &databaseInstanceSchema()},
                               {"code", Kind::Refuse},
                               {"urls", Kind::UrlList},
                               {"business_owner", Kind::Any},
                               {"business_owner_id", Kind::Uint},
                               {"technical_lead", Kind::Any},
                               {"technical_lead_id", Kind::Uint}}};
  return s;
}

std::optional<Payload> transcodePayload(io::Input& in, std::string_view member, const RecordSchema& schema) {
  auto offset = regularFileOffset(in);
  if (!offset) return std::nullopt;
  {
    char bom[3];
    if (::pread(in.fd(), bom, 3, *offset) == 3 && std::memcmp(bom, "\xEF\xBB\xBF", 3) == 0) *offset += 3;
  }
  struct stat st;
  Payload out;
  // The records' text is about as long as the file: room for it at once spares the copies of
  // a growing text.
  if (::fstat(in.fd(), &st) == 0 && st.st_size > *offset) out.records.reserve(static_cast<std::size_t>(st.st_size - *offset));

  reader::scan::FileWindow w(in.fd(), *offset);
  Transcoder t;
  FieldList fields;
  for (;;) {
    char c = w.peekNonSpace();
    if (w.failed()) return std::nullopt;
    if (w.atEnd() || c == '}' || c == ']') break;
    if (c == 'n') {
      if (!nullLiteral(w)) return std::nullopt;
      continue;
    }
    if (c != '{') return std::nullopt;
    w.advance();
    c = w.peekNonSpace();
    if (c == '}') {
      w.advance();
      continue;
    }
    for (;;) {
      if (c != '"' || !w.holdValue()) return std::nullopt;
      const char* p = w.cursor();
      std::string_view key;
      bool plain;
      if (!reader::scan::scanString(p, key, plain) || !plain) return std::nullopt;
      const bool isList = key == member;
      w.moveTo(p);
      if (w.peekNonSpace() != ':') return std::nullopt;
      w.advance();
      c = w.peekNonSpace();
      if (isList && c == '[') {
        w.advance();
        c = w.peekNonSpace();
        if (c == ']') {
          w.advance();
        } else {
          for (;;) {
            if (out.count++ > 0) out.records.push_back(',');
            p = w.cursor();
            if (*p == '{') {
              // Most records lie whole in the window already: read them where they are. One cut
              // by the window's end stops at the NUL byte after its bytes (no record can end
              // there), and is read again once it is whole.
              fields.clear();
              const std::size_t mark = out.records.size();
              if (!t.record(p, schema, out.records, 2, &fields)) {
                out.records.resize(mark);
                if (!w.holdValue()) return std::nullopt;
                p = w.cursor();
                fields.clear();
                if (!t.record(p, schema, out.records, 2, &fields)) return std::nullopt;
              }
              for (auto& [name, value] : fields) out.customFields[name] = std::move(value);
            } else {
              if (!w.holdValue()) return std::nullopt;
              p = w.cursor();
              if (std::memcmp(p, "null", 4) != 0) return std::nullopt;
              p += 4;
              out.records.append("{}");  // a null record is an empty one
            }
            w.moveTo(p);
            c = w.peekNonSpace();
            if (c == ',') {
              w.advance();
              w.peekNonSpace();
              continue;
            }
            if (c != ']') return std::nullopt;
            w.advance();
            break;
          }
        }
      } else if (isList && c != 'n') {
        return std::nullopt;  // not a list: the typed path names the type error
      } else {
        if (!w.holdValue()) return std::nullopt;
        p = w.cursor();
        if (!reader::scan::skipValue(p, 1)) return std::nullopt;
        w.moveTo(p);
      }
      c = w.peekNonSpace();
      if (c == ',') {
        w.advance();
        c = w.peekNonSpace();
        continue;
      }
      if (c != '}') return std::nullopt;
      w.advance();
      break;
    }
  }
  return out;
}

std::optional<std::size_t> countListElements(io::Input& in) {
  auto offset = regularFileOffset(in);
  if (!offset) return std::nullopt;
  reader::scan::FileWindow w(in.fd(), *offset);
  char c = w.peekNonSpace();
  if (w.failed()) return std::nullopt;
  if (w.atEnd() || c == '}' || c == ']') return 0;
  if (c == 'n') return nullLiteral(w) ? std::optional<std::size_t>(0) : std::nullopt;
  if (c != '[') return std::nullopt;
  w.advance();
  c = w.peekNonSpace();
  if (c == ']') return 0;
  std::size_t count = 0;
  for (;;) {
    if (!w.holdValue()) return std::nullopt;
    const char* p = w.cursor();
    if (!reader::scan::skipValue(p, 1)) return std::nullopt;
    ++count;
    w.moveTo(p);
    c = w.peekNonSpace();
    if (c == ',') {
      w.advance();
      w.peekNonSpace();
      continue;
    }
    if (c != ']') return std::nullopt;
    return count;
  }
}

}  // namespace velka::sync
