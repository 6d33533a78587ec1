// Fuzz target of the Go-compatible JSON writer: any value the JSON parser reads is written
// compact, indented and streamed; every form must parse back, the three must hold the same
// value, and writing the value read back must give the same text again (a round trip).

#include <nlohmann/json.hpp>

#include <cmath>
#include <vector>

#include "base/io.h"
#include "base/json.h"
#include "fuzz_check.h"

using velka::fuzz::require;
using ordered = nlohmann::ordered_json;

namespace {

// Whether every number of the value is finite (walked without recursion: values nest deeply).
bool allFinite(const ordered& value) {
  std::vector<const ordered*> todo{&value};
  while (!todo.empty()) {
    const ordered* v = todo.back();
    todo.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return false;
    if (v->is_structured())
      for (const auto& child : *v) todo.push_back(&child);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = ordered::parse(velka::fuzz::text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;

  const std::string compact = velka::json::encode(value);
  auto back = ordered::parse(compact, nullptr, false);
  require(!back.is_discarded(), "the compact form does not parse", compact);
  // Numbers JSON cannot hold (1e999 reads as infinity) are written as null.
  require(back == value || !allFinite(value), "the compact form holds another value", compact);
  // Reading may change a number's kind (-0.0 is written "-0", which reads as the integer 0), so
  // the text is stable from the second round on.
  const std::string again = velka::json::encode(back);
  auto backAgain = ordered::parse(again, nullptr, false);
  require(!backAgain.is_discarded() && velka::json::encode(backAgain) == again,
          "the compact form changes on a round trip", again);

  const std::string indented = velka::json::encodeIndent(value, "", "  ");
  auto backIndented = ordered::parse(indented, nullptr, false);
  require(!backIndented.is_discarded() && backIndented == back, "the indented form holds another value", indented);

  velka::io::StringOutput streamed;
  require(velka::json::encodeTo(streamed, value), "streaming the value failed");
  require(streamed.str() == compact, "the streamed form differs from the compact form", streamed.str());

  auto sorted = velka::json::sortKeys(value);
  require(sorted.size() == value.size(), "sorting the members changed their number");
  return 0;
}
