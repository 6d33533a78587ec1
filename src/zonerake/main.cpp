// zonerake: which names of a DNS estate point into given networks.
//
//   zonerake impact --output json --oldip NETWORKS (--file FILES | --files-from LIST | --dir DIR |
//                   --bind NAMED_CONF)...
//
// Options naming inputs or networks may be given many times and add up; the others may be given
// once. Exit status: 0 when the analysis ran (problems of single inputs, a missing folder
// included, are in "errors"), 1 when none of the inputs could be read, 2 for a usage error or an
// input the analysis cannot use.

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "velka/build_settings.h"
#include "zonerake/impact.h"
#include "zonerake/named_conf.h"
#include "zonerake/networks.h"
#include "zonerake/zone_reader.h"

namespace {

namespace stdfs = std::filesystem;
using namespace velka::zonerake;

constexpr const char* kUsage =
    "Usage: zonerake impact [options]\n"
    "\n"
    "Lists the names whose A or AAAA records, directly or through CNAME chains in the data\n"
    "read, lie in the given networks.\n"
    "\n"
    "Options:\n"
    "  --output json        output format (json is the only one)\n"
    "  --oldip NETWORKS     networks (CIDR ranges or addresses) joined by ',' (or ':')\n"
    "  --ipfile FILE        more networks, one per line ('#' starts a comment)\n"
    "  --file FILES         zone files joined by ':' (a path that exists is taken whole)\n"
    "  --files-from LIST    zone files listed in LIST ('-': standard input), one a line or\n"
    "                       separated by NUL bytes\n"
    "  --dir DIR            every regular file below DIR as a zone file (hidden ones left out)\n"
    "  --bind NAMED_CONF    the zones of a BIND configuration\n"
    "The options naming inputs and networks may be repeated.\n"
    "  --newip ADDRESS      reported as new_ip of every result\n"
    "  --cloud PROVIDER     a cloud DNS service (not available in this build)\n"
    "  --version            print the version\n";

struct Options {
  std::string output = "json";
  std::vector<std::string> files, filesFrom, dirs, binds, ipFiles, oldIPs;
  std::string cloud, newIP;
};

int usageError(const std::string& text) {
  std::cerr << "zonerake: " << text << "\n\n" << kUsage;
  return 2;
}

std::vector<std::string> splitFiles(std::string_view joined) {
  std::vector<std::string> out;
  // A path with a colon in it is still one path.
  if (struct stat st {}; joined.find(':') != std::string_view::npos && ::stat(std::string(joined).c_str(), &st) == 0) {
    out.emplace_back(joined);
    return out;
  }
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t colon = joined.find(':', start);
    if (colon == std::string_view::npos) colon = joined.size();
    if (colon > start) out.emplace_back(joined.substr(start, colon - start));
    start = colon + 1;
  }
  return out;
}

std::string absolute(const std::string& path) {
  std::error_code ec;
  const stdfs::path p = stdfs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The paths of a list file: NUL-separated when it holds a NUL byte, else one a line.
velka::Result<std::vector<std::string>> readList(const std::string& from) {
  std::string text;
  if (from == "-") {
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return velka::fail(velka::Error(fmt::format("read standard input: {}", std::strerror(errno))));
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > (256u << 20)) return velka::fail(velka::Error("read standard input: list too long"));
    }
  } else {
    auto read = velka::fs::readFile(from, 256u << 20);
    if (!read) return velka::fail(read.error());
    text = std::move(*read);
  }
  const char separator = text.find('\0') != std::string::npos ? '\0' : '\n';
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    if (separator == '\n' && !piece.empty() && piece.back() == '\r') piece.pop_back();
    if (!piece.empty()) out.push_back(std::move(piece));
    start = end + 1;
  }
  return out;
}

// Every regular file below `dir`, sorted; hidden entries (".git", ".zone.swp") are left out, and
// so are named pipes, sockets and devices, which are counted in `skipped`.
void walk(const std::string& dir, std::vector<std::string>& found, int& skipped, ZoneData& data, int depth = 0) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    data.errors.push_back(Message{printablePath(dir), 0, velka::fs::pathError("open", printablePath(dir), errno).text()});
    return;
  }
  std::vector<std::string> subdirs;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      data.errors.push_back(Message{printablePath(path), 0, velka::fs::pathError("stat", printablePath(path), errno).text()});
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth < 64) subdirs.push_back(path);
    } else if (S_ISREG(st.st_mode)) {
      found.push_back(path);
    } else {
      ++skipped;
    }
  }
  ::closedir(d);
  for (const auto& sub : subdirs) walk(sub, found, skipped, data, depth + 1);
}

