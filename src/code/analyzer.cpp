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
#include "code/report_json.h"
#include "base/io.h"
#include "base/json.h"
#include "logs/time.h"

namespace velka::code {

namespace {

using Json = nlohmann::json;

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

namespace {

// The bytes of one artifact, read from its file.
class ArtifactInput : public io::Input {
 public:
  ArtifactInput(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), at_(offset), left_(size) {}
  ~ArtifactInput() override { ::close(fd_); }
  long read(char* buf, std::size_t n) override {
    if (left_ == 0) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
    for (;;) {
      ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(at_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      // A file that shrank since it was checked.
      if (got == 0) return -1;
      at_ += static_cast<std::uint64_t>(got);
      left_ -= static_cast<std::uint64_t>(got);
      return static_cast<long>(got);
    }
  }

 private:
  int fd_;
  std::uint64_t at_;
  std::uint64_t left_;
};

// A value of the structure around the artifacts, small by nature: copied compact and decoded.
constexpr std::size_t kMaxSmallValue = 1 << 20;

Result<Json> readSmallValue(JsonSource& source) {
  JsonLayout compact;
  JsonCopier copier(source, &compact, false);
  std::string text;
  for (;;) {
    auto piece = copier.next();
    if (!piece) return fail(piece.error());
    if (piece->empty()) break;
    text.append(*piece);
    if (text.size() > kMaxSmallValue) return fail(Error(std::string(kJsonSyntaxError), "a value longer than 1 MiB"));
  }
  auto value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail(Error(std::string(kJsonSyntaxError), "invalid \\u escape in " + text.substr(0, 64)));
  return value;
}

std::string kindOf(int c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

}  // namespace

Result<std::unique_ptr<io::Input>> openArtifact(const Artifact& artifact) {
  if (artifact.path.empty()) return std::unique_ptr<io::Input>(std::make_unique<io::StringInput>("null"));
  int fd = ::open(artifact.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fs::pathError("open", artifact.path, errno));
  return std::unique_ptr<io::Input>(std::make_unique<ArtifactInput>(fd, artifact.offset, artifact.size));
}

Result<Artifact> checkReport(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(fs::pathError("stat", path, errno));
  Artifact artifact{path, 0, static_cast<std::uint64_t>(st.st_size)};
  auto in = openArtifact(artifact);
  if (!in) return fail(in.error());
  if (auto checked = copyJson(**in, nullptr); !checked) return fail(checked.error());
  return artifact;
}

Status writeResults(const AnalyzeResults& results, io::Output& out) {
  auto put = [&out](const std::string& text) -> Status {
    if (!out.write(text)) return fail(fs::writeErrorOf(out));
    return {};
  };
  if (results.empty()) return put("[]\n");
  static const JsonLayout kNested{"    ", "  "};
  std::string text = "[\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    text += "  {\n    \"analyzer_name\": " + json::quote(r.analyzerName) + ",\n    \"analyzer_version\": " +
            json::quote(r.analyzerVersion) + ",\n    \"analyzer_args\": ";
    if (r.analyzerArgs.empty()) {
      text += "[]";
    } else {
      text += "[";
      for (std::size_t k = 0; k < r.analyzerArgs.size(); ++k)
        text += (k == 0 ? "\n      " : ",\n      ") + json::quote(r.analyzerArgs[k]);
      text += "\n    ]";
    }
    text += ",\n    \"started_at\": " + json::quote(formatTime(r.startedAt)) + ",\n    \"completed_at\": " +
            json::quote(formatTime(r.completedAt)) + ",\n    \"artifact\": ";
    if (auto st = put(text); !st) return st;
    auto in = openArtifact(r.artifact);
    if (!in) return fail(in.error());
    if (auto copied = copyJson(**in, &out, kNested); !copied) {
      if (copied.error().is(kJsonSyntaxError))
        return fail(Error::wrap(copied.error(), "the report of " + r.analyzerName + " is not JSON"));
      return copied;
    }
    text = i + 1 < results.size() ? "\n  },\n" : "\n  }\n";
  }
  return put(text + "]\n");
}

Result<std::string> resultsDocument(const AnalyzeResults& results) {
  io::StringOutput out;
  if (auto st = writeResults(results, out); !st) return fail(st.error());
  return out.str();
}

Status exportResults(const AnalyzeResults& results, const std::string& path) {
  if (auto made = fs::makePath(path); !made) return made;
  mode_t mask = ::umask(0);
  ::umask(mask);
  auto file = fs::AtomicFile::create(path, 0666 & ~mask);
  if (!file) return fail(file.error());
  (*file)->discardOnSignal();
  if (auto written = writeResults(results, **file); !written) {
    // The file's own reason for a failed write comes with its commit.
    if ((*file)->writeError() != nullptr) return (*file)->commit();
    return written;
  }
  return (*file)->commit();
}

Result<AnalyzeResults> loadResults(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fs::pathError("open", path, errno));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  io::FdInput file(fd);
  JsonSource src(file);
  auto syntax = [&src, &path](std::string what) -> Error {
    if (src.readError()) return Error::wrap(*src.readError(), "read " + path);
    return Error(std::string(kJsonSyntaxError), what + " at " + src.where());
  };
  auto expect = [&](char c, std::string_view where) -> Status {
    src.skipSpace();
    if (src.peek() != c) return fail(syntax("expected '" + std::string(1, c) + "' " + std::string(where)));
    src.take();
    return {};
  };
  auto typeError = [](int c, std::string_view type) {
    return Error("json: cannot unmarshal " + kindOf(c) + " into Go value of type " + std::string(type));
  };

