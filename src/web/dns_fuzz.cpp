// Fuzz target of DNS replies: any message a server sends back is either refused by ldns or
// taken apart into a response code and answer records the way the lookups read them.

#include "fuzz_check.h"
#include "web/dns.h"

using velka::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = velka::web::parseDnsReply(velka::fuzz::text(data, size));
  if (!reply) return 0;
  require(!reply->rcode.empty(), "a reply without a response code");
  for (const auto& r : reply->answers) {
    require(r.type.empty() || !r.owner.empty(), "a known record without an owner");
    require(r.type == "MX" || r.preference == 0, "a preference outside an MX record");
  }
  return 0;
}
