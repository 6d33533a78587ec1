#include "nmap/payload.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "nmap/nmap_xml.h"
#include "reader/byte_source.h"
#include "reader/file_input.h"
#include "reader/json_reader.h"

namespace velka::nmap {

std::optional<api::NmapHost> toNmapHost(const Host& h) {
  if (h.addresses.empty()) {
    log::global().debug("Skipping an Nmap host without any address");
    return std::nullopt;
  }
  api::NmapHost host;
  host.ipAddr = h.addresses.front().addr;
  for (const Hostname& n : h.hostnames) {
    if (n.type == "PTR") {
      host.ptrRecord = n.name;
      break;
    }
  }
  host.ports.reserve(h.ports.size());
  for (const Port& p : h.ports) {
    api::NmapPort port;
    port.port = p.portId < 0 ? 0 : static_cast<std::uint64_t>(p.portId);
    port.protocol = p.protocol;
    port.status = p.state;
    port.service = api::NmapPortService{p.service.name, p.service.version, {}};
    host.ports.push_back(std::move(port));
  }
  return host;
}

api::NmapSyncRequest toSyncRequest(const ScanRun& run) {
  api::NmapSyncRequest req;
  for (const Host& h : run.hosts) {
    if (auto host = toNmapHost(h)) req.nmapOutput.hosts.push_back(std::move(*host));
  }
  return req;
}

Result<api::NmapSyncRequest> syncPayloadXML(io::Input& in, std::string_view name) {
  std::string text;
  struct stat info;
  if (in.fd() >= 0 && ::fstat(in.fd(), &info) == 0 && S_ISREG(info.st_mode)) {
    text.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    errno = 0;
    long n = in.read(buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) return fail(reader::systemError("read", name, errno != 0 ? errno : EIO));
    text.append(buf, static_cast<std::size_t>(n));
  }
  api::NmapSyncRequest req;
  auto st = forEachHost(std::move(text), [&](Host&& h) -> Status {
    if (auto host = toNmapHost(h)) req.nmapOutput.hosts.push_back(std::move(*host));
    return {};
  });
  if (!st) return fail(std::move(st.error()));
  return req;
}

Result<api::NmapSyncRequest> syncPayloadJSON(io::Input& in, std::string_view name) {
  reader::ByteSource src(in, std::string(name));
  src.skipBom();
  reader::JsonDocuments docs(src);
  auto more = docs.more();
  if (!more) return fail(std::move(more.error()));
  if (!*more) return fail("no JSON value in " + std::string(name));
  auto doc = docs.next();
  if (!doc) return fail(std::move(doc.error()));

  api::NmapSyncRequest req;
  const auto& v = *doc;
  if (v.is_null()) return req;
  if (!v.is_object()) return fail(reader::unmarshalTypeError(reader::jsonKind(v), "NmapSyncRequest", ""));
  auto out = v.find("nmap_output");
  if (out == v.end() || out->is_null()) return req;
  if (!out->is_object()) return fail(reader::unmarshalTypeError(reader::jsonKind(*out), "NmapOutput", "nmap_output"));
  auto hosts = out->find("hosts");
  if (hosts == out->end() || hosts->is_null()) return req;
  if (!hosts->is_array())
    return fail(reader::unmarshalTypeError(reader::jsonKind(*hosts), "list", "nmap_output.hosts"));
  for (const auto& h : *hosts) {
    api::NmapHost host;
    if (!h.is_null()) {
      if (auto st = api::fromJson(h, host, "nmap_output.hosts"); !st) return fail(std::move(st.error()));
    }
    req.nmapOutput.hosts.push_back(std::move(host));
  }
  return req;
}

}  // namespace velka::nmap
