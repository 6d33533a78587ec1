#include "discovery/plan.h"

#include <arpa/inet.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/log.h"
#include "base/multi_error.h"
#include "base/fs.h"
#include "config/yaml_strict.h"

namespace velka::discovery {

namespace {

namespace stdfs = std::filesystem;

// Plans are a few lines; anything far larger is not a plan and is not read into memory.
constexpr std::size_t kMaxPlanBytes = 16u << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view kindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: return "a mapping";
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Scalar: return "a text";
    default: return "nothing";
  }
}

// The value of `key` in the mapping: an exact match first, else the first key equal to it
// without regard to case. A null node when absent.
YAML::Node member(const YAML::Node& map, std::string_view key) {
  std::optional<YAML::Node> folded;
  for (const auto& entry : map) {
    if (!entry.first.IsScalar()) continue;
    const std::string& name = entry.first.Scalar();
    if (name == key) return entry.second;
    if (!folded && lower(name) == key) folded.emplace(entry.second);
  }
  return folded ? *folded : YAML::Node();
}

Error valueError(const std::string& where, std::string_view what) { return Error(fmt::format("{}: {}", where, what)); }

Result<std::string> readText(const YAML::Node& node, const std::string& where) {
  if (node.IsNull() || !node.IsDefined()) return std::string();
  if (node.IsScalar()) return node.Scalar();
  return fail(valueError(where, fmt::format("expected a text, found {}", kindName(node))));
}

// A list, or a single value counting as a list of one.
template <typename T, typename Read>
Result<std::vector<T>> readList(const YAML::Node& node, const std::string& where, Read read) {
  std::vector<T> out;
  if (node.IsNull() || !node.IsDefined()) return out;
  if (node.IsScalar() && node.Scalar().empty()) return out;
  if (!node.IsSequence()) {
    auto one = read(node, where);
    if (!one) return fail(one.error());
    out.push_back(std::move(*one));
    return out;
  }
  for (std::size_t i = 0; i < node.size(); ++i) {
    auto v = read(node[i], fmt::format("{}[{}]", where, i));
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

Result<std::uint16_t> readPort(const YAML::Node& node, const std::string& where) {
  if (!node.IsScalar()) return fail(valueError(where, fmt::format("expected a port number, found {}", kindName(node))));
  const std::string& text = node.Scalar();
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || p != end || value > 65535)
    return fail(valueError(where, fmt::format("cannot read \"{}\" as a port number (0 to 65535)", text)));
  return static_cast<std::uint16_t>(value);
}

constexpr std::string_view kEntryKeys[] = {"networks", "name", "tcp_ports", "dns_service", "path_to_bind", "zonefiles"};

// The keys of a mapping that are none of `known` (without regard to case).
template <std::size_t N>
std::vector<std::string> unknownKeys(const YAML::Node& map, const std::string_view (&known)[N]) {
  std::vector<std::string> out;
  for (const auto& entry : map) {
    const std::string name = entry.first.IsScalar() ? entry.first.Scalar() : std::string("?");
    if (std::find(std::begin(known), std::end(known), lower(name)) == std::end(known)) out.push_back(name);
  }
  return out;
}

std::string knownList() {
  std::string out;
  for (auto k : kEntryKeys) out += (out.empty() ? "" : ", ") + std::string(k);
  return out;
}

Result<Discovery> readEntry(const YAML::Node& node, const std::string& where) {
  Discovery d;
  d.where = where;
  if (node.IsNull()) return d;
  if (!node.IsMap()) return fail(valueError(where, fmt::format("expected a mapping, found {}", kindName(node))));
  auto networks = readList<std::string>(member(node, "networks"), where + ".networks", readText);
  if (!networks) return fail(networks.error());
  d.networks = std::move(*networks);
  auto name = readText(member(node, "name"), where + ".name");
  if (!name) return fail(name.error());
  d.name = std::move(*name);
  auto ports = readList<std::uint16_t>(member(node, "tcp_ports"), where + ".tcp_ports", readPort);
  if (!ports) return fail(ports.error());
  d.tcpPorts = std::move(*ports);
  auto service = readText(member(node, "dns_service"), where + ".dns_service");
  if (!service) return fail(service.error());
  d.dnsService = std::move(*service);
  auto bind = readText(member(node, "path_to_bind"), where + ".path_to_bind");
  if (!bind) return fail(bind.error());
  d.pathToBIND = std::move(*bind);
  auto zones = readList<std::string>(member(node, "zonefiles"), where + ".zonefiles", readText);
  if (!zones) return fail(zones.error());
  d.zoneFiles = std::move(*zones);
  if (!d.name.empty()) d.where = fmt::format("{} (\"{}\")", where, d.name);
  return d;
}

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string expandVariables(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    std::string name;
    std::size_t next = i + 1;
    if (s[next] == '{') {
      const std::size_t close = s.find('}', next);
      if (close == std::string_view::npos || close == next + 1) {
        out.push_back('$');
        continue;
      }
      name = std::string(s.substr(next + 1, close - next - 1));
      next = close + 1;
    } else {
      while (next < s.size() && isNameChar(s[next])) ++next;
      if (next == i + 1) {
        out.push_back('$');
        continue;
      }
      name = std::string(s.substr(i + 1, next - i - 1));
    }
    if (const char* v = std::getenv(name.c_str())) out += v;
    i = next - 1;
  }
  return out;
}

