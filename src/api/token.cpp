#include "api/token.h"

#include <openssl/evp.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/time.h"
#include "config/secrets.h"
#include "message/kinds.h"

namespace velka::api {
namespace {

using namespace std::chrono;

constexpr std::size_t kMaxTokenAnswer = 1 << 20;
// Whole-request bound of API traffic: generous enough for a large export on a slow line, but a
// server that never answers cannot hold the program for ever.
constexpr milliseconds kApiRequestTimeout{300000};
// A workspace that goes silent (accepts and never answers, or stops in the middle of an answer)
// is given up after a minute without a byte: the idle limit of the usual proxies and load
// balancers in front of such services, so no answer that could still come is cut off.
constexpr milliseconds kApiStallTimeout{60000};

std::string md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string reasonPhrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

std::string statusLine(long status) {
  std::string reason = reasonPhrase(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

ClientFactory curlClientFactory() {
  return [](const net::ClientOptions& options) -> Result<std::shared_ptr<net::HttpClient>> {
    auto c = net::CurlClient::create(options);
    if (!c) return fail(c.error());
    return std::shared_ptr<net::HttpClient>(*c);
  };
}

const std::string& AuthConfig::hash() const {
  if (hash_.empty()) hash_ = "jwt_" + md5Hex(username + "-" + authURL + "-" + refreshURL);
  return hash_;
}

net::ClientOptions AuthConfig::clientOptions() const {
  net::ClientOptions o;
  o.timeout = kApiRequestTimeout;
  o.connectTimeout = milliseconds(30000);
  o.stallTimeout = kApiStallTimeout;
  o.followRedirects = true;
  o.proxyFromEnvironment = true;
  o.tls.insecure = tlsInsecure;
  o.tls.certFile = tlsCertFile;
  o.tls.keyFile = tlsCertKey;
  o.tls.keyLogFile = tlsKeyLogFile;
  return o;
}

bool Token::expired(Time now) const {
  if (!expiryTime) return false;
  return *expiryTime - seconds(10) < now;
}

bool Token::expired() const { return expired(time_point_cast<nanoseconds>(system_clock::now())); }

std::string Token::type() const {
  if (tokenType.empty() || strcasecmp(tokenType.c_str(), "bearer") == 0) return "Bearer";
  return tokenType;
}

void Token::setAuthHeader(http::Request& request) const {
  std::erase_if(request.headers, [](const auto& h) { return strcasecmp(h.first.c_str(), "Authorization") == 0; });
  request.headers.emplace_back("Authorization", type() + " " + accessToken);
}

std::string Token::toJson() const {
  nlohmann::ordered_json j = {{"accessToken", accessToken},
                              {"tokenType", tokenType},
                              {"expiryTime", expiryTime ? formatTime(*expiryTime) : std::string(kZeroTime)}};
  return j.dump();
}

Result<Token> Token::fromJson(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return fail("token: cached value is not a token");
  Token t;
  if (j.contains("accessToken") && j["accessToken"].is_string()) t.accessToken = j["accessToken"];
  if (j.contains("tokenType") && j["tokenType"].is_string()) t.tokenType = j["tokenType"];
  if (j.contains("expiryTime") && j["expiryTime"].is_string()) {
    std::string e = j["expiryTime"];
    if (e != kZeroTime) {
      auto tp = parseTime(e);
      if (!tp) return fail(tp.error());
      t.expiryTime = *tp;
    }
  }
  return t;
}

std::string formatTime(Time t) {
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), long(hms.hours().count()), long(hms.minutes().count()),
                long(hms.seconds().count()));
  std::string out = buf;
  long long ns = hms.subseconds().count();
  if (ns > 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", ns);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

Result<Time> parseTime(std::string_view s) {
  auto t = velka::time::parseRFC3339(s);
  if (t && !velka::time::fitsNanosecondClock(t->sec)) t = std::unexpected(velka::time::ParseFailure::Range);
  if (!t) {
    const char* why = t.error() == velka::time::ParseFailure::Format     ? "bad format"
                      : t.error() == velka::time::ParseFailure::Fraction ? "bad fraction"
                                                                         : "out of range";
    return fail("parsing time \"" + std::string(s) + "\" as RFC 3339: " + why);
  }
  return Time(seconds(t->sec)) + nanoseconds(t->nsec);
}

std::string sealedToken(const Token& token) {
  auto sealed = secrets::encrypt(token.toJson());
  // Only a build with a key of the wrong length cannot encrypt; such a build keeps no token.
  return nlohmann::json(sealed ? *sealed : std::string()).dump();
}

Result<Token> unsealedToken(std::string_view stored) {
  auto j = nlohmann::json::parse(stored, nullptr, false);
  if (j.is_object()) return Token::fromJson(stored);
  if (!j.is_string()) return fail("token: cached value is not a token");
  auto plain = secrets::decrypt(j.get<std::string>());
  if (!plain) return fail(plain.error());
  return Token::fromJson(*plain);
}

Result<Token> fetchToken(const AuthConfig& config, net::HttpClient& client) {
  http::Request req;
  req.method = "POST";
  req.url = config.authURL;
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = "{\"username\":" + nlohmann::json(config.username).dump() +
             ",\"password\":" + nlohmann::json(config.password).dump() + "}\n";
  // The client logs the request it sends (with the password redacted).
  net::SendOptions opts;
  opts.maxBodyBytes = kMaxTokenAnswer;
  auto res = client.send(req, opts);
  if (!res) return fail(res.error());
  if (res->status < 200 || res->status > 299) {
    std::string text = "jwt: cannot fetch token: " + statusLine(res->status) + ", " + res->body;
    const bool refused = res->status == 400 || res->status == 401 || res->status == 403 || res->status == 422;
    if (!refused) return fail(std::move(text));
    Error e(std::string(kTokenRefused), std::move(text));
    e.set("StatusCode", static_cast<std::int64_t>(res->status));
    return fail(std::move(e));
  }
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  if (!j.is_object()) return fail(Error("jwt: cannot decode token answer: not a JSON object"));
  Token t;
  auto text = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  t.accessToken = text("access_token");
  t.tokenType = text("token_type");
  if (j.contains("expires_in")) {
    if (!j["expires_in"].is_number_integer())
      return fail(Error(std::string(message::kinds::kUnmarshalType),
                        "json: cannot unmarshal " + std::string(j["expires_in"].type_name()) +
                            " into field expires_in of type int64")
                      .set("Field", std::string("expires_in"))
                      .set("Value", std::string(j["expires_in"].type_name()))
                      .set("Type", std::string("int64")));
    // Beyond a century the expiry cannot be held in nanoseconds any more; such a token is
    // as good as one that never expires, so the expiry stops there.
    constexpr std::int64_t kCentury = 100LL * 366 * 24 * 3600;
    const bool beyond = j["expires_in"].is_number_unsigned() &&
                        j["expires_in"].get<std::uint64_t>() > static_cast<std::uint64_t>(kCentury);
    const std::int64_t in = beyond ? kCentury : std::min(j["expires_in"].get<std::int64_t>(), kCentury);
    if (in > 0) t.expiryTime = time_point_cast<nanoseconds>(system_clock::now()) + seconds(in);
  }
  return t;
}

JwtSource::JwtSource(AuthConfig config, std::shared_ptr<KeyValueStore> store, ClientFactory factory)
    : config_(std::move(config)), store_(std::move(store)), factory_(std::move(factory)) {}

Result<Token> JwtSource::token() {
  std::lock_guard lock(mu_);
  if (current_ && current_->valid()) return *current_;
  auto& logger = log::global();
  Result<Token> cached = fail("no cache");
  if (store_) {
    auto text = store_->load(config_.hash(), "token");
    cached = text ? unsealedToken(*text) : Result<Token>(fail(text.error()));
  }
  if (!cached) {
    logger.debug("Could not find JWT token in cache, fetching from remote");
  } else if (cached->valid()) {
    current_ = *cached;
    return *current_;
  }
  auto client = plainClient(config_, factory_);
  Result<Token> fresh = client ? fetchToken(config_, **client) : Result<Token>(fail(client.error()));
  if (!fresh) {
    logger.withErr(fresh.error()).error("Failed to fetch JWT token from remote");
    return fail(fresh.error());
  }
  current_ = *fresh;
  if (store_) {
    if (auto s = store_->save(config_.hash(), "token", sealedToken(*current_)); !s)
      logger.withErr(s.error()).debug("Could not save JWT token to cache");
  }
  return *current_;
}

Result<http::Response> JwtTransport::send(const http::Request& request, const net::SendOptions& options) {
  if (!base_) return fail("jwt: Transport Base is nil");
  if (!source_) return fail("jwt: Transport Source is nil");
  auto token = source_->token();
  if (!token) {
    // The client reports a transport failure as a failure of the request.
    Error e = Error::wrapAs(std::string(net::kURLError), token.error(),
                            net::methodOp(request.method) + " \"" + request.url + "\"");
    e.set("Op", net::methodOp(request.method));
    e.set("URL", request.url);
    return fail(std::move(e));
  }
  // The credentials go as a header of the send, not in a copy of the request: its body may be
  // an inventory of many megabytes.
  http::Request credentials;
  token->setAuthHeader(credentials);
  net::SendOptions authed = options;
  http::replaceHeaders(authed.headers, credentials.headers);
  // The base client logs the request once, with these headers in place.
  return base_->send(request, authed);
}

Result<std::shared_ptr<net::HttpClient>> plainClient(const AuthConfig& config, const ClientFactory& factory) {
  return factory(config.clientOptions());
}

Result<std::shared_ptr<net::HttpClient>> authClient(const AuthConfig& config, std::shared_ptr<KeyValueStore> store,
                                                    const ClientFactory& factory) {
  auto base = plainClient(config, factory);
  if (!base) return fail(base.error());
  auto source = std::make_shared<JwtSource>(config, std::move(store), factory);
  return std::shared_ptr<net::HttpClient>(std::make_shared<JwtTransport>(*base, source));
}

}  // namespace velka::api
