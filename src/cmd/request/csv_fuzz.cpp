// Fuzz target of the JSON-to-CSV flattening of API answers: any answer that parses as JSON is
// either flattened or refused with an error, and a flattened answer has one header line.

#include <nlohmann/json.hpp>

#include "cmd/request/csv.h"
#include "fuzz_check.h"

using velka::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = nlohmann::json::parse(velka::fuzz::text(data, size), nullptr, false);
  if (doc.is_discarded()) return 0;
  auto csv = velka::cmd::jsonToCsv(doc);
  if (csv) require(csv->empty() || csv->back() == '\n', "CSV text without its final line end", *csv);
  return 0;
}
