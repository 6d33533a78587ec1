#pragma once
// The API session of a process: turning the stored workspace address, e-mail and password
// into authentication settings and a connected client, prompting for what is missing and,
// once, for the password. The root options call these (Token and GetAPI); the client they
// give is kept by the caller for the rest of the process.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/token.h"
#include "base/error.h"

namespace velka::config {
class Config;
}
namespace velka::console {
class Step;
}
namespace velka::cache {
class Cache;
}

namespace velka::api {

/// The TLS switches of the root options.
struct TlsSettings {
  bool insecure = false;     // --ssl-insecure
  std::string certKey;       // --ssl-cert-key
  std::string certFile;      // --ssl-cert-file
  std::string keyLogFile;    // --ssl-key-log-file
};

/// Token of the options: BaseURL = endpoint(velka.url), AuthURL/RefreshURL under it, the
/// e-mail and password of the configuration, the TLS switches.
AuthConfig authConfigFrom(const config::Config& config, const TlsSettings& tls);

/// What opening a session needs.
struct SessionDeps {
  /// The loaded configuration; the answers go into it, and it is saved on success.
  config::Config* config = nullptr;
  TlsSettings tls;
  /// Makes the console step "Sync Velka" (prompts and messages).
  std::function<std::shared_ptr<console::Step>(std::string_view title)> newStep;
  /// Token cache (the configured cache store); may be null.
  std::shared_ptr<KeyValueStore> tokens;
  /// Transport factory; empty: libcurl.
  ClientFactory factory;
};

/// GetAPI: with the spinner silenced, asks for the workspace and e-mail when they are not
/// configured ("Velka Workspace", "Velka E-mail"), connects (token from the cache or fetched,
/// then a ping), saves the configuration and gives the client. A request failure (unreachable
/// host, TLS failure, refused credentials) is given at once; any other failure (the ping
/// answered with a non-2xx status) asks once for the password ("Velka Password", not saved)
/// and retries once. Prompt failures (NotInteractiveError when input is not a terminal) are
/// given back.
Result<std::unique_ptr<Client>> openSession(SessionDeps& deps);

/// The error of the login command: kind "LoginError", field Message, text the message.
Error loginError(std::string_view message);

/// A KeyValueStore on a cache store (values stored with no expiry).
std::shared_ptr<KeyValueStore> cacheStore(cache::Cache& cache);

/// The user's identity for usage tracking: a token for `config` (from `tokens` or fetched),
/// verified against its issuer's key set (bucket "jwk" of the default cache store, the shared
/// default HTTP client with a 15 s limit); its subject, or empty on any failure (logged).
std::string userSubject(const AuthConfig& config, std::shared_ptr<KeyValueStore> tokens,
                        const ClientFactory& factory = {});

}  // namespace velka::api