int impact(const Options& o) {
  if (o.output != "json") return usageError(fmt::format("unsupported output format: {}", o.output));
  if (!o.cloud.empty()) {
    std::cerr << fmt::format(
        "zonerake: --cloud {}: reading a cloud DNS service needs the provider's API, which this build "
        "cannot reach; export the zones to files and use --file or --dir\n",
        o.cloud);
    return 2;
  }
  if (o.files.empty() && o.filesFrom.empty() && o.dirs.empty() && o.binds.empty())
    return usageError("nothing to read: give --file, --files-from, --dir or --bind");

  std::vector<Network> networks;
  for (const auto& list : o.oldIPs) {
    auto parsed = parseNetworkList(list);
    if (!parsed) return usageError(fmt::format("--oldip: {}", parsed.error().text()));
    networks.insert(networks.end(), parsed->begin(), parsed->end());
  }
  for (const auto& ipFile : o.ipFiles) {
    auto text = velka::fs::readFile(ipFile, 64u << 20);
    if (!text) return usageError(fmt::format("--ipfile: {}", text.error().text()));
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(start, end - start);
      start = end + 1;
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      const std::size_t first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos) continue;
      auto parsed = parseNetworkList(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
      if (!parsed) return usageError(fmt::format("--ipfile {}: {}", ipFile, parsed.error().text()));
      networks.insert(networks.end(), parsed->begin(), parsed->end());
    }
  }
  if (networks.empty()) return usageError("no networks: give --oldip or --ipfile");

  ZoneData data;
  data.keepOnly = networks;
  int inputs = 0;
  nlohmann::ordered_json args;
  args["output"] = o.output;
  auto networkTexts = nlohmann::ordered_json::array();
  for (const auto& n : networks) networkTexts.push_back(n.text());
  args["oldip"] = networkTexts;
  if (!o.newIP.empty()) {
    Address check;
    if (!parseAddress(o.newIP, check)) return usageError(fmt::format("--newip: not an IP address: {}", o.newIP));
    args["newip"] = o.newIP;
  }

  std::vector<std::string> files = o.files;
  for (const auto& from : o.filesFrom) {
    auto listed = readList(from);
    if (!listed) return usageError(fmt::format("--files-from: {}", listed.error().text()));
    files.insert(files.end(), listed->begin(), listed->end());
  }
  if (!files.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& f : files) {
      const std::string path = absolute(f);
      list.push_back(printablePath(path));
      ++inputs;
      readZoneFile(ZoneSource{path, "", ""}, data);
    }
    args["file"] = list;
  }
  if (!o.dirs.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& d : o.dirs) {
      const std::string dir = absolute(d);
      list.push_back(printablePath(dir));
      ++inputs;
      std::vector<std::string> found;
      int skipped = 0;
      walk(dir, found, skipped, data);
      if (skipped > 0)
        data.warnings.push_back(Message{printablePath(dir), 0,
                                        fmt::format("{} entries that are not regular files (named pipes, sockets, "
                                                    "devices) were left out",
                                                    skipped)});
      std::sort(found.begin(), found.end());
      for (const auto& path : found) {
        ++inputs;
        readZoneFile(ZoneSource{path, "", ""}, data);
      }
    }
    args["dir"] = o.dirs.size() == 1 ? list[0] : list;
  }
  if (!o.binds.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& b : o.binds) {
      const std::string conf = absolute(b);
      list.push_back(printablePath(conf));
      ++inputs;
      auto config = readBindConfig(conf, data);
      if (!config) {
        data.errors.push_back(Message{printablePath(conf), 0, config.error().text()});
        continue;
      }
      ++data.filesRead;
      if (config->zones.empty()) data.warnings.push_back(Message{printablePath(conf), 0, "the configuration names no zone files"});
      for (const auto& zone : config->zones) readZoneFile(ZoneSource{zone.file, zone.name, config->directory}, data);
    }
    args["bind"] = o.binds.size() == 1 ? list[0] : list;
  }

  const auto findings = findImpact(data, networks);
  bool written = true;
  writeImpactDocument(
      [&](std::string_view piece) {
        if (written && std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) written = false;
      },
      findings, data, args, o.newIP);
  if (std::fflush(stdout) != 0 || !written) return 1;
  if (inputs > 0 && data.filesRead == 0) {
    std::cerr << "zonerake: none of the inputs could be read";
    for (const auto& e : data.errors) std::cerr << "\n  " << e.text;
    std::cerr << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("no command given");
  if (args[0] == "--version" || args[0] == "version") {
    std::cout << "zonerake " << velka::build::kVersion << "\n";
    return 0;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] != "impact") return usageError(fmt::format("unknown command: {}", args[0]));

  Options o;
  bool outputSet = false, cloudSet = false, newIPSet = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view flag = args[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    std::string value;
    bool hasValue = false;
    if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string_view::npos) {
      value = std::string(flag.substr(eq + 1));
      flag = flag.substr(0, eq);
      hasValue = true;
    } else if (i + 1 < args.size()) {
      value = std::string(args[i + 1]);
    }
    std::vector<std::string>* list = nullptr;
    std::string* single = nullptr;
    bool* once = nullptr;
    if (flag == "--output" || flag == "-o") single = &o.output, once = &outputSet;
    else if (flag == "--cloud") single = &o.cloud, once = &cloudSet;
    else if (flag == "--newip") single = &o.newIP, once = &newIPSet;
    else if (flag == "--oldip") list = &o.oldIPs;
    else if (flag == "--ipfile") list = &o.ipFiles;
    else if (flag == "--dir") list = &o.dirs;
    else if (flag == "--bind") list = &o.binds;
    else if (flag == "--files-from") list = &o.filesFrom;
    else if (flag != "--file") return usageError(fmt::format("unknown option: {}", flag));
    if (!hasValue) {
      if (i + 1 >= args.size()) return usageError(fmt::format("{} needs a value", flag));
      ++i;
    }
    if (single != nullptr) {
      if (*once) return usageError(fmt::format("{} given twice", flag));
      *once = true;
      *single = value;
    } else if (list != nullptr) {
      list->push_back(value);
    } else {
      for (auto& f : splitFiles(value)) o.files.push_back(std::move(f));
    }
  }
  return impact(o);
}
