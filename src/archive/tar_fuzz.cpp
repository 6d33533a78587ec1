// Fuzz target of tar reading (what the engine sends for a container path): any bytes either
// give entry contents or fail with an error, and the output stays within reach of the input
// (a sink refusing more than a bound turns an expanding archive into "short write" instead of
// filling memory). The input, written as the content of a one-file archive, reads back whole.

#include <string>

#include "archive/tar.h"
#include "base/io.h"
#include "fuzz_check.h"

using velka::fuzz::require;

namespace {

// Keeps at most kLimit bytes and refuses the rest.
class BoundedOutput : public velka::io::Output {
 public:
  static constexpr std::size_t kLimit = 64 << 20;
  bool write(std::string_view bytes) override {
    if (data.size() + bytes.size() > kLimit) return false;
    data.append(bytes);
    return true;
  }
  std::string data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(velka::fuzz::text(data, size));
  {
    velka::io::StringInput in(input);
    BoundedOutput out;
    (void)velka::archive::copyTarContents(in, out);
  }
  auto tar = velka::archive::singleFileTar("entry", input, 0644);
  require(tar.has_value(), "a one-file archive cannot be written", tar ? "" : tar.error().text());
  velka::io::StringInput in(*tar);
  BoundedOutput out;
  auto st = velka::archive::copyTarContents(in, out);
  require(st.has_value(), "a one-file archive does not read back", st ? "" : st.error().text());
  require(out.data == input, "a one-file archive reads back other content");
  return 0;
}