// expandPath, logging a failure and going on with the text as it was.
std::string expandLogged(const std::string& path) {
  auto expanded = expandPath(path);
  if (expanded) return *expanded;
  log::global().with("path", path).withErr(expanded.error()).errorf("Failed to expand {}", path);
  return path;
}

// The path made absolute against the plan's folder, or nullopt when it already was.
std::optional<std::string> joinedToBase(const std::string& path, const std::string& basedir) {
  if (!path.empty() && path.front() == '/') return std::nullopt;
  std::string joined = (stdfs::path(basedir) / path).lexically_normal().string();
  return joined;
}

}  // namespace

Result<std::string> readPlanFile(const std::string& path) { return fs::readFile(path, kMaxPlanBytes); }

namespace {

Status adjustZoneFiles(Discovery& d, std::vector<std::string>* warnings) {
  std::vector<Error> errors;
  std::vector<std::string> files;
  std::vector<std::string> skipped;
  for (const auto& original : d.zoneFiles) {
    std::string pattern = expandLogged(fixStarGlob(original));
    if (auto joined = joinedToBase(pattern, d.plan->basedir)) {
      pattern = std::move(*joined);
      log::global().infof("Using {} as zonefile pattern", pattern);
    }
    auto matched = expandZonePattern(pattern, &skipped);
    if (!matched) {
      if (warnings) warnings->push_back(fmt::format("{}: zonefiles: {}", d.where, matched.error().text()));
      errors.push_back(std::move(matched.error()));
      continue;
    }
    files.insert(files.end(), matched->begin(), matched->end());
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  d.zoneFiles = std::move(files);
  for (const auto& path : skipped) {
    log::global().with("path", path).warnf("Skipping {}: not a regular file", path);
    if (warnings) warnings->push_back(fmt::format("{}: zonefiles: {} is not a regular file (a named pipe, socket or device); left out", d.where, path));
  }
  if (!errors.empty()) return fail(multiError(errors));
  return {};
}

Status adjustDNSService(Discovery& d) {
  if (d.dnsService.empty() || knownDNSServices().contains(d.dnsService)) return {};
  Error e(fmt::format("invalid DNS service: {}", d.dnsService));
  d.dnsService.clear();
  return fail(std::move(e));
}

Status adjustBindConfig(Discovery& d) {
  if (d.pathToBIND.empty()) return {};
  std::string path = expandLogged(d.pathToBIND);
  if (auto joined = joinedToBase(path, d.plan->basedir)) {
    path = std::move(*joined);
    log::global().infof("Using {} as path to BIND", path);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int errnum = errno;
    d.pathToBIND.clear();
    return fail(fs::pathError("stat", path, errnum));
  }
  if (!S_ISREG(st.st_mode)) {
    d.pathToBIND.clear();
    return fail(Error(fmt::format("{}: only regular files or symlinks are accepted", path)));
  }
  d.pathToBIND = std::move(path);
  return {};
}

}  // namespace

const std::map<std::string, std::string>& knownDNSServices() {
  static const std::map<std::string, std::string> services = {{"aws", "Amazon Route 53"}};
  return services;
}

namespace {

// A network as zonerake reads one: an address, or an address and a prefix length.
bool isNetwork(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::string address(text.substr(0, slash));
  unsigned char buf[16];
  int max = 0;
  if (::inet_pton(AF_INET, address.c_str(), buf) == 1) {
    max = 32;
  } else if (::inet_pton(AF_INET6, address.c_str(), buf) == 1) {
    max = 128;
  } else {
    return false;
  }
  if (slash == std::string_view::npos) return true;
  const std::string_view digits = text.substr(slash + 1);
  int prefix = -1;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
  return !digits.empty() && digits.size() <= 3 && ec == std::errc() && p == digits.data() + digits.size() && prefix >= 0 &&
         prefix <= max;
}

std::string trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") + 1 - first));
}

}  // namespace

