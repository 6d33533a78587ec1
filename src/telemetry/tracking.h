#pragma once
// Anonymous usage tracking: Google Analytics Measurement Protocol (version 1) hits posted to the
// analytics collector. One shared client holds the common parameters; every hit merges its own
// parameters into that payload, so a hit also carries what earlier hits of the run set.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "version/version.h"

namespace velka::net {
class HttpClient;
}

namespace velka::telemetry::tracking {

/// Form parameters: name to values.
using Params = std::map<std::string, std::vector<std::string>>;

/// Kind of the error for a collector answer outside 2xx; text "%v %v: %d %s" (method, URL,
/// status code, status line); field StatusCode.
inline constexpr std::string_view kErrorResponse = "TrackingErrorResponse";

/// application/x-www-form-urlencoded text of the parameters, names in ascending order.
std::string encodeForm(const Params& params);

/// The tracking data of one executed command.
struct TrackingData {
  std::string rootName;    // "velka"
  std::string parentName;  // empty for the root
  std::string parentPath;  // "velka sync"; empty for the root
  std::string name;        // "apps"
  std::string path;        // "velka sync apps"
  std::optional<Error> error;
  std::string version;     // "v3.9.3"
};

class Client {
 public:
  /// Null `http`: a client with a 10 s time-out; empty `url`: analyticsUrl(). The payload starts
  /// with v=1, cd1 = the system name ("linux"), cd2 = the architecture ("amd64").
  explicit Client(std::shared_ptr<net::HttpClient> http = nullptr, std::string url = "");

  /// Sets one common parameter (tid, cid, uid).
  void set(const std::string& name, const std::string& value);
  /// A copy of the current common parameters.
  Params payload() const;

  /// Merges `params` into the payload (a given name replaces the stored values) and gives the
  /// POST of the whole payload to the collector.
  http::Request newRequest(const Params& params);
  /// Sends (a stop cancels the request); an answer outside 2xx gives a TrackingErrorResponse.
  Status send(const http::Request& request, std::stop_token stop = {});

  /// t=event, ec, ea, el, ev.
  Status event(std::string_view category, std::string_view action, std::string_view label, std::int64_t value,
               std::stop_token stop = {});
  /// t=screenview, an, av, cd.
  Status app(std::string_view name, std::string_view version, std::string_view screen, std::stop_token stop = {});
  /// Nothing without an error; else t=exception, exd = the error's kind, exf 1/0, cd.
  Status exception(const Error* error, bool fatal, std::string_view description, std::stop_token stop = {});
  /// event(path, "end", name, 1), then app(rootName, version, parentPath); the first failure.
  Status end(const TrackingData& data, std::stop_token stop = {});

 private:
  std::shared_ptr<net::HttpClient> http_;
  std::string url_;
  mutable std::mutex mu_;
  Params payload_;
};

/// The process's shared client.
Client& client();
/// Replaces the process's shared client (tests).
void setClient(std::shared_ptr<Client> client);

/// A new time-based (version 1) UUID in its canonical 36-character form.
std::string newUuid();
/// The installation's client id: bucket "tracking", key "uuid" of the cache (made and stored on
/// first use, no expiry).
Result<std::string> uuid();

/// What the root hands initTracking.
struct Setup {
  /// The user's token subject ("" when no token could be had); an error when the
  /// authentication settings cannot be made (Token of Options).
  std::function<Result<std::string>()> userId;
  /// Shows the first-run notice (Status of an unnamed step).
  std::function<void(std::string_view)> showNotice;
};

/// The first-run notice box.
std::string welcomeNotice();

/// The root's initTracking for the command about to run (never fails; outside development
/// builds): sets tid, cid and uid, shows the notice on the first run (cache event "tracking"),
/// and hands the "begin" event to the process's sender (telemetry/sender.h), which sends it
/// while the command runs.
void initTracking(const TrackingData& command, const Setup& setup,
                  bool developmentBuild = version::isDevelopmentBuild());
/// The root's submitTracking after the command (outside development builds): hands the
/// exception hit (when there is an error), then the end event and screen view to the sender;
/// failures are logged when they happen.
void submitTracking(const TrackingData& data, bool developmentBuild = version::isDevelopmentBuild());

}  // namespace velka::telemetry::tracking
