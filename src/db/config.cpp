#include "db/config.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/format.h"
#include "config/yaml_strict.h"

namespace velka::db {

namespace migvisor {

namespace {

bool beginsWithSpace(std::string_view field) {
  if (field.empty()) return false;
  unsigned char c = static_cast<unsigned char>(field[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  // NEL and NO-BREAK SPACE, the other white space below U+0100, in UTF-8.
  return field.size() >= 2 && c == 0xC2 &&
         (static_cast<unsigned char>(field[1]) == 0x85 || static_cast<unsigned char>(field[1]) == 0xA0);
}

bool needsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(":\"\r\n") != std::string_view::npos) return true;
  return beginsWithSpace(field);
}

}  // namespace

std::string record(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(':');
    const std::string& f = fields[i];
    if (!needsQuotes(f)) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('\n');
  return out;
}

std::string Configuration::bytes() const { return record(header_) + record(values_); }

std::vector<std::string> Configuration::command() const {
  return {"analyze", "--probe", "--connections", fileName_, "--queries", queryFile_, "--zip"};
}

}  // namespace migvisor

namespace {

const std::vector<std::string> kCommonHeader = {"Name", "Probe", "Version", "Host", "Port",
                                                "DB/SID", "User", "Pass", "Tags"};

std::string flag(bool b) { return b ? "true" : "false"; }

std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::string> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

}  // namespace

std::vector<std::string> Configuration::commonValues(const std::string& user, const std::string& password) const {
  return {fmt::format("{}|{}", common.instanceID, common.name),
          flag(common.probe),
          common.version,
          common.host,
          common.port,
          common.db,
          user,
          password,
          ""};
}

DBAttributes Configuration::dbAttributes() const {
  return DBAttributes{common.name, common.host, common.port, common.user, common.password, {}};
}

DBAttributes Oracle::dbAttributes() const {
  auto a = Configuration::dbAttributes();
  a.extra.push_back(dbOrSid);
  a.dbIdType = dbIdType;
  return a;
}

migvisor::Configuration MySQL::migVisor() const {
  return {"srcConfig_mysql.txt", "query_mysql.dat", kCommonHeader, commonValues(common.user, common.password)};
}

migvisor::Configuration PostgreSQL::migVisor() const {
  return {"srcConfig_postgresql.txt", "query_postgresql.dat", kCommonHeader,
          commonValues(common.user, common.password)};
}

migvisor::Configuration SQLServer::migVisor() const {
  // With Windows authentication the probe logs in as the account it runs under.
  auto values = windowsAuth ? commonValues("", "") : commonValues(common.user, common.password);
  values.push_back(flag(windowsAuth));
  return {"srcConfig_sqlserver.txt", "query_sqlserver.dat", with(kCommonHeader, {"Windows Auth"}), values};
}

migvisor::Configuration MongoDB::migVisor() const {
  auto values = commonValues(common.user, common.password);
  values.insert(values.end(), {clusterName, authentication, flag(tls), certificate});
  return {"dbConfig_mongodb.txt", "query_mongodb.dat",
          with(kCommonHeader, {"Cluster name", "Authentication", "SSL/TLS", "CA Certificate"}), values};
}

migvisor::Configuration Oracle::migVisor() const {
  std::vector<std::string> header = {"Name", "Probe",   "Analyze workload", "Version", "Host",
                                     "Port", "DB ID Type", "DB/SID",        "User",    "Pass",
                                     "Tags", "Is PDB",  "CDB SID",          "CDB User", "CDB Password"};
  std::vector<std::string> values = {fmt::format("{}|{}", common.instanceID, common.name),
                                     flag(common.probe),
                                     flag(analyzeWorkload),
                                     common.version,
                                     common.host,
                                     common.port,
                                     dbIdType,
                                     dbOrSid,
                                     common.user,
                                     common.password,
                                     "",
                                     flag(isPDB),
                                     cdbSid,
                                     cdbUser,
                                     cdbPassword};
  return {"srcConfig_oracle.txt", "query_oracle.dat", std::move(header), std::move(values)};
}

// --- Parsing ------------------------------------------------------------------------------------

namespace {

bool allOf(std::string_view s, std::string_view set) {
  return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

/// Whether a plain scalar reads as an integer the way YAML 1.2 resolves it (signs, "_"
/// separators and the 0x, 0o, 0b prefixes included).
bool plainInt(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    const char* digits = s[1] == 'x' ? "0123456789abcdefABCDEF_" : s[1] == 'o' ? "01234567_" : "01_";
    return allOf(s.substr(2), digits);
  }
  return !s.empty() && s[0] != '_' && allOf(s, "0123456789_");
}

bool plainFloat(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  std::string_view mantissa = s.substr(0, s.find_first_of("eE"));
  std::string_view exponent = mantissa.size() < s.size() ? s.substr(mantissa.size() + 1) : std::string_view();
  std::size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  if (!whole.empty() && !allOf(whole, "0123456789_")) return false;
  if (!fraction.empty() && !allOf(fraction, "0123456789_")) return false;
  if (mantissa.size() < s.size()) {
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.remove_prefix(1);
    if (!allOf(exponent, "0123456789")) return false;
  }
  return true;
}

/// The YAML type of a value, as the user's file gives it (named in decoding errors).
std::string tagOf(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: return "!!map";
    case YAML::NodeType::Sequence: return "!!seq";
    case YAML::NodeType::Null: return "!!null";
    default: break;
  }
  const std::string& t = node.Tag();
  if (t == "!") return "!!str";  // quoted
  if (!t.empty() && t != "?") {
    if (t.starts_with("tag:yaml.org,2002:")) return "!!" + t.substr(18);
    return t;
  }
  const std::string& s = node.Scalar();
  if (s == "true" || s == "false" || s == "True" || s == "False" || s == "TRUE" || s == "FALSE") return "!!bool";
  if (plainInt(s)) return "!!int";
  if (plainFloat(s)) return "!!float";
  return "!!str";
}

/// The line of a list entry. yaml-cpp places an entry left empty ("-" and nothing after it) at
/// the token that follows it, which may be lines further on; such an entry is on the line of
/// its "-", found by stepping back over white space and comments.
int entryLine(std::string_view document, const YAML::Node& entry) {
  const int marked = entry.Mark().line + 1;
  if (!entry.IsNull() || entry.Mark().pos < 0) return marked;
  std::size_t end = std::min(static_cast<std::size_t>(entry.Mark().pos), document.size());
  std::string_view at = document.substr(end);
  for (std::string_view word : {"~", "null", "Null", "NULL", "!"}) {
    if (at.starts_with(word)) return marked;
  }
  while (true) {
    std::size_t begin = document.rfind('\n', end == 0 ? 0 : end - 1);
    begin = (begin == std::string_view::npos || end == 0) ? 0 : begin + 1;
    std::string_view text = document.substr(begin, end - begin);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
        text = text.substr(0, i);
        break;
      }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.empty()) {
      const bool dash = text.back() == '-' && (text.size() == 1 || text[text.size() - 2] == ' ' ||
                                               text[text.size() - 2] == '\t' || text[text.size() - 2] == '-');
      if (!dash) return marked;
      return static_cast<int>(std::count(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(begin), '\n')) + 1;
    }
    if (begin == 0) return marked;
    end = begin - 1;
  }
}

