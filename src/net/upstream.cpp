#include "net/upstream.h"

#include "base/http.h"
#include "base/log.h"
#include "base/task_group.h"
#include "net/http_client.h"
#include "net/settings.h"
#include "velka/build_settings.h"

namespace velka::upstream {

Error errUpdatesAvailable(std::string current, std::string upstream) {
  Error e(std::string(kErrUpdatesAvailable), "Current version: " + current + ", Upstream: " + upstream);
  e.set("current", std::move(current));
  e.set("upstream", std::move(upstream));
  return e;
}

std::string_view systemName() {
#if defined(_WIN32)
  return "win";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::string_view archName() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__) || defined(_M_X64)
  return "64";
#else
  return "32";
#endif
}

std::string latestUrl(std::string_view site) {
  std::string base(site);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/velka-" + std::string(systemName()) + "-" + std::string(archName()) + "-latest";
}

Result<version::Version> versionFromLocation(std::string_view location) {
  std::string_view path = location.substr(0, location.find_first_of("?#"));
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // Drop the file name, then take the last folder.
  auto cut = path.rfind('/');
  std::string_view dir = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  std::string_view folder = dir.substr(dir.rfind('/') == std::string_view::npos ? 0 : dir.rfind('/') + 1);
  if (folder.empty()) folder = dir.empty() ? std::string_view(".") : std::string_view("/");
  return version::Version::parse(folder);
}

Result<version::Version> Checker::fetchUpstream(std::stop_token stop) {
  std::shared_ptr<net::HttpClient> http = client;
  if (!http) {
    net::ClientOptions options;
    options.timeout = std::chrono::seconds(15);
    options.followRedirects = false;
    auto made = net::CurlClient::create(options);
    if (!made) return fail(made.error());
    http = *made;
  }
  http::Request request;
  request.url = latestUrl(site.empty() ? net::updateSite() : site);
  net::SendOptions sendOptions;
  sendOptions.stop = std::move(stop);
  auto response = http->send(request, sendOptions);
  if (!response) return fail(response.error());
  std::string location = http::headerValue(response->headers, "Location");
  if (location.empty()) return fail(Error("http: no Location header in response"));
  return versionFromLocation(location);
}

Result<version::Version> Checker::fetchVersion(std::stop_token stop) {
  auto& logger = log::global();
  if (store) {
    if (auto cached = store->load()) {
      if (auto parsed = version::Version::parse(*cached)) return parsed;
    }
    if (!ignoreRememberedFailure) {
      if (auto failed = store->loadFailure()) {
        return fail(Error(std::string(kErrRememberedFailure), "update check failed within the last hour: " + *failed));
      }
    }
  }
  logger.debug("Could not get version data from cache, fetching from remote");
  auto latest = fetchUpstream(std::move(stop));
  if (!latest) {
    if (store) {
      if (auto saved = store->saveFailure(latest.error().text(), kFailureTtl); !saved) {
        log::withErr(saved.error()).debug("Could not save the failed update check to cache");
      }
    }
    return latest;
  }
  logger.infof("Upstream version: {}", latest->string());
  if (store) {
    if (auto saved = store->save(latest->string(), kTtl); !saved) {
      log::withErr(saved.error()).debug("Could not save version data to cache");
    }
  }
  return latest;
}

Status Checker::check(std::stop_token stop) {
  std::string text = current.empty() ? std::string(version::text()) : current;
  if (skipDevelopmentBuilds && version::isDevelopmentText(text)) {
    return fail(Error("update check skipped in a development build"));
  }
  auto mine = version::Version::parse(text);
  if (!mine) return fail(mine.error());
  auto latest = fetchVersion(std::move(stop));
  if (!latest) return fail(latest.error());
  if (!mine->lessThan(*latest)) return {};
  return fail(errUpdatesAvailable(mine->string(), latest->string()));
}

std::shared_ptr<VersionStore> defaultVersionStore();

namespace {
Checker withDefaults(Checker c) {
  if (!c.store) c.store = defaultVersionStore();
  return c;
}

bool isRememberedFailure(const Status& outcome) { return !outcome && outcome.error().is(kErrRememberedFailure); }
}  // namespace

Status check() { return withDefaults({}).check(); }

Result<version::Version> Upstream() { return withDefaults({}).fetchUpstream(); }

std::string updateNotice() {
  return "\nLooks like you are running an older version of Velka Tools.\nCheck " +
         std::string(build::kUpdateInstructionsUrl) + " for update instructions!";
}

UpdateCheck::UpdateCheck() = default;

UpdateCheck::~UpdateCheck() { stop(); }

void UpdateCheck::start(Checker checker) {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  task_ = std::make_unique<TaskGroup>();
  task_->start([this, checker = withDefaults(std::move(checker))](std::stop_token stop) mutable -> Status {
    Status result;
    try {
      result = checker.check(std::move(stop));
    } catch (...) {
      // ask() and outcome() wait for an outcome: there must be one.
      result = fail(Error("update check crashed"));
    }
    {
      std::lock_guard done(mu_);
      outcome_ = std::move(result);
    }
    cv_.notify_all();
    return {};
  });
}

Status UpdateCheck::ask(Checker checker) {
  {
    std::unique_lock lock(mu_);
    if (started_) {
      cv_.wait(lock, [&] { return outcome_.has_value(); });
      if (!isRememberedFailure(*outcome_)) return *outcome_;
    }
  }
  checker = withDefaults(std::move(checker));
  checker.ignoreRememberedFailure = true;
  Status result = checker.check();
  std::lock_guard lock(mu_);
  outcome_ = result;
  return result;
}

std::optional<Status> UpdateCheck::outcome(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (started_) cv_.wait_until(lock, deadline, [&] { return outcome_.has_value(); });
  return outcome_;
}

bool UpdateCheck::started() {
  std::lock_guard lock(mu_);
  return started_;
}

void UpdateCheck::stop() {
  std::unique_ptr<TaskGroup> task;
  {
    std::lock_guard lock(mu_);
    task = std::move(task_);
  }
  if (!task) return;
  task->stop();
  (void)task->wait();
}

UpdateCheck& processCheck() {
  static UpdateCheck check;
  return check;
}

void startCheck(bool skipUpdates, Checker checker, UpdateCheck& check) {
  std::string text = checker.current.empty() ? std::string(version::text()) : checker.current;
  if (skipUpdates || (checker.skipDevelopmentBuilds && version::isDevelopmentText(text))) return;
  check.start(std::move(checker));
}

void showNotice(std::chrono::steady_clock::time_point deadline, const std::function<void(std::string_view)>& showError,
                UpdateCheck& check) {
  if (!check.started()) return;
  auto result = check.outcome(deadline);
  if (!result) {
    log::withErr(Error("update site: no answer in time")).error("Failed to check for updates");
    return;
  }
  if (*result) return;
  log::withErr(result->error()).error("Failed to check for updates");
  if (result->error().is(kErrUpdatesAvailable) && showError) showError(updateNotice());
}

}  // namespace velka::upstream
