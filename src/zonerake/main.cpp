// zonerake: which names of a DNS estate point into given networks.
//
//   zonerake impact --output json --oldip NETWORKS (--file FILES | --dir DIR | --bind NAMED_CONF)
//
// Exit status: 0 when the analysis ran (problems of single files are in "errors"), 1 when none
// of the inputs could be read, 2 for a usage error or an input the analysis cannot use.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/util.h"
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
    "  --oldip NETWORKS     networks (CIDR ranges or addresses) joined by ',' or ':'\n"
    "  --ipfile FILE        more networks, one per line ('#' starts a comment)\n"
    "  --file FILES         zone files joined by ':'\n"
    "  --dir DIR            every file below DIR as a zone file\n"
    "  --bind NAMED_CONF    the zones of a BIND configuration\n"
    "  --newip ADDRESS      reported as new_ip of every result\n"
    "  --cloud PROVIDER     a cloud DNS service (not available in this build)\n"
    "  --version            print the version\n";

struct Options {
  std::string output = "json";
  std::vector<std::string> files;
  std::string dir, bind, cloud, ipFile, oldIP, newIP;
};

int usageError(const std::string& text) {
  std::cerr << "zonerake: " << text << "\n\n" << kUsage;
  return 2;
}

std::vector<std::string> splitFiles(std::string_view joined) {
  std::vector<std::string> out;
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

int impact(const Options& o) {
  if (o.output != "json") return usageError(fmt::format("unsupported output format: {}", o.output));
  if (!o.cloud.empty()) {
    std::cerr << fmt::format(
        "zonerake: --cloud {}: reading a cloud DNS service needs the provider's API, which this build "
        "cannot reach; export the zones to files and use --file or --dir\n",
        o.cloud);
    return 2;
  }
  if (o.files.empty() && o.dir.empty() && o.bind.empty())
    return usageError("nothing to read: give --file, --dir or --bind");

  std::vector<Network> networks;
  if (!o.oldIP.empty()) {
    auto parsed = parseNetworkList(o.oldIP);
    if (!parsed) return usageError(fmt::format("--oldip: {}", parsed.error().text()));
    networks = std::move(*parsed);
  }
  if (!o.ipFile.empty()) {
    auto text = velka::util::readFile(o.ipFile, 64u << 20);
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
      if (!parsed) return usageError(fmt::format("--ipfile {}: {}", o.ipFile, parsed.error().text()));
      networks.insert(networks.end(), parsed->begin(), parsed->end());
    }
  }
  if (networks.empty()) return usageError("no networks: give --oldip or --ipfile");

  ZoneData data;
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

  if (!o.files.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& f : o.files) {
      const std::string path = absolute(f);
      list.push_back(path);
      ++inputs;
      readZoneFile(ZoneSource{path, "", ""}, data);
    }
    args["file"] = list;
  }
  if (!o.dir.empty()) {
    const std::string dir = absolute(o.dir);
    args["dir"] = dir;
    std::vector<std::string> found;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code typeEc;
      if (it->is_regular_file(typeEc)) found.push_back(it->path().string());
    }
    if (ec) data.errors.push_back(Message{dir, 0, fmt::format("walk {}: {}", dir, ec.message())});
    std::sort(found.begin(), found.end());
    for (const auto& path : found) {
      ++inputs;
      readZoneFile(ZoneSource{path, "", ""}, data);
    }
  }
  if (!o.bind.empty()) {
    const std::string conf = absolute(o.bind);
    args["bind"] = conf;
    auto config = readBindConfig(conf, data);
    if (!config) {
      std::cerr << "zonerake: --bind: " << config.error().text() << "\n";
      return 1;
    }
    if (config->zones.empty()) data.warnings.push_back(Message{conf, 0, "the configuration names no zone files"});
    for (const auto& zone : config->zones) {
      ++inputs;
      readZoneFile(ZoneSource{zone.file, zone.name, config->directory}, data);
    }
  }

  const auto findings = findImpact(data, networks);
  const std::string text = impactDocument(findings, data, args, o.newIP);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) return 1;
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
  // ldns allocates and frees large parse buffers for every record; without a high trim
  // threshold glibc hands the memory back to the system (and takes it again) each time, which
  // costs more than the parsing itself.
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_TOP_PAD, 4 << 20);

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
    std::string* target = nullptr;
    if (flag == "--output" || flag == "-o") target = &o.output;
    else if (flag == "--oldip") target = &o.oldIP;
    else if (flag == "--ipfile") target = &o.ipFile;
    else if (flag == "--dir") target = &o.dir;
    else if (flag == "--bind") target = &o.bind;
    else if (flag == "--cloud") target = &o.cloud;
    else if (flag == "--newip") target = &o.newIP;
    else if (flag != "--file") return usageError(fmt::format("unknown option: {}", flag));
    if (!hasValue) {
      if (i + 1 >= args.size()) return usageError(fmt::format("{} needs a value", flag));
      ++i;
    }
    if (target != nullptr) {
      *target = value;
    } else {
      for (auto& f : splitFiles(value)) o.files.push_back(std::move(f));
    }
  }
  return impact(o);
}
