// Fuzz target of zone files (and of the BIND configuration syntax zonerake also reads): any text
// gives records, warnings and errors, never a crash. Every record kept is a lower-case absolute
// name tied to a file that was read, and no file gets more errors than the reader allows.
// $INCLUDE is taken against a folder that does not exist.

#include <cctype>
#include <map>
#include <string>

#include "fuzz_check.h"
#include "zonerake/named_conf.h"
#include "zonerake/zone_reader.h"

using velka::fuzz::require;
namespace zr = velka::zonerake;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = velka::fuzz::text(data, size);

  zr::ZoneData zone;
  zr::readZoneText(text, zr::ZoneSource{"db.example.test", "", "/nonexistent/velka-fuzz"}, zone);
  for (const auto& r : zone.records) {
    const std::string owner(zone.owner(r));
    require(!owner.empty() && owner.back() == '.', "a record name that is not absolute", owner);
    for (char c : owner) require(!std::isupper(static_cast<unsigned char>(c)), "a record name in upper case", owner);
    require(r.file < zone.files.size(), "a record of an unknown file");
    require(!r.alias || !zone.target(r).empty(), "an alias without a target", owner);
  }
  std::map<std::string, int> perFile;
  for (const auto& e : zone.errors)
    require(++perFile[e.file] <= zr::kMaxMessagesPerFile + 1, "more errors than the reader allows", e.file);

  (void)zr::parseNamedConf(text);
  return 0;
}
