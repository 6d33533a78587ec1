#pragma once
// Technology definitions in the Wappalyzer format ("categories" and "technologies"), compiled
// once for a run: every pattern an RE2 expression with an optional version template, plus the
// indexes that let a page skip the patterns that cannot match it.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace velka::web {

/// One compiled pattern.
struct AppRegexp {
  /// Header, meta or cookie name; empty for HTML, script and URL patterns.
  std::string name;
  std::shared_ptr<const re2::RE2> regexp;
  /// Version template (may name \1, \2, \3); empty when the pattern has none.
  std::string version;
  /// Position among all patterns of its kind (HTML, script) in the definitions' prefilter.
  int id = -1;
};

/// One technology.
struct App {
  std::string name;
  std::vector<std::string> cats;
  /// Names of the categories in `cats` that exist and have a name.
  std::vector<std::string> catNames;
  std::vector<std::string> implies;
  std::string website;
  std::vector<AppRegexp> html, script, url, headers, meta, cookies;
};

/// The loaded definitions; read-only once made, shared by every worker.
class Definitions {
 public:
  ~Definitions();
  /// Decodes and compiles a definitions document. Fails when it is not JSON or a member has
  /// the wrong form; patterns that RE2 cannot compile are skipped.
  static velka::Result<std::shared_ptr<const Definitions>> load(std::string_view document);
  /// The definitions carried by the program (assets/wappalyzer/technologies.json).
  static std::string_view embedded();

  /// Technologies in document order.
  const std::vector<App>& apps() const { return apps_; }
  /// Index of the technology named exactly `name`, or -1.
  int find(std::string_view name) const;
  std::size_t categoryCount() const { return categories_.size(); }

  /// Ids of the HTML patterns that match somewhere in `text` (a superset filter: patterns not
  /// listed cannot match). False when the filter could not run (then every pattern may match).
  bool htmlCandidates(std::string_view text, std::vector<int>& ids) const;
  /// The same for the script patterns against one script address.
  bool scriptCandidates(std::string_view text, std::vector<int>& ids) const;

 private:
  Definitions();
  std::map<std::string, std::string> categories_;
  std::vector<App> apps_;
  std::map<std::string, int, std::less<>> byName_;
  struct PatternSet;
  static bool candidates(const PatternSet* set, std::string_view text, std::vector<int>& ids);
  std::unique_ptr<PatternSet> htmlSet_;
  std::unique_ptr<PatternSet> scriptSet_;
};

/// Splits a pattern text at its "\;" separators: the expression, and the version template when
/// the second part begins with "version:". Exposed for tests.
struct PatternText {
  std::string expression;
  std::string version;
};
PatternText splitPattern(std::string_view text);

}  // namespace velka::web