Error unmarshalError(const YAML::Node& node, std::string_view into, int line = 0) {
  std::string shown;
  if (node.IsScalar()) {
    shown = " `" + node.Scalar() + "`";
  }
  return Error(fmt::format("yaml: unmarshal errors:\n  line {}: cannot unmarshal {}{} into {}",
                           line > 0 ? line : node.Mark().line + 1,
                           tagOf(node), shown, into));
}

/// Decodes the members of one entry into a record; the first value of the wrong type fails.
class Reader {
 public:
  explicit Reader(const YAML::Node& entry) : entry_(entry) {}

  Status text(const char* key, std::string& out) {
    YAML::Node v = entry_[key];
    if (!v.IsDefined() || v.IsNull()) return {};
    if (!v.IsScalar()) return fail(unmarshalError(v, "string"));
    out = v.Scalar();
    return {};
  }
  Status flag(const char* key, bool& out) {
    YAML::Node v = entry_[key];
    if (!v.IsDefined() || v.IsNull()) return {};
    bool b = false;
    if (!v.IsScalar() || !YAML::convert<bool>::decode(v, b)) return fail(unmarshalError(v, "bool"));
    out = b;
    return {};
  }
  Status id(const char* key, std::uint64_t& out) {
    YAML::Node v = entry_[key];
    if (!v.IsDefined() || v.IsNull()) return {};
    if (!v.IsScalar()) return fail(unmarshalError(v, "uint64"));
    const std::string& s = v.Scalar();
    int base = 10;
    std::string_view digits = s;
    if (digits.starts_with("0x")) {
      base = 16;
      digits.remove_prefix(2);
    }
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
      return fail(unmarshalError(v, "uint64"));
    out = n;
    return {};
  }

