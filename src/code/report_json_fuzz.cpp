// Fuzz target of the report copier: the same bytes read at once and read in pieces (cut where
// the input's first byte says) give the same outcome; what it accepts, the reference reader
// accepts too, as the same value whether copied compact or indented; what it writes holds no
// raw markup, and a check alone agrees with a copy.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/io.h"
#include "code/report_json.h"
#include "fuzz_check.h"

using velka::fuzz::require;

namespace {

class PieceInput : public velka::io::Input {
 public:
  PieceInput(std::string_view text, std::size_t step) : text_(text), step_(step) {}
  long read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, step_, text_.size()});
    std::copy_n(text_.data(), k, buf);
    text_.remove_prefix(k);
    return static_cast<long>(k);
  }

 private:
  std::string_view text_;
  std::size_t step_;
};

struct Outcome {
  bool ok;
  std::string out;
};

Outcome copy(std::string_view text, std::size_t step, const velka::code::JsonLayout* layout) {
  PieceInput in(text, step);
  velka::io::StringOutput out;
  auto st = velka::code::copyJson(in, layout ? &out : nullptr, layout ? *layout : velka::code::JsonLayout{});
  return {static_cast<bool>(st), out.str()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 7;
  const std::string_view text = velka::fuzz::text(data + 1, size - 1);
  const velka::code::JsonLayout compact{}, nested{"  ", "  "};
  Outcome whole = copy(text, 1 << 20, &compact);
  Outcome pieces = copy(text, step, &compact);
  require(whole.ok == pieces.ok && whole.out == pieces.out, "pieces differ");
  require(copy(text, step, nullptr).ok == whole.ok, "a check disagrees with a copy");
  if (!whole.ok) return 0;
  Outcome indented = copy(text, step, &nested);
  require(indented.ok, "indenting fails where compact succeeds");
  require(whole.out.find_first_of("<>&") == std::string::npos, "raw markup", whole.out);
  auto reference = nlohmann::json::parse(whole.out, nullptr, false);
  require(!reference.is_discarded(), "the reference refuses the copy", whole.out);
  require(nlohmann::json::parse(indented.out, nullptr, false) == reference, "indented differs", indented.out);
  return 0;
}
