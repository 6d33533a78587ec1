// Fuzz target: any text is either refused by the parser with an error or runs to its output or
// an execution error, on data shaped like a web analysis result; nothing crashes or hangs.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "template/template.h"

namespace {

using velka::tmpl::Value;

const Value& sampleData() {
  static const Value data = Value::record(
      {
          {"URL", "https://a.example"},
          {"IPAddresses", Value::list({Value::record({{"FQDN", "a.example."}, {"IP", "192.0.2.1"}, {"Details", "AS64500"}})})},
          {"Technologies",
           Value::list({Value::record({{"Categories", Value::list({"Web servers"})}, {"Name", "Nginx"}, {"Version", "1.2"}},
                                      "Nginx 1.2 [Web servers]\n")})},
          {"DNS", Value::map({{"MX", Value::list({"10 mx.a.example."})}}, Value::list({}))},
          {"Errors", Value::list({Value::error("boom")})},
          {"N", 42},
          {"F", 2.5},
          {"Nil", Value()},
      },
      std::nullopt, "*web.Result");
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velka::tmpl::Template::parse("fuzz", text);
  if (!parsed) return 0;
  std::size_t written = 0;
  (void)parsed->execute(sampleData(), [&](std::string_view piece) { written += piece.size(); });
  return 0;
}
