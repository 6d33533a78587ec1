#include "zonerake/impact.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velka/build_settings.h"

namespace velka::zonerake {

namespace {

struct Located {
  Address address;
  const std::string* file;
};

bool inAny(const Address& a, const std::vector<Network>& networks) {
  for (const auto& n : networks)
    if (n.contains(a)) return true;
  return false;
}

nlohmann::ordered_json messageJson(const Message& m) {
  nlohmann::ordered_json o;
  if (!m.file.empty()) o["file"] = m.file;
  if (m.line > 0) o["line"] = std::to_string(m.line);
  o["message"] = m.text;
  return o;
}

}  // namespace

std::vector<Finding> findImpact(ZoneData& data, const std::vector<Network>& networks) {
  std::unordered_map<std::string_view, std::vector<Located>> addresses;
  std::unordered_map<std::string_view, const Record*> aliases;
  for (const auto& r : data.records) {
    if (r.alias) {
      aliases.emplace(r.owner, &r);  // a name has one CNAME; a second one is ignored
    } else {
      addresses[r.owner].push_back(Located{r.address, &r.file});
    }
  }

  std::vector<Finding> out;
  std::set<std::string> warnedWildcards;
  auto wildcard = [&](const std::string& name, const std::string& file) {
    if (!name.starts_with("*.") && name != "*") return false;
    if (warnedWildcards.insert(name).second)
      data.warnings.push_back(Message{file, 0, fmt::format("wildcard name {} skipped: it names no single host", name)});
    return true;
  };

  for (const auto& [owner, list] : addresses) {
    for (const auto& located : list) {
      if (!inAny(located.address, networks)) continue;
      const std::string name(owner);
      if (wildcard(name, *located.file)) break;
      out.push_back(Finding{name, located.address, *located.file});
    }
  }

  for (const auto& [owner, record] : aliases) {
    std::string_view target = record->target;
    std::set<std::string_view> visited{owner};
    for (int step = 0;; ++step) {
      if (step >= kMaxChain || !visited.insert(target).second) {
        data.warnings.push_back(Message{
            record->file, 0,
            fmt::format("CNAME chain from {} {}; not followed", owner, step >= kMaxChain ? "is too long" : "loops")});
        break;
      }
      if (auto hit = addresses.find(target); hit != addresses.end()) {
        const std::string name(owner);
        for (const auto& located : hit->second) {
          if (!inAny(located.address, networks)) continue;
          if (wildcard(name, record->file)) break;
          out.push_back(Finding{name, located.address, record->file});
        }
        break;
      }
      auto next = aliases.find(target);
      if (next == aliases.end()) break;  // leads out of the data read
      target = next->second->target;
    }
  }

  std::sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return std::tie(a.fqdn, a.address.bytes, a.file) < std::tie(b.fqdn, b.address.bytes, b.file);
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Finding& a, const Finding& b) {
                          return a.fqdn == b.fqdn && a.address.bytes == b.address.bytes;
                        }),
            out.end());
  return out;
}

nlohmann::ordered_json impactDocument(const std::vector<Finding>& findings, const ZoneData& data,
                                      const nlohmann::ordered_json& arguments, const std::string& newIP) {
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const auto& f : findings) {
    nlohmann::ordered_json r;
    r["fqdn"] = f.fqdn;
    r["old_ip"] = f.address.text();
    if (!newIP.empty()) r["new_ip"] = newIP;
    r["file"] = f.file;
    results.push_back(std::move(r));
  }
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array(), errors = nlohmann::ordered_json::array();
  for (const auto& m : data.warnings) warnings.push_back(messageJson(m));
  for (const auto& m : data.errors) errors.push_back(messageJson(m));

  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char date[32] = {};
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  nlohmann::ordered_json doc;
  doc["date"] = date;
  doc["arguments"] = arguments;
  doc["version"] = build::kVersion;
  doc["data"] = {{"results", std::move(results)}, {"warnings", std::move(warnings)}, {"errors", std::move(errors)}};
  return doc;
}

}  // namespace velka::zonerake
