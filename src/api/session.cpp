#include "api/session.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "api/jwks.h"
#include "base/console/spinner.h"
#include "base/console/step.h"
#include "base/log.h"
#include "cache/cache.h"
#include "config/config.h"
#include "message/kinds.h"

namespace velka::api {
namespace {

class CacheStore : public KeyValueStore {
 public:
  explicit CacheStore(cache::Cache& cache) : cache_(cache) {}
  Result<std::string> load(std::string_view bucket, std::string_view key) override {
    std::string data;
    if (auto s = cache_.bucket(std::string(bucket)).getRaw(key, data); !s) return fail(s.error());
    return data;
  }
  Status save(std::string_view bucket, std::string_view key, std::string_view value) override {
    return cache_.bucket(std::string(bucket)).putRaw(key, value, cache::kNoExpiry);
  }

 private:
  cache::Cache& cache_;
};

// Brings the spinner back on every exit.
struct SpinnerSilence {
  SpinnerSilence() { console::spinners::disable(); }
  ~SpinnerSilence() { console::spinners::enable(); }
};

void logConfig(config::Config& cfg) {
  auto data = cfg.safeGetDataFor("velka");
  if (!data) {
    log::global().withErr(data.error()).error("Failed to load Velka config data");
    return;
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (auto& [k, v] : *data) j[k] = config::textOf(v);
  log::global().withJson("velka-config", j.dump()).info("Loaded Velka config data");
}

}  // namespace

AuthConfig authConfigFrom(const config::Config& cfg, const TlsSettings& tls) {
  AuthConfig a;
  a.baseURL = endpoint(cfg.velka.url);
  a.authURL = a.baseURL + "authenticate";
  a.refreshURL = a.baseURL + "refresh";
  a.username = cfg.velka.email;
  a.password = cfg.velka.password;
  a.tlsInsecure = tls.insecure;
  a.tlsCertKey = tls.certKey;
  a.tlsCertFile = tls.certFile;
  a.tlsKeyLogFile = tls.keyLogFile;
  return a;
}

Error loginError(std::string_view message) {
  Error e{std::string(message::kinds::kLogin), std::string(message)};
  e.set(std::string(message::fields::kMessage), std::string(message));
  return e;
}

std::shared_ptr<KeyValueStore> cacheStore(cache::Cache& cache) { return std::make_shared<CacheStore>(cache); }

Result<std::unique_ptr<Client>> openSession(SessionDeps& deps) {
  if (!deps.config) return fail("session: no configuration");
  config::Config& cfg = *deps.config;
  ClientFactory factory = deps.factory ? deps.factory : curlClientFactory();
  SpinnerSilence silence;
  auto step = deps.newStep("Sync Velka");
  auto& prompt = step->prompt();

  auto url = prompt.defaultOrString("Velka Workspace", cfg.velka.url);
  if (!url) return fail(url.error());
  cfg.velka.url = *url;
  auto email = prompt.defaultOrString("Velka E-mail", cfg.velka.email);
  if (!email) return fail(email.error());
  cfg.velka.email = *email;
  logConfig(cfg);

  AuthConfig auth = authConfigFrom(cfg, deps.tls);
  auto client = Client::createWithJwt(auth, deps.tokens, factory);
  if (!client) {
    // A request that failed on its way (an unreachable host, TLS) is final. So is a refusal of
    // the credentials when nobody is at a terminal to type the password; at one, the password
    // is asked for as for a refused token below: a new user has none stored.
    const bool refused = client.error().has(kTokenRefused) && prompt.isInteractive();
    if (client.error().is(message::kinds::kURL) && !refused) return fail(client.error());
    log::global().withErr(client.error()).debug("Workspace refused the session, asking for the password");
    step->status(fmt::format(
        "\nYou are trying to log in to {} workspace with {}.\nPlease enter your password.\nWrong Workspace? Use velka "
        "login to switch\n",
        cfg.velka.url, cfg.velka.email));
    auto password = prompt.hiddenStringOrFallback("Velka Password", cfg.velka.password);
    if (!password) return fail(password.error());
    // The typed password lives only in this session's settings: it is never saved.
    auth.password = *password;
    client = Client::createWithJwt(auth, deps.tokens, factory);
    if (!client) return fail(client.error());
  }
  if (auto s = cfg.save(); !s) return fail(s.error());
  return client;
}

std::string userSubject(const AuthConfig& config, std::shared_ptr<KeyValueStore> tokens, const ClientFactory& factory) {
  JwtSource source(config, std::move(tokens), factory ? factory : curlClientFactory());
  auto token = source.token();
  if (!token) return {};
  VerifyDeps deps{cacheStore(cache::defaultStore()), net::defaultClient()};
  return subject(deps, token->accessToken);
}

}  // namespace velka::api
