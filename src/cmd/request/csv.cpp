#include "cmd/request/csv.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/format.h"

namespace velka::cmd {

namespace {

using Path = std::vector<std::string>;
using Row = std::map<Path, std::string>;

void flatten(const nlohmann::json& v, Path& path, Row& row) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      for (auto& [k, e] : v.items()) {
        path.push_back(k);
        flatten(e, path, row);
        path.pop_back();
      }
      break;
    case nlohmann::json::value_t::array:
      for (std::size_t i = 0; i < v.size(); ++i) {
        path.push_back(std::to_string(i));
        flatten(v[i], path, row);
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
}

bool needsQuotes(const std::string& f) {
  if (f.empty()) return false;
  if (f == "\\.") return true;
  if (f.find_first_of(",\"\r\n") != std::string::npos) return true;
  unsigned char c = static_cast<unsigned char>(f.front());
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || (f.size() >= 2 && c == 0xC2 && static_cast<unsigned char>(f[1]) == 0x85) ||
         (f.size() >= 2 && c == 0xC2 && static_cast<unsigned char>(f[1]) == 0xA0);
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
    flatten(v, path, row);
    rows.push_back(std::move(row));
  };
  if (value.is_object()) {
    if (!value.empty()) addRow(value);
  } else if (value.is_array()) {
    bool allObjects = std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_object(); });
    if (allObjects) {
      for (auto& e : value) addRow(e);
    } else {
      addRow(value);
    }
  } else {
    return fail("Unsupported JSON structure.");
  }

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
