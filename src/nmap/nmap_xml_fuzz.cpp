// Fuzz target of the Nmap scan readers: the whole-document XML parse, the host-by-host reader
// the sync uses (its own scan for host elements, each host parsed alone) and the JSON form.
// Where the whole document parses, the host-by-host reader must accept it and give the same
// hosts.

#include <string>

#include "base/io.h"
#include "fuzz_check.h"
#include "nmap/nmap_xml.h"
#include "nmap/payload.h"

using velka::fuzz::require;

namespace {

bool sameHost(const velka::nmap::Host& a, const velka::nmap::Host& b) {
  if (a.status != b.status || a.addresses.size() != b.addresses.size() || a.hostnames.size() != b.hostnames.size() ||
      a.ports.size() != b.ports.size())
    return false;
  for (std::size_t i = 0; i < a.addresses.size(); ++i)
    if (a.addresses[i].addr != b.addresses[i].addr || a.addresses[i].addrType != b.addresses[i].addrType) return false;
  for (std::size_t i = 0; i < a.hostnames.size(); ++i)
    if (a.hostnames[i].name != b.hostnames[i].name || a.hostnames[i].type != b.hostnames[i].type) return false;
  for (std::size_t i = 0; i < a.ports.size(); ++i) {
    const auto &p = a.ports[i], &q = b.ports[i];
    if (p.portId != q.portId || p.protocol != q.protocol || p.state != q.state || p.service.name != q.service.name ||
        p.service.product != q.service.product || p.service.version != q.service.version)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(velka::fuzz::text(data, size));

  auto whole = velka::nmap::parseXML(text);
  std::vector<velka::nmap::Host> streamed;
  auto st = velka::nmap::forEachHost(text, [&](velka::nmap::Host&& h) -> velka::Status {
    streamed.push_back(std::move(h));
    return {};
  });
  if (whole) {
    require(st.has_value(), "the host reader refuses a document the XML parser reads", st ? "" : st.error().text());
    require(streamed.size() == whole->hosts.size(), "the host reader and the XML parser find different host counts");
    for (std::size_t i = 0; i < streamed.size(); ++i)
      require(sameHost(streamed[i], whole->hosts[i]), "the host reader and the XML parser read a host differently");
    (void)velka::nmap::toSyncRequest(*whole);
  }

  {
    velka::io::StringInput in(text);
    (void)velka::nmap::syncPayloadXML(in, "fuzz");
  }
  {
    velka::io::StringInput in(text);
    (void)velka::nmap::syncPayloadJSON(in, "fuzz");
  }
  return 0;
}
