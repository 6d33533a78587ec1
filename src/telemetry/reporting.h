#pragma once
// Crash reporting to the Raygun service, with a small offline queue in front of it: a report
// made before the service is configured is kept in the cache (bucket "reporting", key
// "reports", the 32 most recent plus the new one) and sent in the background by the next
// configured run. Reports go out through the process's sender (telemetry/sender.h) and stay in
// the queue until their send has ended, so a report still unsent when the run ends goes with
// the next one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "version/version.h"

namespace velka::net {
class HttpClient;
}
namespace velka::io {
class Output;
}

namespace velka::telemetry::reporting {

/// Settings of the service.
struct Config {
  std::string userId;
  std::string version;
  std::vector<std::string> tags;
  /// Build reports but do not send them.
  bool silent = false;
  /// Also print what is sent on standard output.
  bool debug = false;
};

struct StackTraceElement {
  std::int64_t lineNumber = 0;
  std::string className;
  std::string fileName;
  std::string methodName;
};
using StackTrace = std::vector<StackTraceElement>;

struct Report {
  std::map<std::string, std::string> metadata;
  std::string message;
  std::vector<std::string> args;
  std::vector<std::string> tags;
  std::optional<StackTrace> stackTrace;
};

/// The queue's JSON form of a report: {"metadata", "message", "args", "tags", "stack_trace"}.
nlohmann::ordered_json toJson(const Report& report);
/// Reads a queued report; unknown members are ignored, missing ones stay empty.
Report reportFromJson(const nlohmann::json& json);

/// A crash-report service.
class Service {
 public:
  virtual ~Service() = default;
  virtual Status configure(const Config& config) = 0;
  /// Sends the report; a stop cancels the send.
  virtual Status submit(const Report& report, std::stop_token stop = {}) = 0;
};

/// The Raygun adapter: posts each report as a Raygun entry to the service's endpoint with the
/// API key in the X-ApiKey header. Configuration and submissions are serialised by a lock.
class RaygunService : public Service {
 public:
  /// Empty `url`/`apiKey`: crashReportUrl() and the build's key; null client: a client with a
  /// 10 s time-out; null `debugOut`: standard output.
  RaygunService(std::shared_ptr<net::HttpClient> client = nullptr, std::string url = "", std::string apiKey = "",
                std::shared_ptr<io::Output> debugOut = nullptr);
  /// Fails with "failed to create raygun client: ..." when the API key is empty or no client
  /// can be made.
  Status configure(const Config& config) override;
  /// Sends the report (nothing in silent mode); fails when unconfigured, on a transport error or
  /// with "raygun: unexpected answer: <status line>" for an answer outside 2xx.
  Status submit(const Report& report, std::stop_token stop = {}) override;

  /// The entry posted for a report (Raygun's JSON form).
  nlohmann::ordered_json entryFor(const Report& report) const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<net::HttpClient> client_;
  std::string url_, apiKey_;
  std::shared_ptr<io::Output> debugOut_;
  std::optional<Config> config_;
};

/// Where the offline queue is kept (the cache bucket "reporting", key "reports").
class QueueStore {
 public:
  virtual ~QueueStore() = default;
  /// The stored JSON text, nullopt when the bucket or key does not exist.
  virtual Result<std::optional<std::string>> load() = 0;
  virtual Status save(const std::string& json) = 0;
};

/// The queue in front of a service (none until configured).
class CachedService : public Service, public std::enable_shared_from_this<CachedService> {
 public:
  /// At most this many saved reports are read back (and sent).
  static constexpr std::size_t kKeep = 32;
  /// Runs one send: the program hands it to the process's sender (the queue must then be owned
  /// by a shared_ptr); empty, it runs at once on the caller's thread (with a token that is never
  /// stopped).
  using Dispatch = std::function<void(std::function<Status(std::stop_token)>)>;

  CachedService(std::shared_ptr<QueueStore> store, std::shared_ptr<Service> service, Dispatch dispatch = {});

  /// With a service: configures it (its error is given back), then dispatches the saved reports
  /// (a failure to read the queue is logged as a warning).
  Status configure(const Config& config) override;
  /// Without a service: the report is queued. With one: the report is queued and dispatched; it
  /// leaves the queue once the service has it or has refused it, while one that could not reach
  /// the service, or whose send was cancelled, stays for the next run. Gives the send's result
  /// when it ran at once, else the result of queueing it (the send's failure is logged as
  /// "Failed to submit reporting details").
  Status submit(const Report& report, std::stop_token stop = {}) override;

  /// The last kKeep queued reports; empty when nothing is queued; "cannot get reports: %w".
  Result<std::vector<Report>> getReports();
  /// Appends to the queue; "cannot save report: %w".
  Status saveReport(const Report& report);
  /// Removes the oldest queued report equal to `report` (the queue holds null once empty);
  /// "cannot clear reports: %w".
  Status removeReport(const Report& report);
  /// Dispatches every queued report. Each leaves the queue when its send has ended, delivered or
  /// not (a failed send is logged as a warning, "Cannot submit saved report, reason: %v", and
  /// the report is dropped), so none is sent twice by later runs; a report whose send was
  /// cancelled or never started stays queued.
  Status submitSavedReports();

 private:
  Result<std::vector<Report>> getReportsLocked();
  Status storeLocked(const std::vector<Report>& reports);
  /// After a send: whether the report leaves the queue.
  void settle(const Report& report, const Status& sent, const std::stop_token& stop, bool saved);
  Status dispatch(std::function<Status(std::stop_token)> send);

  std::shared_ptr<QueueStore> store_;
  std::shared_ptr<Service> service_;
  Dispatch dispatch_;
  std::mutex queueMu_;  // read-modify-write of the stored queue
};

/// Makes the default service (Raygun behind the cache queue, sending through the process's
/// sender) the active one on the first call and configures it; gives the configuration error.
Status init(const Config& config);
/// Queues the report and hands it to the sender when a service is active; only queues it when
/// none is configured yet.
Status submit(const Report& report);

/// Replaces what init() and the queue use (tests and the program's wiring): the queue's store
/// (default: the cache bucket "reporting" of the configured cache) and the service init()
/// configures (default: RaygunService()). Also forgets an active service.
void setDefaults(std::shared_ptr<QueueStore> store, std::shared_ptr<Service> service);

/// The root's initReporting: outside development builds, init() with the configured e-mail, the
/// program version, the process arguments, silent off and `debug`; logs the outcome ("Could
/// not configure reporting service" / "Anonymous reporting service initialized").
void initReporting(const std::string& email, std::vector<std::string> args, bool debug,
                   bool developmentBuild = version::isDevelopmentBuild());
/// The root's submitReporting: outside development builds and with an error, submit() a
/// report whose message is the error's text; a failure is logged ("Failed to submit reporting
/// details").
void submitReporting(const Error* error, bool developmentBuild = version::isDevelopmentBuild());
/// What the command framework does with a caught crash: submit() a report with `message` (in
/// development builds too: it is then queued).
void submitCrash(const std::string& message);

}  // namespace velka::telemetry::reporting
