#pragma once
// The engine client behind docker.h: where the engine is (from the environment), the API
// version in use, and one request with the engine's error conventions. Internal to the docker
// subsystem (and its tests).

#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"

namespace velka::io {
class Input;
}
namespace velka::net {
class HttpClient;
}

namespace velka::docker {

/// The API version this client is written for; the engine may make it lower, never higher.
inline constexpr std::string_view kDefaultAPIVersion = "1.41";
/// Kind of the client's error when no connection to the engine could be made.
inline constexpr std::string_view kErrConnectionFailed = "EngineConnectionFailed";
/// Kind of an engine answer with an error status; field "StatusCode".
inline constexpr std::string_view kErrEngineResponse = "EngineErrorResponse";

/// Where and how to reach the engine.
struct EngineConfig {
  std::string host;        // as given ("unix:///var/run/docker.sock", "tcp://127.0.0.1:2375")
  std::string baseUrl;     // "http://localhost" for a socket, else "http(s)://host:port"
  std::string unixSocket;  // the socket's path, or empty for TCP
  bool tls = false;
  bool tlsVerify = false;
  std::string caFile, certFile, keyFile;
  std::string fixedVersion;  // DOCKER_API_VERSION: no negotiation
};

/// The configuration from DOCKER_HOST, DOCKER_API_VERSION, DOCKER_CERT_PATH and
/// DOCKER_TLS_VERIFY. Fails with "unable to parse docker host `HOST`" for a host it cannot use.
Result<EngineConfig> configFromEnvironment();

/// One request to the engine.
struct Call {
  std::string method = "GET";
  /// Path below the version prefix, with its query ("/containers/create").
  std::string path;
  std::optional<std::string> body;
  std::string contentType;
  /// Streams the answer's body here when the answer succeeded (2xx/3xx); an error aborts the
  /// transfer and is the call's error, unchanged (a full disk, a reader that stopped).
  std::function<Status(std::string_view)> sink;
  /// Streams the request's body from here (chunked).
  io::Input* bodyFrom = nullptr;
  /// Told the answer's status before its body (streams log whether they started).
  std::function<void(long status)> onStatus;
  /// Whole-request time limit; zero for none (streams, waits).
  std::chrono::milliseconds timeout{0};
  /// Gives up when nothing has been sent or received for this long (whole seconds); zero for
  /// no limit.
  std::chrono::milliseconds stallTimeout{0};
};

class EngineClient {
 public:
  /// Makes a client (no engine contact yet); fails when libcurl or the TLS files cannot be
  /// used.
  static Result<std::shared_ptr<EngineClient>> create(EngineConfig config);

  /// Sends the call (negotiating the API version first, once). The answer for 2xx/3xx; else an
  /// EngineErrorResponse "Error response from daemon: MESSAGE" with its StatusCode; no
  /// connection gives EngineConnectionFailed ("Cannot connect to the Docker daemon at HOST. Is
  /// the docker daemon running?") or, for a socket without rights, "Got permission denied while
  /// trying to connect to the Docker daemon socket at HOST: ...". The context's error when it
  /// ended. Unclassified: callers apply checkApiError.
  Result<http::Response> send(const Context& ctx, const Call& call);

  /// The API version in use (negotiated on first use unless fixed). An engine that did not
  /// answer the negotiation (none there, or one that accepts and never answers, which costs the
  /// ping's 30 s) is not asked again by this client: every later call gets that error at once.
  Result<std::string> apiVersion(const Context& ctx);
  const EngineConfig& config() const { return config_; }

 private:
  EngineClient(EngineConfig config, std::shared_ptr<net::HttpClient> http)
      : config_(std::move(config)), http_(std::move(http)) {}
  Result<http::Response> raw(const Context& ctx, const Call& call, const std::string& version);

  EngineConfig config_;
  std::shared_ptr<net::HttpClient> http_;
  std::mutex mu_;
  std::string version_;            // settled API version, empty until negotiated
  std::optional<Error> noEngine_;  // why negotiation failed: not tried again in this run
};

}  // namespace velka::docker
