#include "discovery/impact.h"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/process.h"

namespace velka::discovery {

namespace {

using json = nlohmann::json;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The member `key` of an object (exact name first, then without regard to case), or null.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(std::string(key)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (sameFolded(it.key(), key)) return &*it;
  return nullptr;
}

Error typeError(std::string_view where, const json& value, std::string_view wanted) {
  return Error(fmt::format("zonerake: cannot read {} of \"{}\" as {}", value.type_name(), where, wanted));
}

Status readString(const json& object, std::string_view key, std::string_view where, std::string& target) {
  const json* v = member(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return fail(typeError(where, *v, "a text"));
  target = v->get<std::string>();
  return {};
}

Status readAddress(const json& object, std::string_view key, std::string_view where, std::string& target) {
  if (auto st = readString(object, key, where, target); !st) return st;
  if (target.empty()) return {};
  unsigned char buf[16];
  if (::inet_pton(AF_INET, target.c_str(), buf) != 1 && ::inet_pton(AF_INET6, target.c_str(), buf) != 1)
    return fail(Error(fmt::format("zonerake: invalid IP address in \"{}\": {}", where, target)));
  return {};
}

Status readMessages(const json& object, std::string_view key, std::string_view where,
                    std::vector<std::map<std::string, std::string>>& target) {
  const json* list = member(object, key);
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) return fail(typeError(where, *list, "a list"));
  for (const auto& item : *list) {
    if (item.is_null()) {
      target.emplace_back();
      continue;
    }
    if (!item.is_object()) return fail(typeError(where, item, "an object"));
    std::map<std::string, std::string> entry;
    for (auto it = item.begin(); it != item.end(); ++it) {
      if (it->is_null()) continue;
      if (!it->is_string()) return fail(typeError(fmt::format("{}.{}", where, it.key()), *it, "a text"));
      entry[it.key()] = it->get<std::string>();
    }
    target.push_back(std::move(entry));
  }
  return {};
}

Status readData(const json& data, ImpactResponse& response) {
  if (data.is_null()) return {};
  if (!data.is_object()) return fail(typeError("data", data, "an object"));
  if (const json* results = member(data, "results"); results != nullptr && !results->is_null()) {
    if (!results->is_array()) return fail(typeError("data.results", *results, "a list"));
    for (const auto& item : *results) {
      ImpactResult r;
      if (!item.is_null()) {
        if (!item.is_object()) return fail(typeError("data.results", item, "an object"));
        if (auto st = readString(item, "fqdn", "data.results.fqdn", r.fqdn); !st) return st;
        if (auto st = readAddress(item, "old_ip", "data.results.old_ip", r.oldIP); !st) return st;
        if (auto st = readAddress(item, "new_ip", "data.results.new_ip", r.newIP); !st) return st;
        if (auto st = readString(item, "file", "data.results.file", r.file); !st) return st;
      }
      response.results.push_back(std::move(r));
    }
  }
  if (auto st = readMessages(data, "warnings", "data.warnings", response.warnings); !st) return st;
  return readMessages(data, "errors", "data.errors", response.errors);
}

}  // namespace

nlohmann::ordered_json impactConfigJson(const ImpactConfig& c) {
  return nlohmann::ordered_json{{"Hidden", c.hidden}, {"Default", c.useDefault}, {"Files", c.files},
                                {"Dir", c.dir},       {"IPFile", c.ipFile},      {"Cloud", c.cloud},
                                {"OldIP", c.oldIP},   {"NewIP", c.newIP},        {"BIND", c.bind}};
}

std::vector<std::string> impactArguments(const ImpactConfig& c) {
  std::vector<std::string> args{"impact", "--output", "json"};
  if (!c.files.empty()) args.insert(args.end(), {"--file", joined(c.files, ":")});
  if (!c.dir.empty()) args.insert(args.end(), {"--dir", c.dir});
  if (c.hidden) args.emplace_back("--hidden");
  if (!c.ipFile.empty()) args.insert(args.end(), {"--ipfile", c.ipFile});
  if (!c.cloud.empty()) args.insert(args.end(), {"--cloud", c.cloud});
  if (!c.oldIP.empty()) args.insert(args.end(), {"--oldip", joined(c.oldIP, ":")});
  if (!c.newIP.empty()) args.insert(args.end(), {"--newip", c.newIP});
  if (c.useDefault) args.emplace_back("--default");
  if (!c.bind.empty()) args.insert(args.end(), {"--bind", c.bind});
  return args;
}

Result<std::optional<ImpactResponse>> decodeImpactResponse(std::string_view text) {
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) {
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    return fail(Error(blank ? "zonerake: unexpected end of JSON input" : "zonerake: invalid JSON output"));
  }
  if (doc.is_null()) return std::optional<ImpactResponse>();
  if (!doc.is_object()) return fail(typeError("the answer", doc, "an object"));
  ImpactResponse response;
  if (auto st = readString(doc, "date", "date", response.date); !st) return fail(st.error());
  if (auto st = readString(doc, "version", "version", response.version); !st) return fail(st.error());
  if (const json* args = member(doc, "arguments"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return fail(typeError("arguments", *args, "an object"));
    response.arguments = args->dump();
  }
  if (const json* data = member(doc, "data"); data != nullptr) {
    if (auto st = readData(*data, response); !st) return fail(st.error());
  }
  return std::optional<ImpactResponse>(std::move(response));
}

Result<std::string> locateZonerake() {
  auto found = process::lookPath("zonerake");
  if (found) return found;
  if (auto dir = process::executableDir()) {
    if (auto beside = process::lookPath(*dir + "/zonerake")) return beside;
  }
  return found;
}

Result<std::optional<ImpactResponse>> impact(const ImpactConfig& config) {
  const std::vector<std::string> args = impactArguments(config);
  log::global().infof("Running zonerake impact with arguments={}", joined(args, " "));
  auto path = locateZonerake();
  if (!path) return fail(path.error());
  process::Command command;
  command.path = *path;
  command.args = args;
  auto outcome = process::run(command);
  if (!outcome) return fail(outcome.error());
  if (outcome->exitStatus != 0) {
    std::string reason = outcome->err;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (reason.empty() && outcome->signal != 0) reason = fmt::format("signal: {}", ::strsignal(outcome->signal));
    return fail(Error(fmt::format("zonerake: abnormal termination: {}", reason)));
  }
  return decodeImpactResponse(outcome->out);
}

}  // namespace velka::discovery
