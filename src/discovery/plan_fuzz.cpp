// Fuzz target of discovery plans: any document either decodes into entries or fails with an
// error (not YAML, not a mapping, a value that cannot be read as its field).

#include "discovery/plan.h"
#include "fuzz_check.h"

using velka::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto entries = velka::discovery::decodePlan(velka::fuzz::text(data, size));
  if (!entries) {
    require(!entries.error().text().empty(), "a plan refused without a reason");
    return 0;
  }
  for (const auto& e : *entries) require(e.plan == nullptr, "an undecoded entry tied to a plan");
  return 0;
}
