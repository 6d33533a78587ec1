#pragma once
// The update check: the newest release is what the download site's "latest" address redirects
// to (/velka-linux-64-latest -> .../download/v3.10.0/velka-linux-64), remembered for 24 hours
// in the cache bucket "upstream" under "version". A check that failed (no answer, a refused
// connection, an unreadable answer) is remembered for an hour under "failure", so that a site
// behind a silent firewall is not asked on every run. The root runs the check in the background
// while the command runs (UpdateCheck).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "version/version.h"

namespace velka::net {
class HttpClient;
}
namespace velka {
class TaskGroup;
}

namespace velka::upstream {

/// Kind of the error that signals a newer release; fields "current" and "upstream" (texts).
inline constexpr std::string_view kErrUpdatesAvailable = "ErrUpdatesAvailable";

/// The cache bucket and key of the remembered release version, and how long it is kept.
inline constexpr std::string_view kBucket = "upstream";
inline constexpr std::string_view kKey = "version";
inline constexpr std::chrono::hours kTtl{24};
/// The key of a remembered failed check, and how long it is kept.
inline constexpr std::string_view kFailureKey = "failure";
inline constexpr std::chrono::hours kFailureTtl{1};
/// Kind of the error given, without asking, while a failed check is remembered; its text is
/// "update check failed within the last hour: " and the failure's text.
inline constexpr std::string_view kErrRememberedFailure = "ErrUpdateCheckRemembered";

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
  /// The text of a remembered failed check, or an error when there is none (missing or expired).
  virtual Result<std::string> loadFailure() = 0;
  /// Remembers a failed check for `ttl`.
  virtual Status saveFailure(const std::string& errorText, std::chrono::seconds ttl) = 0;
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
  /// Ask the site even while a failed check is remembered (the user asking: check-updates).
  bool ignoreRememberedFailure = false;

  /// Upstream(): GETs the "latest" address without following redirects (15 s), reads the
  /// release from the answer's Location. Fails with the transport's error (a stop cancels the
  /// request), "http: no Location header in response", or a malformed-version error.
  Result<version::Version> fetchUpstream(std::stop_token stop = {});
  /// fetchVersion: the remembered version when present; else, while a failed check is
  /// remembered (unless ignoreRememberedFailure), ErrUpdateCheckRemembered without asking; else
  /// fetchUpstream(), whose answer is remembered for 24 hours and whose failure (a cancelled
  /// request included: the site did not answer in time) for an hour. A failure to remember is
  /// only logged.
  Result<version::Version> fetchVersion(std::stop_token stop = {});
  /// Check(): none when up to date, ErrUpdatesAvailable when a newer release exists, another
  /// error when the check failed (development builds: "update check skipped in a development
  /// build").
  Status check(std::stop_token stop = {});
};

/// The remembered version in bucket "upstream" of the default cache store.
std::shared_ptr<VersionStore> defaultVersionStore();

/// Check() with the defaults.
Status check();
/// Upstream() with the defaults.
Result<version::Version> Upstream();

/// The update check of one process. The root starts it in the background when the command
/// starts and reads its outcome when the command has ended; the check-updates command asks
/// through it too, so the site is asked at most once per run.
class UpdateCheck {
 public:
  UpdateCheck();
  /// stop().
  ~UpdateCheck();
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  /// Runs `checker.check()` on a thread of its own (store defaulted), unless this process
  /// started a check already.
  void start(Checker checker);
  /// The check of the check-updates command: waits for the check started in the background (its
  /// request is bounded by its time-out) and takes its outcome, unless that was only a
  /// remembered failure or no check was started: then checks on the calling thread, asking the
  /// site whatever failure is remembered. Either way the outcome becomes this process's.
  Status ask(Checker checker);
  /// This process's outcome, waiting until `deadline` for a check still running; nullopt when
  /// no check was started or it has not ended by then.
  std::optional<Status> outcome(std::chrono::steady_clock::time_point deadline);
  /// Whether start() was called in this process.
  bool started();
  /// Cancels a check still running (remembered as failed: the site did not answer in time) and
  /// joins its thread.
  void stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  std::optional<Status> outcome_;
  std::unique_ptr<TaskGroup> task_;
};

/// The process's update check.
UpdateCheck& processCheck();

/// The root's step when a command starts: starts the process's check in the background, except
/// in development builds and when `skipUpdates` (the command's annotation) is set.
void startCheck(bool skipUpdates, Checker checker = {}, UpdateCheck& check = processCheck());
/// The root's step after a successful command: the outcome of the process's check if it is
/// there by `deadline`. A failure (no answer in time included) is logged at error level "Failed
/// to check for updates"; an available update is shown through `showError` (the Error of an
/// unnamed step) as the notice text. Nothing when no check was started.
void showNotice(std::chrono::steady_clock::time_point deadline, const std::function<void(std::string_view)>& showError,
                UpdateCheck& check = processCheck());

/// The notice shown for an available update.
std::string updateNotice();

}  // namespace velka::upstream
