#pragma once
// Authentication with the workspace: the settings record (AuthConfig), the access token
// (Token), the token source that loads, fetches and caches tokens, and the authenticating
// transport that puts the bearer token on every request.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"
#include "net/http_client.h"

namespace velka::api {

/// A point in time with nanoseconds; the token's "never expires" is an empty optional.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

/// A bucketed key-value store (the cache of the program). Implementations adapt the cache
/// store; tests use a map.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  /// The value under `key` in `bucket`; an error when the bucket or the item is missing.
  virtual Result<std::string> load(std::string_view bucket, std::string_view key) = 0;
  /// Stores `value` under `key` in `bucket` (created when missing), with no expiry.
  virtual Status save(std::string_view bucket, std::string_view key, std::string_view value) = 0;
};

/// Makes the HTTP client of the secured transport from TLS settings (the libcurl client in the
/// program; an error when a certificate, key or key-log file cannot be used).
using ClientFactory = std::function<Result<std::shared_ptr<net::HttpClient>>(const net::ClientOptions&)>;

/// The libcurl factory: net::CurlClient::create.
ClientFactory curlClientFactory();

/// Authentication settings of one user of one workspace.
struct AuthConfig {
  std::string username;
  std::string password;
  /// API base, always ending in "/".
  std::string baseURL;
  std::string authURL;
  std::string refreshURL;
  bool tlsInsecure = false;
  std::string tlsCertKey;
  std::string tlsCertFile;
  std::string tlsKeyLogFile;

  /// The token cache bucket of this user and workspace: "jwt_" and the lowercase hex MD5 of
  /// username "-" authURL "-" refreshURL. Memoised.
  const std::string& hash() const;

  /// The client options of the secured transport: TLS settings, connect time-out 30 s, 60 s
  /// without a byte ends a request, 300 s in all, environment proxies, redirects followed.
  net::ClientOptions clientOptions() const;

 private:
  mutable std::string hash_;
};

/// An access token as kept in memory and in the cache.
struct Token {
  std::string accessToken;
  std::string tokenType;
  /// When it expires; nullopt: never.
  std::optional<Time> expiryTime;

  /// Whether it is within 10 seconds of its expiry (never for a token that does not expire).
  bool expired(Time now) const;
  bool expired() const;
  /// Non-empty and not expired.
  bool valid() const { return !accessToken.empty() && !expired(); }
  /// "Bearer" for an empty or any-case "bearer" type, else the type as stored.
  std::string type() const;
  /// Sets Authorization to type() " " accessToken, replacing earlier values.
  void setAuthHeader(http::Request& request) const;

  /// The cache form: {"accessToken":..,"tokenType":..,"expiryTime":RFC 3339 (zero time
  /// 0001-01-01T00:00:00Z for never)}.
  std::string toJson() const;
  /// Reads the cache form; an error for text that is not one.
  static Result<Token> fromJson(std::string_view text);
};

/// The token as kept in the cache store: its cache form encrypted like the stored passwords of
/// config.yaml, as a JSON string, so the bearer token never lies in the store in the clear.
std::string sealedToken(const Token& token);
/// Reads what sealedToken wrote; also the plain cache form that earlier versions stored. An
/// error for anything else.
Result<Token> unsealedToken(std::string_view stored);

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  /// A valid token, or why there is none.
  virtual Result<Token> token() = 0;
};

/// Kind of the error of a token request that the authentication endpoint answered with a
/// client error (400, 401, 403, 422: the credentials were refused). Field: StatusCode.
inline constexpr std::string_view kTokenRefused = "TokenRefusedError";

/// Fetches a new token: POST {"username","password"} to authURL through `client` (no bearer).
/// A non-2xx answer fails with "jwt: cannot fetch token: <code> <reason>, <body>" (of kind
/// kTokenRefused when the credentials were refused).
Result<Token> fetchToken(const AuthConfig& config, net::HttpClient& client);

/// The token source of a client: one token in memory, the cache behind it, a fetch behind
/// that. The lock is held for the whole of token(), so concurrent requests share one fetch.
class JwtSource : public TokenSource {
 public:
  /// `store` may be null (no cache). `factory` makes the client each fetch uses.
  JwtSource(AuthConfig config, std::shared_ptr<KeyValueStore> store, ClientFactory factory);
  Result<Token> token() override;

 private:
  std::mutex mu_;
  AuthConfig config_;
  std::shared_ptr<KeyValueStore> store_;
  ClientFactory factory_;
  std::optional<Token> current_;
};

/// The authenticating transport: every request goes out through `base` with a bearer token
/// from `source`. A token failure is the request's failure (a URLError naming the request).
class JwtTransport : public net::HttpClient {
 public:
  JwtTransport(std::shared_ptr<net::HttpClient> base, std::shared_ptr<TokenSource> source)
      : base_(std::move(base)), source_(std::move(source)) {}
  Result<http::Response> send(const http::Request& request, const net::SendOptions& options) override;
  using net::HttpClient::send;

 private:
  std::shared_ptr<net::HttpClient> base_;
  std::shared_ptr<TokenSource> source_;
};

/// A plain client on the secured transport of `config` (no token).
Result<std::shared_ptr<net::HttpClient>> plainClient(const AuthConfig& config, const ClientFactory& factory);
/// An authenticating client: a JwtTransport on the secured transport with a new JwtSource.
Result<std::shared_ptr<net::HttpClient>> authClient(const AuthConfig& config, std::shared_ptr<KeyValueStore> store,
                                                    const ClientFactory& factory);

/// The status line of a code: "401 Unauthorized" (the code alone when the phrase is unknown).
std::string statusLine(long status);

/// RFC 3339 text with fractional seconds when there are any ("2050-10-10T13:00:00Z").
std::string formatTime(Time t);
/// Reads RFC 3339 text (with or without fractional seconds, "Z" or an offset).
Result<Time> parseTime(std::string_view text);
/// The text of the zero time, "0001-01-01T00:00:00Z".
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

}  // namespace velka::api