  AnalyzeResults results;
  src.skipSpace();
  if (src.peek() < 0) return fail(syntax("unexpected end of the text"));
  if (src.peek() != '[') return fail(typeError(src.peek(), "analyzers.AnalyzeResults"));
  src.take();
  src.skipSpace();
  bool more = src.peek() != ']';
  if (!more) src.take();
  while (more) {
    src.skipSpace();
    if (src.peek() != '{') {
      if (src.peek() < 0) return fail(syntax("unexpected end of the text"));
      return fail(typeError(src.peek(), "analyzers.AnalyzeResult"));
    }
    src.take();
    AnalyzeResult r;
    bool hasArtifact = false;
    src.skipSpace();
    bool members = src.peek() != '}';
    if (!members) src.take();
    while (members) {
      src.skipSpace();
      auto key = readSmallValue(src);
      if (!key) return fail(key.error());
      if (!key->is_string()) return fail(syntax("expected a member name"));
      if (auto st = expect(':', "after a member name"); !st) return fail(st.error());
      src.skipSpace();
      const std::string name = key->get<std::string>();
      if (name == "artifact") {
        const std::uint64_t begin = src.offset();
        JsonCopier check(src, nullptr, false);
        if (auto st = check.finish(); !st) return fail(st.error());
        r.artifact = Artifact{path, begin, src.offset() - begin};
        hasArtifact = true;
      } else {
        const int first = src.peek();
        auto value = readSmallValue(src);
        if (!value) return fail(value.error());
        std::string* text = name == "analyzer_name"      ? &r.analyzerName
                            : name == "analyzer_version" ? &r.analyzerVersion
                                                         : nullptr;
        std::string time;
        if (name == "started_at" || name == "completed_at") text = &time;
        if (text != nullptr && !value->is_null()) {
          if (!value->is_string())
            return fail("json: cannot unmarshal " + kindOf(first) + " into Go struct field AnalyzeResult." + name +
                        " of type string");
          *text = value->get<std::string>();
        }
        if (name == "analyzer_args" && value->is_array()) {
          for (const auto& a : *value)
            if (a.is_string()) r.analyzerArgs.push_back(a.get<std::string>());
        }
        if (!time.empty()) {
          auto parsed = parseTime(time);
          if (!parsed) return fail(parsed.error());
          (name == "started_at" ? r.startedAt : r.completedAt) = *parsed;
        }
      }
      src.skipSpace();
      const int c = src.peek();
      if (c >= 0) src.take();
      if (c == '}') break;
      if (c != ',') return fail(syntax(c < 0 ? "unexpected end of the text" : "expected ',' or '}' in an object"));
    }
    // No report: written back as null (an artifact without a file).
    if (!hasArtifact) r.artifact = Artifact{};
    results.push_back(std::move(r));
    src.skipSpace();
    const int c = src.peek();
    if (c >= 0) src.take();
    if (c == ']') break;
    if (c != ',') return fail(syntax(c < 0 ? "unexpected end of the text" : "expected ',' or ']' in a list"));
  }
  src.skipSpace();
  if (src.peek() >= 0) return fail(syntax("unexpected text after the end of the value"));
  if (src.readError()) return fail(*src.readError());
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
      result.analyzerName = analyzer->getName(shared);
      // Checked once as it is read; copied from its file when the results are written or sent.
      auto artifact = checkReport(*report);
      if (!artifact) {
        if (artifact.error().is(kJsonSyntaxError))
          return fail(Error::wrap(artifact.error(), "the report of " + result.analyzerName + " is not JSON"));
        return fail(Error::wrap(artifact.error(), "the report of " + result.analyzerName));
      }
      result.artifact = std::move(*artifact);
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
