#include "telemetry/reporting.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/http.h"
#include "base/io.h"
#include "base/json.h"
#include "base/log.h"
#include "net/http_client.h"
#include "net/settings.h"
#include "telemetry/sender.h"
#include "telemetry/store.h"
#include "velka/build_settings.h"
#include "version/version.h"

namespace velka::telemetry::reporting {

namespace {

std::string nowRfc3339() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

nlohmann::ordered_json stringsOrNull(const std::vector<std::string>& list) {
  if (list.empty()) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

nlohmann::ordered_json stackJson(const StackTrace& trace, bool queueForm) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : trace) {
    nlohmann::ordered_json j;
    j[queueForm ? "line_number" : "lineNumber"] = e.lineNumber;
    j[queueForm ? "class_name" : "className"] = e.className;
    j[queueForm ? "file_name" : "fileName"] = e.fileName;
    j[queueForm ? "method_name" : "methodName"] = e.methodName;
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<std::string> stringsFrom(const nlohmann::json& j) {
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (const auto& v : j) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::string textOf(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

nlohmann::ordered_json toJson(const Report& report) {
  nlohmann::ordered_json j;
  if (report.metadata.empty()) {
    j["metadata"] = nullptr;
  } else {
    j["metadata"] = nlohmann::ordered_json::object();
    for (const auto& [k, v] : report.metadata) j["metadata"][k] = v;
  }
  j["message"] = report.message;
  j["args"] = stringsOrNull(report.args);
  j["tags"] = stringsOrNull(report.tags);
  j["stack_trace"] = report.stackTrace ? stackJson(*report.stackTrace, true) : nlohmann::ordered_json(nullptr);
  return j;
}

Report reportFromJson(const nlohmann::json& j) {
  Report r;
  if (!j.is_object()) return r;
  if (auto it = j.find("metadata"); it != j.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      if (v.is_string()) r.metadata[k] = v.get<std::string>();
    }
  }
  r.message = textOf(j, "message");
  if (auto it = j.find("args"); it != j.end()) r.args = stringsFrom(*it);
  if (auto it = j.find("tags"); it != j.end()) r.tags = stringsFrom(*it);
  if (auto it = j.find("stack_trace"); it != j.end() && it->is_array()) {
    StackTrace trace;
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      StackTraceElement el;
      if (auto n = e.find("line_number"); n != e.end() && n->is_number_integer()) el.lineNumber = n->get<std::int64_t>();
      el.className = textOf(e, "class_name");
      el.fileName = textOf(e, "file_name");
      el.methodName = textOf(e, "method_name");
      trace.push_back(std::move(el));
    }
    r.stackTrace = std::move(trace);
  }
  return r;
}

// --- Raygun ------------------------------------------------------------------------------------

RaygunService::RaygunService(std::shared_ptr<net::HttpClient> client, std::string url, std::string apiKey,
                             std::shared_ptr<io::Output> debugOut)
    : client_(std::move(client)),
      url_(std::move(url)),
      apiKey_(std::move(apiKey)),
      debugOut_(std::move(debugOut)) {}

Status RaygunService::configure(const Config& config) {
  std::lock_guard lock(mu_);
  if (url_.empty()) url_ = net::crashReportUrl();
  if (apiKey_.empty()) apiKey_ = build::kCrashReportKey;
  if (apiKey_.empty()) {
    return fail(Error::wrap(Error("appName and apiKey are required"), "failed to create raygun client"));
  }
  if (!client_) {
    net::ClientOptions options;
    options.timeout = std::chrono::seconds(10);
    auto made = net::CurlClient::create(options);
    if (!made) return fail(Error::wrap(made.error(), "failed to create raygun client"));
    client_ = *made;
  }
  if (!debugOut_) debugOut_ = io::stdoutStream();
  config_ = config;
  return {};
}

nlohmann::ordered_json RaygunService::entryFor(const Report& report) const {
  const Config& config = config_ ? *config_ : Config{};
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  struct utsname uts {};
  ::uname(&uts);

  nlohmann::ordered_json error;
  error["message"] = report.message;
  error["stackTrace"] = report.stackTrace ? stackJson(*report.stackTrace, false) : nlohmann::ordered_json::array();

  nlohmann::ordered_json custom;
  custom["metadata"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : report.metadata) custom["metadata"][k] = v;
  custom["arguments"] = stringsOrNull(report.args);

  nlohmann::ordered_json details;
  details["machineName"] = host;
  details["groupingKey"] = report.message;
  details["version"] = config.version;
  details["client"] = {{"name", "Velka Tools"}, {"version", config.version}, {"clientUrl", ""}};
  details["error"] = std::move(error);
  details["environment"] = {{"processorCount", static_cast<int>(std::thread::hardware_concurrency())},
                            {"osVersion", std::string(uts.sysname) + " " + uts.release},
                            {"architecture", std::string(uts.machine)}};
  // The report's own tags replace the configured ones, so the configured tags are never sent.
  details["tags"] = stringsOrNull(report.tags);
  details["userCustomData"] = std::move(custom);
  details["user"] = {{"identifier", config.userId}};

  nlohmann::ordered_json entry;
  entry["occurredOn"] = nowRfc3339();
  entry["details"] = std::move(details);
  return entry;
}

Status RaygunService::submit(const Report& report, std::stop_token stop) {
  std::lock_guard lock(mu_);
  if (!config_) return fail(Error("raygun: client not configured"));
  std::string body = json::encode(entryFor(report));
  if (config_->debug && debugOut_) debugOut_->write(body + "\n");
  if (config_->silent) return {};
  http::Request request;
  request.method = "POST";
  request.url = url_;
  request.headers = {{"Content-Type", "application/json"}, {"X-ApiKey", apiKey_}};
  request.body = std::move(body);
  net::SendOptions options;
  options.stop = std::move(stop);
  auto response = client_->send(request, options);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail(Error("raygun: unexpected answer: " + net::statusLine(response->status)));
  }
  return {};
}

// --- the queue ---------------------------------------------------------------------------------

CachedService::CachedService(std::shared_ptr<QueueStore> store, std::shared_ptr<Service> service, Dispatch dispatch)
    : store_(std::move(store)), service_(std::move(service)), dispatch_(std::move(dispatch)) {}

Status CachedService::configure(const Config& config) {
  if (!service_) return {};
  if (auto ok = service_->configure(config); !ok) return ok;
  if (auto sent = submitSavedReports(); !sent) log::withErr(sent.error()).warn("Failed to submit saved reports");
  return {};
}

Status CachedService::dispatch(std::function<Status(std::stop_token)> send) {
  if (!dispatch_) return send(std::stop_token());
  // The send may outlive the owner's hold on this queue: it keeps the queue alive while it runs,
  // and one whose queue is gone by then is skipped (its report stays stored).
  dispatch_([self = weak_from_this(), send = std::move(send)](std::stop_token stop) -> Status {
    if (auto alive = self.lock()) return send(std::move(stop));
    return {};
  });
  return {};
}

Status CachedService::submit(const Report& report, std::stop_token) {
  if (!service_) return saveReport(report);
  // Queued while it is on its way, so that a run ending before the service answered leaves it
  // for the next run.
  bool saved = true;
  if (auto ok = saveReport(report); !ok) {
    saved = false;
    log::withErr(ok.error()).debug("Could not queue the report");
  }
  const bool background = static_cast<bool>(dispatch_);
  return dispatch([this, report, saved, background](std::stop_token stop) -> Status {
    auto sent = service_->submit(report, stop);
    settle(report, sent, stop, saved);
    if (!sent && background) log::withErr(sent.error()).error("Failed to submit reporting details");
    return sent;
  });
}

void CachedService::settle(const Report& report, const Status& sent, const std::stop_token& stop, bool saved) {
  if (!saved) return;
  // A report that could not reach the service (offline, service down) waits for the next run;
  // one the service answered and refused would be refused again.
  bool keep = !sent && (stop.stop_requested() || sent.error().has(net::kURLError));
  if (keep) return;
  if (auto ok = removeReport(report); !ok) log::withErr(ok.error()).debug("Could not take the report off the queue");
}

Result<std::vector<Report>> CachedService::getReports() {
  std::lock_guard lock(queueMu_);
  return getReportsLocked();
}

Result<std::vector<Report>> CachedService::getReportsLocked() {
  if (!store_) return fail(Error::wrap(Error("no cache store"), "cannot get reports"));
  auto loaded = store_->load();
  if (!loaded) return fail(Error::wrap(loaded.error(), "cannot get reports"));
  std::vector<Report> reports;
  if (!*loaded) return reports;
  auto parsed = nlohmann::json::parse(**loaded, nullptr, false);
  if (parsed.is_discarded()) return fail(Error::wrap(Error("invalid JSON in the report queue"), "cannot get reports"));
  if (!parsed.is_array()) return reports;  // null: an emptied queue
  size_t skip = parsed.size() > kKeep ? parsed.size() - kKeep : 0;
  for (size_t i = skip; i < parsed.size(); ++i) reports.push_back(reportFromJson(parsed[i]));
  return reports;
}

Status CachedService::storeLocked(const std::vector<Report>& reports) {
  if (reports.empty()) return store_->save("null");
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : reports) list.push_back(toJson(r));
  return store_->save(json::encode(list));
}

Status CachedService::saveReport(const Report& report) {
  std::lock_guard lock(queueMu_);
  auto reports = getReportsLocked();
  if (!reports) return fail(reports.error());
  reports->push_back(report);
  if (auto ok = storeLocked(*reports); !ok) return fail(Error::wrap(ok.error(), "cannot save report"));
  return {};
}

Status CachedService::removeReport(const Report& report) {
  std::lock_guard lock(queueMu_);
  auto reports = getReportsLocked();
  if (!reports) return fail(reports.error());
  const std::string wanted = toJson(report).dump();
  for (auto it = reports->begin(); it != reports->end(); ++it) {
    if (toJson(*it).dump() != wanted) continue;
    reports->erase(it);
    if (auto ok = storeLocked(*reports); !ok) return fail(Error::wrap(ok.error(), "cannot clear reports"));
    return {};
  }
  return {};
}

Status CachedService::submitSavedReports() {
  if (auto* inner = dynamic_cast<CachedService*>(service_.get())) return inner->submitSavedReports();
  auto reports = getReports();
  if (!reports) return fail(reports.error());
  for (auto& report : *reports) {
    (void)dispatch([this, report = std::move(report)](std::stop_token stop) -> Status {
      auto sent = service_->submit(report, stop);
      if (!sent && !stop.stop_requested()) {
        log::global().warnf("Cannot submit saved report, reason: {}", sent.error().text());
      }
      // Sent or failed, it leaves the queue; only a send cut short by the end of the run keeps it.
      if (sent || !stop.stop_requested()) {
        if (auto ok = removeReport(report); !ok) {
          log::withErr(ok.error()).debug("Could not take the report off the queue");
        }
      }
      return sent;
    });
  }
  return {};
}

// --- the process's service ---------------------------------------------------------------------

namespace {

struct State {
  std::mutex mu;
  std::shared_ptr<QueueStore> store;
  std::shared_ptr<Service> defaultService;
  std::shared_ptr<CachedService> active;  // with a service once init() ran
  std::shared_ptr<CachedService> queue;   // without one, before init()
  bool initialised = false;
};

State& state() {
  static State s;
  return s;
}

std::shared_ptr<QueueStore> storeLocked(State& s) {
  if (!s.store) s.store = defaultQueueStore();
  return s.store;
}

}  // namespace

void setDefaults(std::shared_ptr<QueueStore> store, std::shared_ptr<Service> service) {
  std::shared_ptr<CachedService> oldActive;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    s.store = std::move(store);
    s.defaultService = std::move(service);
    oldActive = std::move(s.active);
    s.queue.reset();
    s.initialised = false;
  }
}

