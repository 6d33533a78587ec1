#include "web/result.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/io.h"
#include "base/json.h"

namespace velka::web {

using Json = nlohmann::ordered_json;

Json toJson(const Result& result) { return api::toJson(result.record); }

std::string jsonDocument(const Result& result) {
  Json doc = Json::object();
  doc[result.record.url] = toJson(result);
  return json::encodeIndent(doc, "", "  ") + "\n";
}

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool isIPv4(const std::string& text) {
  unsigned char buf[16];
  bool parses = inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
  return parses && text.find('.') != std::string::npos;
}

struct UrlRows {
  std::vector<TableRow> facts;
  std::vector<TableRow> technologies;
};

}  // namespace

std::vector<TableRow> tableData(const std::vector<const Result*>& results) {
  std::map<std::string, UrlRows> byUrl;
  for (const Result* r : results) {
    const api::URL& rec = r->record;
    UrlRows& rows = byUrl[rec.url];
    for (const auto& t : rec.technologies) rows.technologies.push_back({rec.url, joined(t.categories, ", "), t.name, t.version});
    for (const auto& ip : rec.ipAddresses) {
      std::string details = ip.details.is_string() ? ip.details.get<std::string>() : ip.details.is_null() ? "" : ip.details.dump();
      rows.facts.push_back({rec.url, isIPv4(ip.ip) ? "DNS A" : "DNS AAAA", ip.ip, details});
    }
    if (!rec.ipAddresses.empty() && rec.dns) {
      for (const auto& [kind, values] : *rec.dns)
        for (const auto& v : values) rows.facts.push_back({rec.url, "DNS " + kind, v, ""});
    }
  }
  std::vector<TableRow> out;
  std::set<std::string> seen;
  auto add = [&](const TableRow& row) {
    if (seen.insert(row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3]).second) out.push_back(row);
  };
  for (auto& [url, rows] : byUrl) {
    std::sort(rows.facts.begin(), rows.facts.end(), [](const TableRow& a, const TableRow& b) {
      bool ac = a[1] == "DNS CNAME", bc = b[1] == "DNS CNAME";
      if (ac != bc) return ac;
      if (a[1] != b[1]) return a[1] < b[1];
      return a[2] < b[2];
    });
    std::sort(rows.technologies.begin(), rows.technologies.end(),
              [](const TableRow& a, const TableRow& b) { return a[2] < b[2]; });
    for (const auto& row : rows.facts) add(row);
    for (const auto& row : rows.technologies) add(row);
  }
  return out;
}

namespace {

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Error decodeError(const std::string& what) { return Error(what); }

}  // namespace

velka::Result<std::vector<api::URL>> readStoredResults(io::Input& input) {
  std::string text;
  char buf[65536];
  while (true) {
    long n = input.read(buf, sizeof buf);
    if (n < 0) return fail("read error");
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::istringstream in(text);
  std::vector<api::URL> out;
  while (true) {
    int c = in.peek();
    while (c != EOF && isSpace(c)) {
      in.get();
      c = in.peek();
    }
    if (c == EOF || c == '}' || c == ']') break;
    Json value;
    try {
      in >> value;
    } catch (const Json::exception& e) {
      std::string what = e.what();
      if (auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
      return fail(decodeError(what));
    }
    if (!value.is_object()) {
      return fail(decodeError("json: cannot unmarshal " + std::string(value.type_name()) +
                              " into Go value of type analyze.ResultMap"));
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
      const Json& v = it.value();
      std::vector<Json> records;
      if (v.is_array()) {
        for (const auto& r : v) records.push_back(r);
      } else if (v.is_object()) {
        records.push_back(v);
      }
      for (const auto& r : records) {
        api::URL rec;
        if (auto st = api::fromJson(r, rec); !st) return fail(st.error());
        rec.url = it.key();
        out.push_back(std::move(rec));
      }
    }
  }
  return out;
}

}  // namespace velka::web
