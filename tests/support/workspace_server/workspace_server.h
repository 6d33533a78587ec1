#pragma once
// A stand-in for a workspace of the platform, served over HTTPS on 127.0.0.1 with a
// certificate made at start. It authenticates with one e-mail and password and issues RS256
// tokens (iss, sub, exp, kid) that it checks on every other call, publishes its key set at
// /.well-known/jwks.json (also on a plain-HTTP issuer port), answers every resource of the
// API with canned data, records each request it receives, and misbehaves on demand.
//
// Control from a test in the same process (the methods below) or from outside over HTTPS:
//   GET    /_test/requests            the recorded requests as JSON
//   DELETE /_test/requests            forget them
//   POST   /_test/faults              {"path":"ping","fault":"401","times":1,"delay_ms":0}
//   DELETE /_test/faults              clear all faults
//   POST   /_test/config              {"servers_count":200000,"terms_accepted":false,...}
//   POST   /_test/revoke              reject every token issued so far

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "test_keys.h"

namespace httplib {
class Server;
}

namespace velka::testing {

/// Misbehaviours a path can be given.
enum class Fault {
  None,
  Unauthorized,      // 401 {"errors":"unauthorized"}
  NotFound,          // 404 {"errors":"not found"}
  Unprocessable,     // 422 {"errors":{"name":["can't be blank"]}}
  ServerError,       // 500 with an HTML body
  RedirectToPing,    // 307 to .../api/v1/ping
  RedirectNoTarget,  // 307 without a Location
  RedirectLoop,      // 302 to the same address, for ever
  Slow,              // answers normally after delay_ms
  Drop,              // announces a body, then closes the connection
  NotJson,           // 200 with a body that is not JSON
  DeepErrors,        // 400 {"errors":[[[...]]]} nested 30,000 deep
  DeepJson,          // 200 [[[...]]] nested 30,000 deep
  Endless,           // 200 with a body that never ends
  EndlessError,      // 500 with a body that never ends
  EndlessGzip,       // 200 with a gzip body that never ends (a few KB inflate to megabytes)
  Stall,             // 200, 600 bytes of body, then a byte every 200 ms for delay_ms (60 s by default)
};

/// The fault named by its text ("401", "404", "422", "500", "307", "307-empty", "loop",
/// "slow", "drop", "not-json", "deep-errors", "deep-json", "endless", "endless-500",
/// "endless-gzip", "stall"); nullopt for an unknown text.
std::optional<Fault> faultFromText(std::string_view text);

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw query text, empty when none
  http::Headers headers;
  /// The body; for a multipart form each part as `name="N"; filename="F"`, CR LF, its
  /// content, CR LF.
  std::string body;
  std::string header(std::string_view name) const { return http::headerValue(headers, name); }
};

class WorkspaceServer {
 public:
  struct Options {
    std::string email = "user@example.com";
    std::string password = "correct horse";
    /// expires_in of issued tokens; 0 leaves it out (a token that never expires).
    std::int64_t tokenLifetime = 3600;
    /// Number of servers that GET servers answers with; 0 gives the small canned list.
    std::size_t serversCount = 0;
    /// 0 picks a free port.
    int port = 0;
    /// Whether the database analysis account has its terms accepted.
    bool termsAccepted = true;
  };

  /// Starts listening on 127.0.0.1; an error when the key material or a port cannot be had.
  static Result<std::unique_ptr<WorkspaceServer>> start(Options options);
  static Result<std::unique_ptr<WorkspaceServer>> start() { return start(Options{}); }
  ~WorkspaceServer();

  int port() const { return port_; }
  /// https://127.0.0.1:PORT
  std::string url() const;
  /// The issuer named in tokens: http://127.0.0.1:ISSUER_PORT (serves the key set only).
  std::string issuer() const;
  /// PEM of the server certificate (a self-signed CA), for clients that verify it.
  std::string certPem() const { return keys_->certPem(); }
  const KeyPair& signingKey() const { return *signing_; }
  std::string keyId() const { return "workspace-key-1"; }
  const Options& options() const { return options_; }

  /// A token signed by this workspace's key (the token's issuer defaults to issuer()).
  Result<std::string> issueToken(TokenSpec spec) const;

  std::vector<RecordedRequest> requests() const;
  /// Requests whose path ends with `suffix` (for example "authenticate").
  std::vector<RecordedRequest> requestsTo(std::string_view suffix) const;
  void clearRequests();

  /// Makes requests whose path ends with `pathSuffix` ("*" for all) misbehave `times` times
  /// (-1: until cleared).
  void setFault(std::string pathSuffix, Fault fault, int times = -1, int delayMs = 0);
  void clearFaults();
  void setTermsAccepted(bool accepted);
  void setServersCount(std::size_t count);
  /// Every token issued so far is refused from now on.
  void revokeTokens();

  void stop();

 private:
  WorkspaceServer() = default;
  struct FaultRule {
    std::string suffix;
    Fault fault;
    int times;
    int delayMs;
  };
  struct Impl;

  Options options_;
  std::shared_ptr<KeyPair> keys_;     // TLS
  std::shared_ptr<KeyPair> signing_;  // tokens and key set
  std::unique_ptr<httplib::Server> https_;
  std::unique_ptr<httplib::Server> issuerHttp_;
  std::thread httpsThread_;
  std::thread issuerThread_;
  int port_ = 0;
  int issuerPort_ = 0;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const RecordedRequest>> requests_;
  std::vector<FaultRule> faults_;
  std::atomic<std::int64_t> revokedBefore_{0};
  std::atomic<bool> termsAccepted_{true};
  std::atomic<std::size_t> serversCount_{0};
  std::atomic<long> nextId_{1000};

  friend struct Impl;
};

/// The JSON of `count` generated servers, the same each time (about 500 bytes a record).
std::string generatedServer(std::size_t index);

}  // namespace velka::testing
