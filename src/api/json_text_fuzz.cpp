// Fuzz target of the streaming JSON reformatter that checks, re-indents and compacts API
// answers without building a tree: it must accept every text the JSON parser accepts, and its
// indented and compacted forms must hold the parser's value.

#include <nlohmann/json.hpp>

#include "api/json_text.h"
#include "fuzz_check.h"

using velka::fuzz::require;
using ordered = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velka::fuzz::text(data, size);
  auto valid = velka::api::validateJson(text);
  auto indented = velka::api::indentJson(text);
  auto compact = velka::api::compactJson(text);
  require(valid.has_value() == indented.has_value() && valid.has_value() == compact.has_value(),
          "checking, indenting and compacting disagree on a text");

  // The parser skips a leading byte-order mark and stops reading at a NUL byte; JSON has
  // neither, and the reformatter refuses both.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    require(!valid.has_value(), "a text with a byte-order mark or a NUL byte is accepted");
    return 0;
  }
  auto value = ordered::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  require(valid.has_value(), "a text the JSON parser accepts is refused", valid ? "" : valid.error().text());
  auto fromIndented = ordered::parse(*indented, nullptr, false);
  require(!fromIndented.is_discarded() && fromIndented == value, "the indented text holds another value", *indented);
  auto fromCompact = ordered::parse(*compact, nullptr, false);
  require(!fromCompact.is_discarded() && fromCompact == value, "the compact text holds another value", *compact);
  return 0;
}
