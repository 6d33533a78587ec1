// Fuzz target of technology fingerprinting: the input is a fetched page (an address line, header
// lines, a blank line, then the HTML). The page is fingerprinted with the program's own
// definitions twice, once through the pattern prefilter and once trying every pattern: both
// must recognise the same technologies with the same versions, so the fuzzer also hunts for
// pages the prefilter wrongly rules out.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "web/definitions.h"
#include "web/fingerprint.h"

using velka::fuzz::require;
namespace web = velka::web;

namespace {

const web::Definitions& definitions() {
  static const std::shared_ptr<const web::Definitions> defs = [] {
    auto loaded = web::Definitions::load(web::Definitions::embedded());
    require(loaded.has_value(), "the embedded definitions do not load", loaded ? "" : loaded.error().text());
    return *loaded;
  }();
  return *defs;
}

std::vector<std::pair<std::string, std::string>> seen(const std::vector<web::TechMatch>& matches) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : matches) out.emplace_back(m.appName, m.version);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = velka::fuzz::text(data, size);
  auto line = [&text]() {
    std::size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  };
  web::Page page;
  page.url = "http://site.example/" + std::string(line());
  for (std::string_view l = line(); !l.empty(); l = line()) {
    std::size_t colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = l.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    page.headers.emplace_back(std::string(l.substr(0, colon)), std::string(value));
  }
  page.body = std::string(text);
  page.cookies = web::cookiesOf(page.headers);

  auto filtered = web::analyzePage(definitions(), page, true);
  auto every = web::analyzePage(definitions(), page, false);
  require(filtered.has_value() && every.has_value(), "the HTML parser cannot be loaded");
  require(seen(*filtered) == seen(*every), "the prefilter changes what is recognised", page.body);
  return 0;
}
