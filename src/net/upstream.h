#pragma once
// The update check: the newest release is what the download site's "latest" address redirects
// to (/velka-linux-64-latest -> .../download/v3.10.0/velka-linux-64), remembered for 24 hours
// in the cache bucket "upstream" under "version".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "version/version.h"

namespace velka::net {
class HttpClient;
}

namespace velka::upstream {

/// Kind of the error that signals a newer release; fields "current" and "upstream" (texts).
inline constexpr std::string_view kErrUpdatesAvailable = "ErrUpdatesAvailable";

/// The cache bucket and key of the remembered release version, and how long it is kept.
inline constexpr std::string_view kBucket = "upstream";
inline constexpr std::string_view kKey = "version";
inline constexpr std::chrono::hours kTtl{24};

/// ErrUpdatesAvailable: "Current version: %s, Upstream: %s".
Error errUpdatesAvailable(std::string current, std::string upstream);

/// "win", "macos" or "linux" for the system this program was built for.
std::string_view systemName();
/// "32", "64" or "arm64" for the processor this program was built for.
std::string_view archName();
/// `site` + "/velka-" + system + "-" + arch + "-latest".
std::string latestUrl(std::string_view site);

/// The release in a "latest" redirect's Location: the last folder of the address's path
/// ("/download/v3.9.4/velka-win-64.exe" gives v3.9.4). Fails for a missing Location or a folder
/// that is no version ("malformed version: ...").
Result<version::Version> versionFromLocation(std::string_view location);

/// Where the remembered release version lives (the default cache store in the program).
class VersionStore {
 public:
  virtual ~VersionStore() = default;
  /// The remembered version text, or an error when there is none (missing or expired).
  virtual Result<std::string> load() = 0;
  /// Remembers the version text for `ttl`.
  virtual Status save(const std::string& versionText, std::chrono::seconds ttl) = 0;
};

/// What the check uses; every member has a default (see check()).
struct Checker {
  /// Build's version text; empty: the build setting.
  std::string current;
  /// Update site address; empty: updateSite() (VELKA_UPDATE_SITE or the build setting).
  std::string site;
  /// Transport; null: a client with a 15 s overall time-out that does not follow redirects.
  std::shared_ptr<net::HttpClient> client;
  /// Remembered version; null: bucket "upstream" of the default cache store.
  std::shared_ptr<VersionStore> store;
  /// Refuse to contact the site in development builds (the program's rule; tests switch it off).
  bool skipDevelopmentBuilds = true;

  /// Upstream(): GETs the "latest" address without following redirects (15 s), reads the
  /// release from the answer's Location. Fails with the transport's error, "http: no Location
  /// header in response", or a malformed-version error.
  Result<version::Version> fetchUpstream();
  /// fetchVersion: the remembered version when present, else fetchUpstream() (then remembered
  /// for 24 hours; a failure to remember is only logged).
  Result<version::Version> fetchVersion();
  /// Check(): none when up to date, ErrUpdatesAvailable when a newer release exists, another
  /// error when the check failed (development builds: "update check skipped in a development
  /// build").
  Status check();
};

/// The remembered version in bucket "upstream" of the default cache store.
std::shared_ptr<VersionStore> defaultVersionStore();

/// Check() with the defaults.
Status check();
/// Upstream() with the defaults.
Result<version::Version> Upstream();

/// The root's step after a successful command: skipped in development builds and when
/// `skipUpdates` (the command's annotation) is set; a failure is logged at error level "Failed
/// to check for updates"; an available update is shown through `showError` (the Error of an
/// unnamed step) as the notice text.
void checkUpdates(bool skipUpdates, const std::function<void(std::string_view)>& showError, Checker checker = {});

/// The notice shown for an available update.
std::string updateNotice();

}  // namespace velka::upstream
