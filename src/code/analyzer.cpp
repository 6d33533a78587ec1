#include "code/analyzer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/task_group.h"
#include "code/analyzers.h"
#include "logs/time.h"

namespace velka::code {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct Registry {
  std::mutex mu;
  std::map<AnalyzerName, std::shared_ptr<Analyzer>> analyzers;
};

void add(Registry& r, const AnalyzerName& name, std::shared_ptr<Analyzer> analyzer) {
  if (r.analyzers.contains(name)) {
    std::fprintf(stderr, "analyzer %s already registered\n", name.c_str());
    std::abort();
  }
  r.analyzers[name] = std::move(analyzer);
}

Registry& registry() {
  static Registry* r = [] {
    auto* made = new Registry();
    for (auto& [name, analyzer] : builtinAnalyzers()) add(*made, name, std::move(analyzer));
    return made;
  }();
  return *r;
}

/// Go's HTML-safe JSON: <, > and & only ever occur inside strings, so the text can be escaped
/// after serialisation.
std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Result<Clock::time_point> parseTime(const std::string& text) {
  auto t = logs::parseRFC3339(text);
  if (!t) return fail("parsing time \"" + text + "\" as RFC 3339 failed");
  // The clock counts nanoseconds in 64 bits (from 1677 to 2262): a time from a result file
  // outside that span is refused instead of wrapping around.
  using std::chrono::seconds;
  const seconds whole(t->sec);
  if (whole < std::chrono::ceil<seconds>(Clock::time_point::min().time_since_epoch()) ||
      whole > std::chrono::floor<seconds>(Clock::time_point::max().time_since_epoch()) - seconds(1)) {
    return fail("parsing time \"" + text + "\" as RFC 3339: out of range");
  }
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(whole) + std::chrono::nanoseconds(t->nsec));
}

}  // namespace

std::string formatTime(Clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t sec = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  auto nsec = static_cast<std::int32_t>(ns - sec * 1000000000);
  std::time_t tt = static_cast<std::time_t>(sec);
  std::tm local{};
  ::localtime_r(&tt, &local);
  auto text = logs::formatRFC3339(logs::Time{sec, nsec, static_cast<std::int32_t>(local.tm_gmtoff)});
  return text.value_or("");
}

std::string resultsDocument(const AnalyzeResults& results) {
  OrderedJson doc = OrderedJson::array();
  for (const auto& r : results) {
    OrderedJson item;
    item["analyzer_name"] = r.analyzerName;
    item["analyzer_version"] = r.analyzerVersion;
    item["analyzer_args"] = r.analyzerArgs;
    item["started_at"] = formatTime(r.startedAt);
    item["completed_at"] = formatTime(r.completedAt);
    item["artifact"] = Json::parse(r.artifact.empty() ? std::string("null") : r.artifact, nullptr, false);
    doc.push_back(std::move(item));
  }
  return escapeHtml(doc.dump(2)) + "\n";
}

Status exportResults(const AnalyzeResults& results, const std::string& path) {
  if (auto made = fs::makePath(path); !made) return made;
  std::string text = resultsDocument(results);
  mode_t mask = ::umask(0);
  ::umask(mask);
  return fs::writeFileAtomic(path, text, 0666 & ~mask);
}

Result<AnalyzeResults> loadResults(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fs::pathError("open", path, errno));
  std::ostringstream text;
  text << in.rdbuf();
  Json doc;
  try {
    doc = Json::parse(text.str());
  } catch (const Json::exception& e) {
    return fail(Error(e.what()));
  }
  if (!doc.is_array()) return fail("json: cannot unmarshal " + std::string(doc.type_name()) + " into Go value of type analyzers.AnalyzeResults");
  AnalyzeResults results;
  for (const auto& item : doc) {
    if (!item.is_object()) return fail("json: cannot unmarshal " + std::string(item.type_name()) + " into Go value of type analyzers.AnalyzeResult");
    AnalyzeResult r;
    auto text = [&item](const char* key) -> Result<std::string> {
      if (!item.contains(key) || item[key].is_null()) return std::string();
      if (!item[key].is_string()) return fail("json: cannot unmarshal " + std::string(item[key].type_name()) + " into Go struct field AnalyzeResult." + key + " of type string");
      return item[key].get<std::string>();
    };
    auto name = text("analyzer_name");
    auto version = text("analyzer_version");
    auto started = text("started_at");
    auto completed = text("completed_at");
    for (auto* t : {&name, &version, &started, &completed}) {
      if (!*t) return fail(t->error());
    }
    r.analyzerName = *name;
    r.analyzerVersion = *version;
    if (item.contains("analyzer_args") && item["analyzer_args"].is_array()) {
      for (const auto& a : item["analyzer_args"]) {
        if (a.is_string()) r.analyzerArgs.push_back(a.get<std::string>());
      }
    }
    for (auto [t, out] : {std::pair{&*started, &r.startedAt}, std::pair{&*completed, &r.completedAt}}) {
      if (t->empty()) continue;
      auto parsed = parseTime(*t);
      if (!parsed) return fail(parsed.error());
      *out = *parsed;
    }
    r.artifact = item.contains("artifact") ? item["artifact"].dump() : "null";
    results.push_back(std::move(r));
  }
  return results;
}