bool Discovery::sanitize(std::vector<std::string>* warnings) {
  auto warn = [&](std::string text) {
    if (warnings) warnings->push_back(fmt::format("{}: {}", where.empty() ? name : where, text));
  };
  // Networks that do not parse would make the analyser refuse the whole entry: left out here,
  // and said.
  std::vector<std::string> good;
  for (const auto& n : networks) {
    const std::string t = trimmed(n);
    if (t.empty()) continue;
    if (isNetwork(t)) {
      good.push_back(t);
    } else {
      log::global().with("network", n).errorf("Ignoring network {} of {}: not a CIDR range or an IP address", n, name);
      warn(fmt::format("networks: \"{}\" is not a CIDR range or an IP address; left out", n));
    }
  }
  networks = std::move(good);
  if (networks.empty()) {
    log::global()
        .withErr(Error(fmt::format("no networks in {}", name)))
        .errorf("Failed to validate discovery data from {}", name);
    warn("networks: none given (or none valid); the entry is skipped");
    return false;
  }
  if (tcpPorts.empty()) {
    log::global().errorf("No tcp_ports in {}: no pair can be tested", name);
    warn("tcp_ports: none given; nothing can be tested");
  }
  if (auto st = adjustZoneFiles(*this, warnings); !st)
    log::global().withErr(st.error()).errorf("Failed to adjust zone files from {}", name);
  if (auto st = adjustDNSService(*this); !st) {
    log::global().withErr(st.error()).errorf("Failed to adjust DNS service from {}", name);
    warn(fmt::format("dns_service: {}", st.error().text()));
  }
  if (auto st = adjustBindConfig(*this); !st) {
    log::global().withErr(st.error()).errorf("Failed to adjust BIND config from {}", name);
    warn(fmt::format("path_to_bind: {}", st.error().text()));
  }
  if (zoneFiles.empty() && dnsService.empty() && pathToBIND.empty()) {
    log::global().errorf("No zonefiles, dns_service or path_to_bind was provided in {}", name);
    warn("no zonefiles, dns_service or path_to_bind left; the entry is skipped");
    return false;
  }
  return true;
}