 private:
  const YAML::Node& entry_;
};

Status readCommon(Reader& r, Common& c) {
  for (auto s : {r.id("id", c.instanceID), r.text("name", c.name), r.flag("probe", c.probe),
                 r.text("version", c.version), r.text("host", c.host), r.text("port", c.port), r.text("db_name", c.db),
                 r.text("user", c.user), r.text("password", c.password)}) {
    if (!s) return s;
  }
  return {};
}

std::string normalisedEngine(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isspace(c)) continue;
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

Result<std::unique_ptr<Configuration>> readEntry(const YAML::Node& entry, std::string_view document) {
  if (!entry.IsMap()) return fail(unmarshalError(entry, "map[string]interface {}", entryLine(document, entry)));
  Reader r(entry);
  std::string engineText;
  if (auto ok = r.text("engine", engineText); !ok) return fail(ok.error());
  const std::string engine = normalisedEngine(engineText);
  std::unique_ptr<Configuration> made;
  Status extra;
  if (engine == "mysql") {
    made = std::make_unique<MySQL>();
  } else if (engine == "postgres" || engine == "postgresql") {
    made = std::make_unique<PostgreSQL>();
  } else if (engine == "sqlserver") {
    auto s = std::make_unique<SQLServer>();
    extra = r.flag("windows_auth", s->windowsAuth);
    made = std::move(s);
  } else if (engine == "oracle") {
    auto o = std::make_unique<Oracle>();
    for (auto s : {r.flag("analyze_workload", o->analyzeWorkload), r.text("db_id_type", o->dbIdType),
                   r.text("sid_or_service_name", o->dbOrSid), r.flag("is_pdb", o->isPDB), r.text("cdb_sid", o->cdbSid),
                   r.text("cdb_user", o->cdbUser), r.text("cdb_password", o->cdbPassword)}) {
      if (!s && extra) extra = s;
    }
    made = std::move(o);
  } else if (engine == "mongo" || engine == "mongodb") {
    auto m = std::make_unique<MongoDB>();
    for (auto s : {r.text("cluster_name", m->clusterName), r.text("auth", m->authentication), r.flag("tls", m->tls),
                   r.text("certificate", m->certificate)}) {
      if (!s && extra) extra = s;
    }
    made = std::move(m);
  } else {
    return fail("unknown engine: " + fmtx::quoted(engine));
  }
  if (auto ok = readCommon(r, made->common); !ok) return fail(ok.error());
  if (!extra) return fail(extra.error());
  return made;
}

}  // namespace

Result<Configurations> parseConfiguration(std::string_view document) {
  auto loaded = config::loadYamlStrict(document);
  if (!loaded) return fail(loaded.error());
  YAML::Node root = *loaded;
  YAML::Node list;
  if (root.IsMap()) list = root["databases"];
  Configurations out;
  try {
    if (list.IsSequence()) {
      for (const auto& entry : list) {
        auto c = readEntry(entry, document);
        if (!c) return fail(c.error());
        out.push_back(std::move(*c));
      }
    } else if (list.IsMap()) {
      auto c = readEntry(list, document);
      if (!c) return fail(c.error());
      out.push_back(std::move(*c));
    } else {
      return fail("parse: not implemented");
    }
  } catch (const YAML::Exception& e) {
    return fail(Error(std::string("yaml: ") + e.what()));
  }
  return out;
}

}  // namespace velka::db
