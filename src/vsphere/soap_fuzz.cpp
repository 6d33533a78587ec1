// Fuzz target of vCenter's SOAP answers: a call's answer read whole, and a retrieval answer read
// object by object with every object turned into the JSON form and the server record the sync
// sends. Where the whole answer parses, the object-by-object reader must accept it too; read in
// pieces (as it comes over the network), the answer must give what it gives whole.

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <string>

#include "base/json.h"
#include "fuzz_check.h"
#include "vsphere/inventory.h"
#include "vsphere/json_form.h"
#include "vsphere/objects.h"
#include "vsphere/soap.h"

using velka::fuzz::require;
namespace vs = velka::vsphere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = velka::fuzz::text(data, size);

  if (auto login = vs::parseAnswer("Login", text)) (void)vs::childText((*login)->response(), "returnval");

  vs::VmResponse response;
  auto token = vs::parseRetrieveAnswer("RetrievePropertiesEx", text, [&](const pugi::xml_node& objects) -> velka::Status {
    (void)velka::json::encodeIndent(vs::objectJson(objects), "    ", "  ");
    response.virtualMachines.push_back(vs::readVirtualMachine(objects));
    response.hostCpuModels[vs::objectRef(objects).value] = vs::property(objects, "summary.hardware.cpuModel").child_value();
    return {};
  });
  (void)vs::serversSyncBody(response);

  // Pieces of 1 to 64 bytes, their sizes drawn from the text itself.
  std::size_t pieceObjects = 0;
  vs::RetrieveReader reader("RetrievePropertiesEx", [&](const pugi::xml_node&) -> velka::Status {
    ++pieceObjects;
    return {};
  });
  velka::Status fed;
  for (std::size_t at = 0, i = 0; fed && at < text.size(); ++i) {
    std::size_t n = 1 + static_cast<unsigned char>(text[i % text.size()]) % 64;
    fed = reader.feed(text.substr(at, n));
    at += std::min(n, text.size() - at);
  }
  auto pieced = reader.finish();
  require(pieced.has_value() == token.has_value(), "read in pieces, the answer gives another outcome",
          pieced ? *pieced : pieced.error().text());
  require(pieceObjects == response.virtualMachines.size(), "read in pieces, the answer gives another number of objects",
          std::to_string(pieceObjects));
  if (token && pieced) require(*token == *pieced, "read in pieces, the answer gives another token", *pieced);
  if (!token && !pieced) {
    require(token.error().text() == pieced.error().text(), "read in pieces, the answer fails otherwise",
            pieced.error().text());
  }

  if (auto whole = vs::parseAnswer("RetrievePropertiesEx", text)) {
    require(token.has_value(), "the object reader refuses an answer that parses whole", token ? "" : token.error().text());
  }
  return 0;
}
