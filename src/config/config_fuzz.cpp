// Fuzz target of the configuration file: any config.yaml either loads or fails with an error,
// and a loaded configuration saved and loaded again holds the same values (secrets included).

#include <unistd.h>

#include <fstream>
#include <string>

#include "config/config.h"
#include "fuzz_check.h"

using velka::fuzz::require;

namespace {

std::string scratch(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/velka-fuzz-" + std::to_string(::getpid()) + "-" + what + ".yaml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string input = scratch("in"), saved = scratch("saved");
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  velka::config::Config first;
  auto st = first.load(input, nullptr);
  if (st) {
    auto values = first.getDataFor("");
    require(values.has_value(), "a loaded configuration without values");
    require(first.saveTo(saved).has_value(), "a loaded configuration cannot be saved");
    velka::config::Config second;
    auto again = second.load(saved, nullptr);
    require(again.has_value(), "a saved configuration does not load", again ? "" : again.error().text());
    auto reread = second.getDataFor("");
    require(reread.has_value() && *reread == *values, "a saved configuration loads with other values");
  }
  ::unlink(input.c_str());
  ::unlink(saved.c_str());
  return 0;
}
