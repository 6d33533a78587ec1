// Fuzz target of the JSON document stream reader: consecutive documents decoded one by one,
// and a document's list member handed over element by element. A text that is exactly one
// document must decode to the value the whole-text parser gives.

#include <nlohmann/json.hpp>

#include "base/io.h"
#include "fuzz_check.h"
#include "reader/json_reader.h"

using velka::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(velka::fuzz::text(data, size));

  {
    velka::io::StringInput in(text);
    velka::reader::ByteSource src(in, "fuzz");
    velka::reader::JsonDocuments docs(src);
    bool first = true;
    for (int n = 0; n < 64; ++n) {
      auto more = docs.more();
      if (!more || !*more) break;
      auto doc = docs.next();
      if (!doc) break;
      src.skipSpace();
      if (first && src.peek() < 0) {
        auto whole = nlohmann::ordered_json::parse(text, nullptr, false);
        require(!whole.is_discarded(), "a single document the stream reader decodes is rejected by the parser");
        require(whole == *doc, "the stream reader and the parser decode one document differently", text);
      }
      first = false;
    }
  }

  for (std::string_view member : {"servers", ""}) {
    velka::io::StringInput in(text);
    std::size_t elements = 0;
    auto st = velka::reader::readElements(in, "fuzz", member, "[]api.Server",
                                          [&](nlohmann::ordered_json&& element) -> velka::Status {
                                            ++elements;
                                            (void)element.dump();
                                            return {};
                                          });
    (void)st;
  }
  return 0;
}
