#pragma once
// The technology fingerprinter: fetches a URL and recognises the technologies of the answer from
// its HTML, headers, cookies, meta elements, script addresses and the URL itself.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "web/definitions.h"

namespace velka::net {
class HttpClient;
}

namespace velka::web {

/// Bytes of a page's body fetched and fingerprinted; the rest of the answer is not read. Pages
/// are rarely above a few hundred kilobytes; what comes later adds nothing a pattern looks for.
inline constexpr std::size_t kMaxPageBytes = 2 * 1024 * 1024;
/// Matches of one pattern in one text kept as evidence (and for its version).
inline constexpr std::size_t kMaxMatchesPerPattern = 1000;
/// Bytes at the start of a page that are parsed as HTML for its script and meta elements (the
/// patterns for the raw HTML see all kMaxPageBytes). The parser needs up to 64 times a
/// document's size in memory (many small blocks) and about a second per megabyte of dense
/// markup.
inline constexpr std::size_t kParseInputBytes = 1024 * 1024;
/// Elements open at once, counted from the tags as written, up to which a page is parsed;
/// markup past that point is not parsed (its raw HTML is still matched).
inline constexpr std::size_t kMaxParseDepth = 2048;
/// What parsing one page's HTML may cost: memory held by the parser and processor time of the
/// parsing thread. A document beyond either fails its URL.
inline constexpr std::size_t kParseMemoryBytes = 64 * 1024 * 1024;
inline constexpr std::chrono::nanoseconds kParseCpuTime = std::chrono::seconds(1);
/// Parser memory of all pages parsed at once: a parse reserves what its document may need
/// (64 times its size and 1 MiB, at most kParseMemoryBytes) before it starts, and waits for room.
inline constexpr std::size_t kParsePoolBytes = 2 * kParseMemoryBytes;

/// One recognised technology.
struct TechMatch {
  const App* app = nullptr;
  std::string appName;
  /// The evidence: each match as the whole matched text followed by its groups.
  std::vector<std::vector<std::string>> evidence;
  std::string version;
};

/// The outcome of fingerprinting one URL.
struct Fingerprint {
  /// The URL fetched.
  std::string host;
  std::vector<TechMatch> matches;
  std::chrono::nanoseconds duration{0};
  std::optional<Error> error;
};

/// What the fingerprinter looks at: a fetched page.
struct Page {
  std::string url;
  std::string body;
  http::Headers headers;
  /// Cookie name to value (a later cookie of a name replaces an earlier one).
  std::map<std::string, std::string> cookies;
};

/// What parsing one document may cost (see kParseMemoryBytes, kParseCpuTime).
struct ParseLimits {
  std::size_t memoryBytes = kParseMemoryBytes;
  std::chrono::nanoseconds cpuTime = kParseCpuTime;
  std::size_t maxDepth = kMaxParseDepth;
};

/// The parts of a document the patterns look at.
struct DocumentFacts {
  /// The src attribute of every script element that has one, in document order.
  std::vector<std::string> scriptSources;
  /// Meta element name to content (empty when it has none), in document order.
  std::multimap<std::string, std::string> metaContent;
};

/// Parses `body` as an HTML document (leniently, as browsers do) and collects its facts. Fails
/// when the parser cannot be loaded, or with "html: parsing stopped: ..." when the document
/// would cost more than `limits` (the parse is abandoned and all its memory freed). Only the
/// first kParseInputBytes are parsed, and only up to where the nesting passes `limits.maxDepth`;
/// the memory limit is that of the reservation in the process's parse pool (see
/// kParsePoolBytes) when that is smaller.
velka::Result<DocumentFacts> parseDocument(std::string_view body, const ParseLimits& limits = {});

/// The matches of the patterns in `text`, each pattern's successive non-overlapping matches in
/// order (at most kMaxMatchesPerPattern of each), and the version (see findVersion) of the last matching pattern with a template.
struct FoundMatches {
  std::vector<std::vector<std::string>> matches;
  std::string version;
};
FoundMatches findMatches(std::string_view text, const std::vector<const AppRegexp*>& patterns);

/// The first non-empty version that `tmpl` makes from a match, its highest available back
/// reference \1..\3 replaced by that group; empty when none.
std::string findVersion(const std::vector<std::vector<std::string>>& matches, std::string_view tmpl);

/// Cookie name and value of each Set-Cookie header (later ones replace earlier ones).
std::map<std::string, std::string> cookiesOf(const http::Headers& headers);

/// Recognises the technologies of a page. `prefilter` false runs every pattern (the reference
/// the filtered path is checked against). Fails when the HTML parser cannot be loaded or the
/// document costs more to parse than kParseMemoryBytes or kParseCpuTime.
velka::Result<std::vector<TechMatch>> analyzePage(const Definitions& defs, const Page& page, bool prefilter = true);

class WebAnalyzer {
 public:
  WebAnalyzer(std::shared_ptr<const Definitions> defs, std::shared_ptr<net::HttpClient> client)
      : defs_(std::move(defs)), client_(std::move(client)) {}

  /// Fetches `url` ("http" assumed without a scheme) and fingerprints it, reading at most
  /// kMaxPageBytes of its body; a failure to get an answer ("Failed to retrieve: ...", the
  /// client's error as its cause) is the result's error. A body cut short after the headers
  /// arrived (time-out, connection lost) is analysed as far as it came, without headers and
  /// cookies.
  Fingerprint process(std::string_view url) const;

  const Definitions& definitions() const { return *defs_; }

 private:
  std::shared_ptr<const Definitions> defs_;
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace velka::web
