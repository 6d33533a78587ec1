#pragma once
// The client of a workspace's REST API: the API base URL, JSON and file-upload requests
// relative to it, sending through the authenticating transport, checking the answer, decoding
// JSON answers or streaming raw answers into a writer, and the typed errors the message
// catalogue recognises. The resource operations are in api/services.h.

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/token.h"
#include "base/error.h"
#include "base/http.h"
#include "net/http_client.h"

namespace velka::io {
class Output;
class Input;
}  // namespace velka::io

namespace velka::api {

struct AddonsService;
struct AppAnalyzerService;
struct ApplicationsService;
struct DatabaseAnalyzerService;
struct DatabasesService;
struct FieldsService;
struct MoveGroupService;
struct NmapService;
struct ServersService;
struct URLsService;
struct VirtualizationClustersService;

/// Error kinds of this client (see message/kinds.h for the catalogue's side).
inline constexpr std::string_view kErrorResponse = "ErrorResponse";
inline constexpr std::string_view kNoSuchAPIDomainError = "NoSuchAPIDomainError";
inline constexpr std::string_view kAnalysisNotEnabledError = "AnalysisNotEnabledError";
inline constexpr std::string_view kUnmarshalTypeError = "UnmarshalTypeError";

/// How much of an answer's body Client::send reads: of a successful answer without target (the
/// rest is never read; the connection is dropped), of an error answer (for its message), and of
/// a successful answer decoded as JSON (a longer one is an error).
inline constexpr std::size_t kDrainedBody = 512;
inline constexpr std::size_t kMaxErrorBody = 1 << 20;
inline constexpr std::size_t kMaxDecodedAnswer = std::size_t{256} << 20;

/// The User-Agent product token of API requests.
inline constexpr std::string_view kUserAgent = "velka-corvane/1";

/// The error of a non-2xx answer. Text "METHOD URL: STATUS ERRORS" (ERRORS in the generic
/// text form of the answer's "errors" member, "<nil>" when there is none). Fields:
/// StatusCode (integer), Method, URL, Errors (the JSON text of "errors", "null" when none).
Error errorResponse(const http::Request& request, const http::Response& response);
/// "no such API domain %q"; field Domain.
Error noSuchAPIDomainError(std::string_view domain);
/// "database analysis feature is not enabled for workspace: %s"; field APIHost.
Error analysisNotEnabledError(std::string_view apiHost);
/// A JSON value of the wrong kind for its target. Fields Field (dotted member path), Value
/// (the JSON kind found: string, number, bool, array, object, null), Type (the target type).
Error unmarshalTypeError(std::string_view field, std::string_view value, std::string_view type);

/// The API base URL of a workspace address: "https://" put in front unless it begins with
/// "http://" or "https://"; an empty or "/" path becomes "/api/v1/"; always ends in "/".
std::string endpoint(std::string_view workspace);

/// The parts of an absolute URL that the client needs.
struct UrlParts {
  std::string scheme;
  std::string host;  // without port
  std::string port;
  std::string path;
  std::string query;
};
/// Splits an absolute URL; an error when it has no scheme or host.
Result<UrlParts> parseUrl(std::string_view url);
/// Resolves `ref` against `base` (URL reference resolution: relative paths land under the
/// base, "/x" replaces the path, a full URL replaces the base).
Result<std::string> resolveUrl(std::string_view base, std::string_view ref);

/// Where the body of a successful answer goes.
struct Target {
  /// Copy the raw body into this writer.
  io::Output* writer = nullptr;
  /// Decode the body as JSON into this value (an empty body leaves it unchanged).
  nlohmann::ordered_json* json = nullptr;
};

/// What the caller controls of one send beyond the request itself.
struct SendControl {
  /// Ends the transfer at once when requested (the command's context); the error's cause then
  /// reads "context canceled".
  std::stop_token stop;
  /// The request's body read from here as it is sent, instead of Request::body (a large upload
  /// is never held whole); `bodySize` its length in bytes, or -1 to send it chunked.
  io::Input* bodyFrom = nullptr;
  long long bodySize = -1;
};

class Client {
 public:
  /// A client on `baseURL` sending through `http` (the default client when null). Does not
  /// contact the workspace.
  static Result<std::unique_ptr<Client>> make(std::string_view baseURL, std::shared_ptr<net::HttpClient> http);
  /// make(), then ping: a client exists only after the API answered once.
  static Result<std::unique_ptr<Client>> create(std::string_view baseURL, std::shared_ptr<net::HttpClient> http);
  /// create() on the authenticating client of `config` (tokens cached in `tokens`, which may be
  /// null; transports made by `factory`).
  static Result<std::unique_ptr<Client>> createWithJwt(const AuthConfig& config, std::shared_ptr<KeyValueStore> tokens,
                                                       const ClientFactory& factory);

