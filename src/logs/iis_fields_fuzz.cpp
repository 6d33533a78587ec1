// Fuzz target of the IIS (W3C extended) side of log reading: the format deduced from a file's
// first lines, every line through the iis pattern, its field tests (which explain a line that
// does not match) and the date and time reading.

#include <sys/mman.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "logs/parser.h"
#include "logs/process.h"

using velka::fuzz::require;
using namespace velka::logs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = velka::fuzz::text(data, size);

  int fd = ::memfd_create("velka-fuzz-log", MFD_CLOEXEC);
  if (fd >= 0) {
    if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
      auto deduced = deduceParser(fd);
      if (deduced) require(*deduced != nullptr, "a deduced format without a parser");
    }
    ::close(fd);
  }

  const Parser& parser = iisParser();
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    text.remove_prefix(line.size());

    LineView v;
    std::vector<std::string> missing;
    const ParseOutcome outcome = parser.parseView(line, v, &missing);
    require((outcome == ParseOutcome::MissingFields) != parser.matches(line),
            "a line the pattern matches is reported missing", line);
    if (outcome == ParseOutcome::Ok) require(v.size == 0, "an IIS record with a size", line);
    auto parsed = parser.parse(line);
    require(parsed.has_value() == (outcome == ParseOutcome::Ok), "parse and parseView disagree", line);
    if (line.size() >= 19) (void)parseIisTime(line.substr(0, 19));
  }
  return 0;
}