Status init(const Config& config) {
  std::shared_ptr<CachedService> active;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!s.initialised) {
      if (!s.defaultService) s.defaultService = std::make_shared<RaygunService>();
      s.active = std::make_shared<CachedService>(storeLocked(s), s.defaultService, [](auto send) {
        sender().post(Sender::Lane::Reporting, std::move(send));
      });
      s.initialised = true;
    }
    active = s.active;
  }
  return active->configure(config);
}

Status submit(const Report& report) {
  std::shared_ptr<CachedService> target;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (s.active) {
      target = s.active;
    } else {
      if (!s.queue) s.queue = std::make_shared<CachedService>(storeLocked(s), nullptr);
      target = s.queue;
    }
  }
  return target->submit(report);
}

void initReporting(const std::string& email, std::vector<std::string> args, bool debug, bool developmentBuild) {
  if (developmentBuild) return;
  Config config;
  config.userId = email;
  config.version = std::string(version::text());
  config.tags = std::move(args);
  config.debug = debug;
  if (auto ok = init(config); !ok) {
    log::withErr(ok.error()).error("Could not configure reporting service");
    return;
  }
  log::global().debug("Anonymous reporting service initialized");
}

void submitReporting(const Error* error, bool developmentBuild) {
  if (error == nullptr || developmentBuild) return;
  Report report;
  report.message = error->text();
  if (auto ok = submit(report); !ok) log::withErr(ok.error()).error("Failed to submit reporting details");
}

void submitCrash(const std::string& message) {
  // Runs inside the crash handler: a second fault here must not end the process.
  try {
    Report report;
    report.message = message;
    if (auto ok = submit(report); !ok) log::withErr(ok.error()).error("Failed to submit reporting details");
  } catch (...) {
  }
}

}  // namespace velka::telemetry::reporting
