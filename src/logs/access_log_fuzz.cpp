// Fuzz target of the combined-format (Apache/Nginx) line reading: on every line the hand-written
// scanner must either defer to the line pattern or give exactly what the pattern gives, so the
// fuzzer hunts for disagreements as well as crashes.

#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "logs/parser.h"

using velka::fuzz::require;
using namespace velka::logs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = velka::fuzz::text(data, size);
  const Parser& parser = ncsaParser();
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    text.remove_prefix(line.size());

    LineView fast, slow;
    std::vector<std::string> missing;
    const ParseOutcome a = parser.parseView(line, fast, &missing);
    const ParseOutcome b = parser.parseWithPattern(line, slow);
    require(a == b, "the scanner and the pattern disagree on the outcome", line);
    if (a == ParseOutcome::Ok) {
      require(fast.user == slow.user, "client address differs", line);
      require(fast.method == slow.method, "method differs", line);
      require(fast.url == slow.url, "URL differs", line);
      require(fast.size == slow.size, "size differs", line);
      require(fast.date.identical(slow.date), "time differs", line);
    }
    require((a == ParseOutcome::MissingFields) != parser.matches(line), "a line the pattern matches is reported missing",
            line);
    auto parsed = parser.parse(line);
    require(parsed.has_value() == (a == ParseOutcome::Ok), "parse and parseView disagree", line);
  }
  return 0;
}