Result<std::vector<Discovery>> decodePlan(std::string_view yaml, std::vector<std::string>* warnings) {
  auto loaded = config::loadYamlStrict(yaml);
  if (!loaded) return fail(loaded.error());
  YAML::Node root = *loaded;
  std::vector<Discovery> entries;
  if (root.IsNull() || !root.IsDefined()) return entries;
  if (!root.IsMap()) return fail(Error(fmt::format("yaml: expected a mapping at the top, found {}", kindName(root))));
  try {
    static constexpr std::string_view kTopKeys[] = {"discovery"};
    if (warnings)
      for (const auto& k : unknownKeys(root, kTopKeys))
        warnings->push_back(fmt::format("unknown key \"{}\" at the top (known: discovery); ignored", k));
    auto list = readList<Discovery>(member(root, "discovery"), "discovery", readEntry);
    if (!list) return fail(list.error());
    entries = std::move(*list);
    const YAML::Node items = member(root, "discovery");
    for (std::size_t i = 0; warnings && i < entries.size(); ++i) {
      const YAML::Node item = items.IsSequence() ? items[i] : items;
      if (!item.IsMap()) continue;
      for (const auto& k : unknownKeys(item, kEntryKeys))
        warnings->push_back(fmt::format("{}: unknown key \"{}\" (known: {}); ignored", entries[i].where, k, knownList()));
    }
    if (warnings && !member(root, "discovery").IsDefined())
      warnings->push_back("no \"discovery\" list; the plan has no entries");
  } catch (const YAML::Exception& e) {
    return fail(Error(fmt::format("yaml: {}", e.what())));
  }
  return entries;
}

Result<std::unique_ptr<Plan>> newPlan(std::string_view yaml, std::string basedir) {
  auto plan = std::make_unique<Plan>();
  auto entries = decodePlan(yaml, &plan->warnings);
  if (!entries) return fail(entries.error());
  plan->basedir = std::move(basedir);
  for (auto& entry : *entries) {
    entry.plan = plan.get();
    if (entry.sanitize(&plan->warnings)) plan->discovery.push_back(std::move(entry));
  }
  return plan;
}

std::string planBasedir(const std::string& path) {
  std::error_code ec;
  stdfs::path absolute = stdfs::absolute(path, ec);
  if (ec) absolute = stdfs::path(path);
  return absolute.lexically_normal().parent_path().string();
}

Result<std::string> expandPath(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.front() == '~') {
    if (out.size() > 1 && out[1] != '/') return fail(Error("cannot expand user-specific home dir"));
    const std::string home = homeDir();
    if (home.empty()) return fail(Error("cannot find the home directory"));
    out = home + out.substr(1);
  }
  return expandVariables(out);
}

std::string fixStarGlob(std::string_view pattern) {
  std::string p(pattern);
  if (p.size() >= 2 && p.ends_with("*\\")) p.pop_back();
  while (p == "*" || p.ends_with("/*")) p.pop_back();
  return p;
}

Result<std::vector<std::string>> expandZonePattern(const std::string& pattern, std::vector<std::string>* skipped) {
  glob_t g{};
  const int rc = ::glob(pattern.c_str(), 0, nullptr, &g);
  std::vector<std::string> matches;
  if (rc == 0)
    for (std::size_t i = 0; i < g.gl_pathc; ++i) {
      const std::string m = g.gl_pathv[i];
      const std::string base = stdfs::path(m).filename().string();
      if (base != "." && base != "..") matches.push_back(m);
    }
  ::globfree(&g);
  if (rc != 0 && rc != GLOB_NOMATCH) return fail(Error(fmt::format("match {}: the pattern cannot be expanded", pattern)));
  if (matches.empty()) return fail(Error(fmt::format("no file or directory matches path: {}", pattern)));

  std::vector<std::string> files;
  auto take = [&](const std::string& path, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
      files.push_back(path);
    } else if (skipped) {
      skipped->push_back(path);
    }
  };
  for (const auto& m : matches) {
    struct stat st {};
    if (::stat(m.c_str(), &st) != 0) return fail(fs::pathError("stat", m, errno));
    if (!S_ISDIR(st.st_mode)) {
      take(m, st);
      continue;
    }
    std::error_code ec;
    stdfs::recursive_directory_iterator it(m, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string base = it->path().filename().string();
      if (!base.empty() && base[0] == '.') {
        std::error_code dirEc;
        if (it->is_directory(dirEc)) it.disable_recursion_pending();
        continue;
      }
      if (it.depth() > 64) it.disable_recursion_pending();
      struct stat entry {};
      if (::stat(it->path().c_str(), &entry) != 0 || S_ISDIR(entry.st_mode)) continue;
      take(it->path().string(), entry);
    }
    if (ec) return fail(Error(fmt::format("walk {}: {}", m, ec.message())));
  }
  return files;
}

}  // namespace velka::discovery
