#include "cmd/request/csv.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/utf8.h"

namespace velka::cmd {

namespace {

using Path = std::vector<std::string>;
using Row = std::map<Path, std::string>;

// Returns false when the value nests deeper than a JSON answer may.
bool flatten(const nlohmann::json& v, Path& path, Row& row) {
  if (path.size() > json::kMaxDepth) return false;
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      for (auto& [k, e] : v.items()) {
        path.push_back(k);
        if (!flatten(e, path, row)) return false;
        path.pop_back();
      }
      break;
    case nlohmann::json::value_t::array:
      for (std::size_t i = 0; i < v.size(); ++i) {
        path.push_back(std::to_string(i));
        if (!flatten(v[i], path, row)) return false;
        path.pop_back();
      }
      break;
    case nlohmann::json::value_t::null:
      break;
    case nlohmann::json::value_t::string:
      row[path] = v.get<std::string>();
      break;
    case nlohmann::json::value_t::boolean:
      row[path] = v.get<bool>() ? "true" : "false";
      break;
    default:  // numbers, all read as doubles
      row[path] = fmtx::formatDouble(v.get<double>());
      break;
  }
  return true;
}

// Whether the text begins with a white-space character (Unicode's White_Space property, as
// CSV writers test the first character of a field).
bool beginsWithSpace(std::string_view f) {
  if (f.empty()) return false;
  const auto c = static_cast<unsigned char>(f[0]);
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  char32_t cp;
  if (utf8::sequenceLength(f, cp) == 0) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool needsQuotes(const std::string& f) {
  if (f.empty()) return false;
  if (f == "\\.") return true;
  if (f.find_first_of(",\"\r\n") != std::string::npos) return true;
  return beginsWithSpace(f);
}

void writeField(std::string& out, const std::string& f) {
  if (!needsQuotes(f)) {
    out += f;
    return;
  }
  out += '"';
  for (char c : f) {
    if (c == '"') out += "\"\"";
    else out += c;
  }
  out += '"';
}

}  // namespace

Result<std::string> jsonToCsv(const nlohmann::json& value) {
  std::vector<Row> rows;
  auto addRow = [&](const nlohmann::json& v) {
    Row row;
    Path path;
    if (!flatten(v, path, row)) return false;
    rows.push_back(std::move(row));
    return true;
  };
  bool shallow = true;
  if (value.is_object()) {
    if (!value.empty()) shallow = addRow(value);
  } else if (value.is_array()) {
    bool allObjects = std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_object(); });
    if (allObjects) {
      for (auto& e : value)
        if (!(shallow = addRow(e))) break;
    } else {
      shallow = addRow(value);
    }
  } else {
    return fail("Unsupported JSON structure.");
  }
  if (!shallow) return fail(json::depthError(0));

  std::vector<Path> columns;
  {
    std::map<Path, bool> seen;
    for (auto& r : rows)
      for (auto& [p, _] : r) seen[p] = true;
    for (auto& [p, _] : seen) columns.push_back(p);
  }
  std::sort(columns.begin(), columns.end(), [](const Path& a, const Path& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });

  std::string out;
  if (rows.empty() || columns.empty()) return out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    std::string header;
    for (std::size_t k = 0; k < columns[i].size(); ++k) {
      if (k) header += '/';
      header += columns[i][k];
    }
    writeField(out, header);
  }
  out += '\n';
  for (auto& r : rows) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) out += ',';
      auto it = r.find(columns[i]);
      if (it != r.end()) writeField(out, it->second);
    }
    out += '\n';
  }
  return out;
}

}  // namespace velka::cmd
