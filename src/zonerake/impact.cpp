#include "zonerake/impact.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "velka/build_settings.h"

namespace velka::zonerake {

namespace {

struct Located {
  Address address;
  std::uint32_t file;
};

bool inAny(const Address& a, const std::vector<Network>& networks) {
  for (const auto& n : networks)
    if (n.contains(a)) return true;
  return false;
}

void appendMessages(std::string& out, const std::vector<Message>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Message& m = list[i];
    out += i == 0 ? "\n{" : ",\n{";
    if (!m.file.empty()) {
      out += "\"file\":";
      json::appendQuoted(out, m.file);
      out += ',';
    }
    if (m.line > 0) out += fmt::format("\"line\":\"{}\",", m.line);
    out += "\"message\":";
    json::appendQuoted(out, m.text);
    out += '}';
  }
  out += list.empty() ? "]" : "\n]";
}

}  // namespace

std::vector<Finding> findImpact(ZoneData& data, const std::vector<Network>& networks) {
  std::unordered_map<std::string_view, std::vector<Located>> addresses;
  std::unordered_map<std::string_view, const Record*> aliases;
  addresses.reserve(data.records.size());
  aliases.reserve(data.records.size() / 4);
  for (const auto& r : data.records) {
    if (r.alias) {
      aliases.emplace(r.owner, &r);  // a name has one CNAME; a second one is ignored
    } else {
      addresses[r.owner].push_back(Located{r.address, r.file});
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
      if (wildcard(name, data.files[located.file])) break;
      out.push_back(Finding{name, located.address, data.files[located.file]});
    }
  }

  for (const auto& [owner, record] : aliases) {
    std::string_view target = record->target;
    std::set<std::string_view> visited{owner};
    for (int step = 0;; ++step) {
      if (step >= kMaxChain || !visited.insert(target).second) {
        data.warnings.push_back(Message{
            data.files[record->file], 0,
            fmt::format("CNAME chain from {} {}; not followed", owner, step >= kMaxChain ? "is too long" : "loops")});
        break;
      }
      if (auto hit = addresses.find(target); hit != addresses.end()) {
        const std::string name(owner);
        for (const auto& located : hit->second) {
          if (!inAny(located.address, networks)) continue;
          if (wildcard(name, data.files[record->file])) break;
          out.push_back(Finding{name, located.address, data.files[record->file]});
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

std::string impactDocument(const std::vector<Finding>& findings, const ZoneData& data,
                           const nlohmann::ordered_json& arguments, const std::string& newIP) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char date[32] = {};
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);

  // Written out directly: an estate can have hundreds of thousands of results.
  std::string out;
  out.reserve(128 + findings.size() * 96);
  out += "{\"date\":";
  json::appendQuoted(out, date);
  out += ",\"arguments\":" + arguments.dump() + ",\"version\":";
  json::appendQuoted(out, build::kVersion);
  out += ",\"data\":{\"results\":[";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    out += i == 0 ? "\n{\"fqdn\":" : ",\n{\"fqdn\":";
    json::appendQuoted(out, f.fqdn);
    out += ",\"old_ip\":";
    json::appendQuoted(out, f.address.text());
    if (!newIP.empty()) {
      out += ",\"new_ip\":";
      json::appendQuoted(out, newIP);
    }
    out += ",\"file\":";
    json::appendQuoted(out, f.file);
    out += '}';
  }
  out += findings.empty() ? "]" : "\n]";
  out += ",\"warnings\":";
  appendMessages(out, data.warnings);
  out += ",\"errors\":";
  appendMessages(out, data.errors);
  out += "}}\n";
  return out;
}

}  // namespace velka::zonerake