void registerAnalyzer(const AnalyzerName& name, std::shared_ptr<Analyzer> analyzer) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  add(r, name, std::move(analyzer));
}

std::vector<std::string> withoutPasswords(const std::vector<std::string>& args) {
  static const std::string kOptions[] = {"--velka-password", "--vsphere-password"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool dropped = false;
    for (const auto& option : kOptions) {
      if (args[i] == option) {
        ++i;  // its value too
        dropped = true;
        break;
      }
      // The value in the same argument would leak just the same.
      if (args[i].starts_with(option + "=")) {
        dropped = true;
        break;
      }
    }
    if (!dropped) out.push_back(args[i]);
  }
  return out;
}

std::vector<std::string> programArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return withoutPasswords(args);
}

Outcome analyze(const Context& ctx, const std::vector<AnalyzerName>& names, const AnalyzeRequest& request) {
  auto& r = registry();
  std::vector<std::shared_ptr<Analyzer>> chosen;
  {
    std::lock_guard lock(r.mu);
    if (r.analyzers.empty()) return Outcome{{}, Error("not enough analyzers provided")};
    for (const auto& name : names) {
      auto it = r.analyzers.find(name);
      if (it == r.analyzers.end()) {
        Error e(std::string(kUnknownAnalyzer), "unknown Analyzer name " + name);
        e.set("Name", name);
        return Outcome{{}, e};
      }
      chosen.push_back(it->second);
    }
  }
  // The engine would make a missing bind-mount source as an empty folder (as root, on the
  // user's machine) and the tools would analyse nothing: refuse before any container runs.
  for (const auto& path : request.sourcePaths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Outcome{{}, fs::pathError("stat", path, errno)};
  }
  // The first failure cancels the others' engine calls through the shared context.
  Context shared = ctx.withCancel();
  std::mutex mu;
  Outcome outcome;
  std::optional<Error> first;
  TaskGroup group;
  const auto args = programArgs();
  for (const auto& analyzer : chosen) {
    group.start([&, analyzer](std::stop_token) -> Status {
      AnalyzeResult result;
      result.startedAt = Clock::now();
      auto fail = [&shared, &mu, &first](Error e) -> Status {
        {
          // Recorded before the others are cancelled, which then fail too, possibly sooner.
          std::lock_guard lock(mu);
          if (!first) first = e;
        }
        shared.cancel();
        return std::unexpected(std::move(e));
      };
      // The version query is a container run of its own that does not depend on the analysis:
      // it runs alongside, so a run costs about one container's time, not two.
      std::string version;
      std::jthread versionQuery([&version, &analyzer, &shared] { version = analyzer->getVersion(shared); });
      auto report = analyzer->analyze(shared, request);
      if (!report) return fail(report.error());
      Json doc;
      try {
        doc = Json::parse(*report);
      } catch (const Json::exception& e) {
        return fail(Error(e.what()));
      }
      result.artifact = doc.dump();
      result.analyzerName = analyzer->getName(shared);
      versionQuery.join();
      result.analyzerVersion = version;
      result.analyzerArgs = args;
      result.completedAt = Clock::now();
      std::lock_guard lock(mu);
      outcome.results.push_back(std::move(result));
      return {};
    });
  }
  if (auto done = group.wait(); !done) outcome.error = first ? *first : done.error();
  return outcome;
}

}  // namespace velka::code
