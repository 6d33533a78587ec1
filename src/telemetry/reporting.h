#pragma once
// Crash reporting to the Raygun service, with a small offline queue in front of it: a report
// made before the service is configured is kept in the cache (bucket "reporting", key
// "reports", the 32 most recent plus the new one) and sent in the background by the next
// configured run, which empties the queue first.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  virtual Status submit(const Report& report) = 0;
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
  Status submit(const Report& report) override;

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
class CachedService : public Service {
 public:
  /// At most this many saved reports are read back (and sent).
  static constexpr std::size_t kKeep = 32;

  CachedService(std::shared_ptr<QueueStore> store, std::shared_ptr<Service> service);
  /// Joins the background sends.
  ~CachedService() override;

  /// With a service: configures it (its error is given back), then sends the saved reports in
  /// the background (a failure to read or clear the queue is logged as a warning).
  Status configure(const Config& config) override;
  /// With a service: its result; a report that could not reach the service (a transport
  /// failure) is also queued for the next run, one the service refused is not. Without a
  /// service: the report is queued. Saved reports re-sent by submitSavedReports() are never
  /// queued again.
  Status submit(const Report& report) override;

  /// The last kKeep queued reports; empty when nothing is queued; "cannot get reports: %w".
  Result<std::vector<Report>> getReports();
  /// Appends to the queue; "cannot save report: %w".
  Status saveReport(const Report& report);
  /// Reads the queue, empties it ("cannot clear reports: %w"), then sends each report on its
  /// own thread; a failed send is logged as a warning and the report is dropped.
  Status submitSavedReports();
  /// Waits for the background sends to end (each is bounded by the transport's time-out).
  void wait();

 private:
  std::shared_ptr<QueueStore> store_;
  std::shared_ptr<Service> service_;
  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
};

/// Makes the default service (Raygun behind the cache queue) the active one on the first call
/// and configures it; gives the configuration error.
Status init(const Config& config);
/// Sends through the active service, or queues the report when none is configured yet.
Status submit(const Report& report);
/// Waits for queued reports still being sent in the background. Call before the process exits.
void finish();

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
