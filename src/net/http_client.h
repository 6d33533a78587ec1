#pragma once
// The HTTP transport. `HttpClient` is the interface every module sends requests through (tests
// hand modules a fake one); `CurlClient` is the real one on libcurl with OpenSSL.
//
// Failures to get an answer are `Error`s shaped like Go's net/http errors so that the message
// catalogue explains them:
//   URLError  (fields Op "Get"/"Post"/..., URL; text `Get "URL": <cause text>`, cause reachable)
//   DNSError  (fields Err "no such host", Name host; text "lookup HOST: no such host") as the
//             direct cause of a URLError, whose text reads `Get "URL": dial tcp: lookup HOST: ...`
//   time-outs: a URLError whose text ends in "(Client.Timeout exceeded while awaiting headers)"
//             (field Timeout = true)
//   too many redirects: a URLError whose text ends in "stopped after 10 redirects"
// Any HTTP status is an answer, not an error.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"

namespace velka::io {
class Output;
class Input;
}

namespace velka::net {

/// Kind of the error of a request that got no answer (fields Op, URL; cause reachable).
inline constexpr std::string_view kURLError = "URLError";
/// Kind of a name-resolution failure (fields Err, Name).
inline constexpr std::string_view kDNSError = "DNSError";
/// Kind of a failure below HTTP (connect, TLS, proxy, read); fields Op ("dial", "read", ...), Net.
inline constexpr std::string_view kOpError = "OpError";
/// Kind of a failure to set up a client (unreadable certificate, key-log file).
inline constexpr std::string_view kTransportError = "TransportError";

/// TLS settings of a client.
struct TlsOptions {
  /// Skip verification of the server's certificate and host name.
  bool insecure = false;
  /// PEM bundle of trusted authorities; empty: the system's.
  std::string caFile;
  /// Client certificate and its private key, PEM files; both or neither.
  std::string certFile;
  std::string keyFile;
  /// NSS key-log file (SSLKEYLOGFILE format). Created (with missing parent folders) mode 0600 and
  /// truncated when the client is made; every TLS session's secrets are appended to it.
  std::string keyLogFile;
};

struct ClientOptions {
  /// Whole request, from connect to the last body byte; zero: no limit.
  std::chrono::milliseconds timeout{0};
  /// Connection set-up (TCP and TLS handshake).
  std::chrono::milliseconds connectTimeout{30000};
  /// Once connected: give up when nothing has been sent or received for this long (a server
  /// that accepts and never answers, or stops in the middle); a time-out like the overall one.
  /// Whole seconds; zero: no limit.
  std::chrono::milliseconds stallTimeout{0};
  /// The TLS handshake alone, from the moment the TCP connection stands (checked about once a
  /// second); zero: no limit of its own. Ends the request with a URLError whose cause reads
  /// "net/http: TLS handshake timeout" (field Timeout = true).
  std::chrono::milliseconds tlsHandshakeTimeout{10000};
  /// Follow redirects (at most 10, then a URLError ending "stopped after 10 redirects").
  /// When false the redirect answer itself is the response.
  bool followRedirects = true;
  /// Use HTTP_PROXY/http_proxy, HTTPS_PROXY/https_proxy and NO_PROXY/no_proxy (upper case wins;
  /// requests to localhost and loopback addresses never go through a proxy).
  bool proxyFromEnvironment = true;
  TlsOptions tls;
  /// Send every request over this Unix-domain socket (a local engine's API) instead of TCP; the
  /// address then only names the path and the Host header. No proxy applies.
  std::string unixSocket;
  /// User-Agent header added when the request has none; empty: none added.
  std::string userAgent;
};

/// Receives the body of an answer piece by piece; false aborts the transfer (a URLError).
using BodySink = std::function<bool(std::string_view chunk)>;

/// Options of one request.
struct SendOptions {
  /// Where the answer's body goes instead of Response::body (large answers are never held).
  BodySink sink;
  /// Keep at most this many body bytes (the rest of the answer is not read); 0: all.
  std::size_t maxBodyBytes = 0;
  /// When set, called once with the final answer's status when its first body byte arrives; it
  /// gives the limit to use instead of maxBodyBytes (0: all), so the body can be read or left
  /// according to the status.
  std::function<std::size_t(long status)> bodyLimitFor;
  /// Overrides the client's overall time-out for this request when non-zero.
  std::chrono::milliseconds timeout{0};
  /// Overrides the client's stall time-out for this request when non-zero.
  std::chrono::milliseconds stallTimeout{0};
  /// Streams the request's body from this input instead of Request::body (large uploads are
  /// never held); `bodySize` its length in bytes, or -1 to send it chunked. Such a body cannot
  /// be sent again, so a 307/308 redirect of it fails.
  io::Input* bodyFrom = nullptr;
  long long bodySize = -1;
  /// Aborts the transfer when stop is requested, at once, also while waiting for an answer; the
  /// error's cause then reads "context canceled". A name lookup still running is abandoned, not
  /// waited for.
  std::stop_token stop;
  /// Headers sent in place of the request's own of the same names (case aside). A transport that
  /// adds credentials sets them here rather than copying the request, body and all.
  http::Headers headers;
  /// Told the final answer's status once its headers are in, before the first body byte (so a
  /// sink can tell an error document from the stream it expected).
  std::function<void(long status)> onStatus;
};

/// A body sink writing to an output stream.
BodySink sinkTo(io::Output& out);

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  /// Sends the request and gives the answer (any status), or a URLError when there was none.
  virtual Result<http::Response> send(const http::Request& request, const SendOptions& options) = 0;
  Result<http::Response> send(const http::Request& request) { return send(request, SendOptions{}); }
};

/// The libcurl client. Thread-safe: concurrent requests each use their own handle; connections
/// are reused between requests of one client.
class CurlClient : public HttpClient {
 public:
  /// Makes a client. Fails (kind TransportError, logged at error level) when the client
  /// certificate or key cannot be loaded or do not match, or the key-log file cannot be created.
  static Result<std::shared_ptr<CurlClient>> create(ClientOptions options = {});

  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  Result<http::Response> send(const http::Request& request, const SendOptions& options) override;
  using HttpClient::send;

  const ClientOptions& options() const { return options_; }

  struct Impl;

 private:
  explicit CurlClient(ClientOptions options);
  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

/// The process's shared default client (environment proxies, default TLS, no overall time-out).
std::shared_ptr<HttpClient> defaultClient();

/// The proxy address to use for `url` under the current environment, or empty for none.
std::string proxyFor(std::string_view url);

/// The status line of a code as Go's Response.Status gives it ("401 Unauthorized"; the code
/// alone when the code has no standard reason phrase).
std::string statusLine(long code);

/// Go's spelling of a method in errors: first letter capital, the rest lower case ("Get").
std::string methodOp(std::string_view method);

}  // namespace velka::net
