#include "zonerake/impact.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "velka/build_settings.h"
#include "zonerake/zone_reader.h"

namespace velka::zonerake {

namespace {

bool inAny(const Address& a, const std::vector<Network>& networks) {
  for (const auto& n : networks)
    if (n.contains(a)) return true;
  return false;
}

void appendText(std::string& out, std::string_view text) { json::appendQuoted(out, printablePath(text)); }

void appendMessages(std::string& out, const std::vector<Message>& list, const std::function<void(std::string_view)>& sink) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Message& m = list[i];
    out += i == 0 ? "\n{" : ",\n{";
    if (!m.file.empty()) {
      out += "\"file\":";
      appendText(out, m.file);
      out += ',';
    }
    if (m.line > 0) out += fmt::format("\"line\":\"{}\",", m.line);
    out += "\"message\":";
    appendText(out, m.text);
    out += '}';
    if (out.size() > (64u << 10)) {
      sink(out);
      out.clear();
    }
  }
  out += list.empty() ? "]" : "\n]";
}

// Records sorted by owner name, found by binary search: an estate's records need no hash
// table of their own.
class Index {
 public:
  Index(const ZoneData& data, bool aliases) : data_(data) {
    for (std::size_t i = 0; i < data.records.size(); ++i)
      if (data.records[i].alias == aliases) order_.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return data_.owner(data_.records[a]) < data_.owner(data_.records[b]);
    });
  }
  /// The records of `name`, in the order read.
  std::pair<const std::uint32_t*, const std::uint32_t*> find(std::string_view name) const {
    auto [lo, hi] = std::equal_range(order_.begin(), order_.end(), name, Less{data_});
    return {order_.data() + (lo - order_.begin()), order_.data() + (hi - order_.begin())};
  }
  bool has(std::string_view name) const {
    auto r = find(name);
    return r.first != r.second;
  }
  const std::vector<std::uint32_t>& order() const { return order_; }

 private:
  struct Less {
    const ZoneData& data;
    bool operator()(std::uint32_t a, std::string_view b) const { return data.owner(data.records[a]) < b; }
    bool operator()(std::string_view a, std::uint32_t b) const { return a < data.owner(data.records[b]); }
  };
  const ZoneData& data_;
  std::vector<std::uint32_t> order_;
};

bool isWildcard(std::string_view name) { return name.starts_with("*.") || name == "*"; }

// The label after the first one: "a.b.c." -> "b.c.", "c." -> "" (escaped dots stay inside).
std::string_view parent(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\') {
      ++i;
      continue;
    }
    if (name[i] == '.') return i + 1 < name.size() ? name.substr(i + 1) : std::string_view();
  }
  return {};
}

}  // namespace