  /// The API base, ending in "/".
  const std::string& baseURL() const { return baseURL_; }
  const std::string& scheme() const { return base_.scheme; }
  /// The base's host name without port.
  const std::string& host() const { return base_.host; }
  const std::string& userAgent() const { return userAgent_; }

  /// A request to `path` resolved against the base, with `body` (any JSON value, or none)
  /// encoded with markup escaped and a final newline. Headers: Content-Type only with a body,
  /// Accept: application/json, User-Agent.
  Result<http::Request> newRequest(std::string_view method, std::string_view path,
                                   const nlohmann::ordered_json* body = nullptr) const;
  /// As newRequest with a body that is already JSON text: it must be exactly one JSON value
  /// and is sent compacted (number literals and member order kept, markup escaped).
  Result<http::Request> newRawRequest(std::string_view method, std::string_view path, std::string_view jsonText) const;
  /// A multipart POST of one file part "file" named `fileName` (application/octet-stream)
  /// read from `reader` to its end.
  Result<http::Request> newFileUploadRequest(std::string_view path, std::string_view fileName, io::Input& reader) const;

  /// Sends the request, checks the answer (ErrorResponse for non-2xx) and delivers a successful
  /// body to the target as it arrives. The body is read only as far as needed (see
  /// kDrainedBody, kMaxErrorBody, kMaxDecodedAnswer).
  Result<http::Response> send(const http::Request& request, Target target = {}) const;
  /// As send(), under `control` (cancellation, a streamed body).
  Result<http::Response> send(const http::Request& request, Target target, const SendControl& control) const;
  /// From now on a request sent without a stop of its own ends when `stop` is requested: the
  /// running command's context, so that no request (a lookup before the work included)
  /// outlives the command's deadline. Set before the command's first request.
  void cancelWith(std::stop_token stop) { commandStop_ = std::move(stop); }
  /// As send() but the body of a successful answer stays in Response::body for the caller (an
  /// error answer's is read up to kMaxErrorBody).
  Result<http::Response> sendRaw(const http::Request& request) const;

  /// GET ping.
  Status ping() const;
  /// ping, judged: success also for an ErrorResponse of 200 or 401; 307 gives
  /// NoSuchAPIDomainError with the base's host; another status an error of its status line.
  Status healthCheck() const;

  // The services (api/services.h): typed views of this client.
  AddonsService addons() const;
  AppAnalyzerService appAnalyzer() const;
  ApplicationsService applications() const;
  DatabaseAnalyzerService databaseAnalyzer() const;
  DatabasesService databases() const;
  FieldsService fields() const;
  MoveGroupService moveGroups() const;
  NmapService nmap() const;
  ServersService servers() const;
  URLsService urls() const;
  VirtualizationClustersService virtualizationClusters() const;

  /// `path` with `model_type=VALUE` as its query (replacing any query), form-encoded.
  static Result<std::string> addOptions(std::string_view path, std::optional<std::string> modelType);

 private:
  Client() = default;
  std::shared_ptr<net::HttpClient> http_;
  std::string baseURL_;
  UrlParts base_;
  std::string userAgent_{kUserAgent};
  std::stop_token commandStop_;
};

}  // namespace velka::api
