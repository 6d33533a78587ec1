#include "nmap/nmap_xml.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>

namespace velka::nmap {

namespace {

Result<long> parsePortId(const char* text) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno == ERANGE)
    return fail("invalid portid \"" + std::string(text) + "\"");
  return v;
}

}  // namespace

Result<ScanRun> parseXML(std::string text) {
  pugi::xml_document doc;
  // In place: the nodes point into `text`, so the document costs little beyond its bytes.
  pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return fail("XML syntax error at byte " + std::to_string(parsed.offset) + ": " + parsed.description());
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return fail("XML syntax error: no root element");

  ScanRun run;
  run.scanner = root.attribute("scanner").value();
  run.args = root.attribute("args").value();
  run.version = root.attribute("version").value();
  for (pugi::xml_node h : root.children("host")) {
    Host host;
    host.status = h.child("status").attribute("state").value();
    for (pugi::xml_node a : h.children("address"))
      host.addresses.push_back({a.attribute("addr").value(), a.attribute("addrtype").value()});
    for (pugi::xml_node n : h.child("hostnames").children("hostname"))
      host.hostnames.push_back({n.attribute("name").value(), n.attribute("type").value()});
    for (pugi::xml_node p : h.child("ports").children("port")) {
      Port port;
      auto id = parsePortId(p.attribute("portid").value());
      if (!id) return fail(std::move(id.error()));
      port.portId = *id;
      port.protocol = p.attribute("protocol").value();
      port.state = p.child("state").attribute("state").value();
      pugi::xml_node s = p.child("service");
      port.service = {s.attribute("name").value(), s.attribute("product").value(), s.attribute("version").value()};
      host.ports.push_back(std::move(port));
    }
    run.hosts.push_back(std::move(host));
  }
  return run;
}

}  // namespace velka::nmap