Findings findImpact(ZoneData& data, const std::vector<Network>& networks) {
  const Index addresses(data, false);
  const Index aliases(data, true);

  Findings out;
  std::set<std::string, std::less<>> warnedWildcards;
  auto wildcard = [&](std::string_view name, std::uint32_t file) {
    if (!isWildcard(name)) return false;
    if (warnedWildcards.insert(std::string(name)).second)
      data.warnings.push_back(
          Message{data.files[file], 0, fmt::format("wildcard name {} skipped: it names no single host", name)});
    return true;
  };

  for (std::uint32_t i : addresses.order()) {
    const Record& r = data.records[i];
    if (!inAny(r.address(), networks)) continue;
    if (wildcard(data.owner(r), r.file)) continue;
    out.push_back(Finding{i, i});
  }

  // The wildcard that answers for `name` when the data has no records of it: *.P for the
  // nearest parent P of the name; a parent that has records of its own ends the search.
  auto coveringWildcard = [&](std::string_view name, std::string& scratch) -> std::string_view {
    for (std::string_view p = parent(name); !p.empty(); p = parent(p)) {
      scratch = "*.";
      scratch += p;
      if (addresses.has(scratch) || aliases.has(scratch)) return scratch;
      if (addresses.has(p) || aliases.has(p)) return {};
    }
    return {};
  };

  std::string scratch;
  std::vector<std::string> visitedTexts;
  for (std::uint32_t i : aliases.order()) {
    const Record& record = data.records[i];
    const std::string_view owner = data.owner(record);
    // A name has one CNAME; a second one is ignored.
    if (auto first = aliases.find(owner); *first.first != i) continue;
    std::string_view target = data.target(record);
    visitedTexts.assign(1, std::string(owner));
    for (int step = 0;; ++step) {
      if (step >= kMaxChain || std::find(visitedTexts.begin(), visitedTexts.end(), target) != visitedTexts.end()) {
        data.warnings.push_back(Message{
            data.files[record.file], 0,
            fmt::format("CNAME chain from {} {}; not followed", owner, step >= kMaxChain ? "is too long" : "loops")});
        break;
      }
      visitedTexts.emplace_back(target);
      auto hit = addresses.find(target);
      auto next = aliases.find(target);
      if (hit.first == hit.second && next.first == next.second) {
        const std::string_view covering = coveringWildcard(target, scratch);
        if (covering.empty()) break;  // leads out of the data read
        visitedTexts.back() = std::string(covering);
        hit = addresses.find(covering);
        next = aliases.find(covering);
      }
      if (hit.first != hit.second) {
        for (auto it = hit.first; it != hit.second; ++it) {
          const Record& located = data.records[*it];
          if (!inAny(located.address(), networks)) continue;
          if (wildcard(owner, record.file)) break;
          out.push_back(Finding{i, *it});
        }
        break;
      }
      if (next.first == next.second) break;
      target = data.target(data.records[*next.first]);
    }
  }

  std::sort(out.begin(), out.end(), [&](const Finding& a, const Finding& b) {
    const std::string_view na = a.name(data), nb = b.name(data);
    if (na != nb) return na < nb;
    const auto aa = a.address(data).bytes;
    const auto ab = b.address(data).bytes;
    if (aa != ab) return aa < ab;
    return data.files[a.file(data)] < data.files[b.file(data)];
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [&](const Finding& a, const Finding& b) {
                          return a.name(data) == b.name(data) && a.address(data).bytes == b.address(data).bytes;
                        }),
            out.end());
  out.shrink_to_fit();
  return out;
}

void writeImpactDocument(const std::function<void(std::string_view)>& sink, const Findings& findings,
                         const ZoneData& data, const nlohmann::ordered_json& arguments, const std::string& newIP) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char date[32] = {};
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);

  std::string out;
  out.reserve(80u << 10);
  out += "{\"date\":";
  json::appendQuoted(out, date);
  out += ",\"arguments\":" + arguments.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
         ",\"version\":";
  json::appendQuoted(out, build::kVersion);
  out += ",\"data\":{\"results\":[";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    out += i == 0 ? "\n{\"fqdn\":" : ",\n{\"fqdn\":";
    appendText(out, f.name(data));
    out += ",\"old_ip\":";
    json::appendQuoted(out, f.address(data).text());
    if (!newIP.empty()) {
      out += ",\"new_ip\":";
      json::appendQuoted(out, newIP);
    }
    out += ",\"file\":";
    appendText(out, data.files[f.file(data)]);
    out += '}';
    if (out.size() > (64u << 10)) {
      sink(out);
      out.clear();
    }
  }
  out += findings.empty() ? "]" : "\n]";
  out += ",\"warnings\":";
  appendMessages(out, data.warnings, sink);
  out += ",\"errors\":";
  appendMessages(out, data.errors, sink);
  out += "}}\n";
  sink(out);
}

std::string impactDocument(const Findings& findings, const ZoneData& data,
                           const nlohmann::ordered_json& arguments, const std::string& newIP) {
  std::string text;
  writeImpactDocument([&](std::string_view piece) { text.append(piece); }, findings, data, arguments, newIP);
  return text;
}

}  // namespace velka::zonerake
