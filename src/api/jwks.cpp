#include "api/jwks.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/log.h"

namespace velka::api {
namespace {

using json = nlohmann::json;

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

Result<std::string> base64urlDecode(std::string_view in) {
  std::string s(in);
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
      return fail("illegal base64 data");
  }
  while (s.size() % 4) s.push_back('=');
  if (s.size() % 4 == 1) return fail("illegal base64 data");
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return fail("illegal base64 data");
  std::size_t pad = 0;
  for (auto it = s.rbegin(); it != s.rend() && *it == '='; ++it) ++pad;
  // At most two padding characters, standing for bytes the block decoded ("====" decodes to
  // nothing and would take the size below zero).
  if (pad > 2 || static_cast<std::size_t>(n) < pad) return fail("illegal base64 data");
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string text(const json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

Jwk jwkFrom(const json& j) {
  Jwk k;
  k.alg = text(j, "alg");
  k.e = text(j, "e");
  k.kid = text(j, "kid");
  k.kty = text(j, "kty");
  k.n = text(j, "n");
  k.use = text(j, "use");
  if (j.contains("x5c") && j["x5c"].is_array())
    for (auto& c : j["x5c"])
      if (c.is_string()) k.x5c.push_back(c.get<std::string>());
  k.x5t = text(j, "x5t");
  return k;
}

// The RSA public key of the key's certificate, as a PEM key object (caller frees).
Result<EVP_PKEY*> publicKey(const Jwk& key) {
  auto pem = certificatePem(key);
  if (!pem) return fail(pem.error());
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return fail("jwk: certificate of key " + key.kid + " cannot be parsed");
  EVP_PKEY* pk = X509_get_pubkey(cert);
  X509_free(cert);
  if (!pk) return fail("jwk: certificate of key " + key.kid + " has no public key");
  if (EVP_PKEY_base_id(pk) != EVP_PKEY_RSA) {
    EVP_PKEY_free(pk);
    return fail("jwk: key " + key.kid + " is not an RSA key");
  }
  return pk;
}

Result<Jwk> fetchKey(const VerifyDeps& deps, std::string_view issuer, std::string_view kid) {
  // The key set lives at the issuer's host, whatever path the issuer names.
  std::string iss(issuer);
  auto scheme = iss.find("://");
  if (scheme == std::string::npos || scheme == 0) return fail("parse \"" + iss + "\": missing protocol scheme");
  auto hostEnd = iss.find_first_of("/?#", scheme + 3);
  std::string url = iss.substr(0, hostEnd) + "/.well-known/jwks.json";
  if (!deps.http) return fail("jwk: no HTTP client");
  http::Request req;
  req.url = url;
  net::SendOptions opts;
  opts.timeout = std::chrono::seconds(15);
  auto res = deps.http->send(req, opts);
  if (!res) return fail(res.error());
  auto set = Jwks::fromJson(res->body);
  if (!set) return fail(set.error());
  for (auto& k : set->keys)
    if (k.kid == kid) return k;
  return fail("jwk: no key " + std::string(kid) + " for issuer " + iss);
}

const EVP_MD* digestFor(std::string_view alg) {
  if (alg == "RS256") return EVP_sha256();
  if (alg == "RS384") return EVP_sha384();
  if (alg == "RS512") return EVP_sha512();
  return nullptr;
}

}  // namespace

std::string Jwk::toJson() const {
  nlohmann::ordered_json j = {{"alg", alg}, {"e", e},     {"kid", kid},     {"kty", kty},
                              {"n", n},     {"use", use}, {"x5c", x5c}, {"x5t", x5t}};
  return j.dump();
}

Result<Jwk> Jwk::fromJson(std::string_view t) {
  auto j = json::parse(t, nullptr, false);
  if (!j.is_object()) return fail("jwk: not a key");
  return jwkFrom(j);
}

Result<Jwks> Jwks::fromJson(std::string_view t) {
  auto j = json::parse(t, nullptr, false);
  if (j.is_discarded()) return fail("jwk: key set is not JSON");
  if (!j.is_object()) return fail("jwk: key set is not an object");
  Jwks set;
  if (j.contains("keys") && j["keys"].is_array())
    for (auto& k : j["keys"])
      if (k.is_object()) set.keys.push_back(jwkFrom(k));
  return set;
}

Result<std::string> certificatePem(const Jwk& key) {
  if (key.x5c.empty()) return fail("jwk: key " + key.kid + " has no x5c certificate");
  std::string b64 = trim(key.x5c.front());
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  out += "-----END CERTIFICATE-----";
  return out;
}

std::optional<Jwk> newKeyProvider(const VerifyDeps& deps, std::string_view issuer, std::string_view kid) {
  auto& logger = log::global();
  if (deps.keyCache) {
    if (auto cached = deps.keyCache->load("jwk", kid)) {
      if (auto k = Jwk::fromJson(*cached)) return *k;
    }
  }
  logger.debug("Could not find JWK in cache, fetching from remote");
  auto key = fetchKey(deps, issuer, kid);
  if (!key) {
    logger.withErr(key.error()).error("Failed getting JWK from remote");
    return std::nullopt;
  }
  if (deps.keyCache) {
    if (auto s = deps.keyCache->save("jwk", kid, key->toJson()); !s)
      logger.withErr(s.error()).debug("Could not save JWK to cache");
  }
  return *key;
}

Result<Claims> verifyToken(const VerifyDeps& deps, std::string_view token) {
  auto dot1 = token.find('.');
  auto dot2 = token.rfind('.');
  if (dot1 == std::string_view::npos || dot2 == dot1) return fail("token contains an invalid number of segments");
  auto headerText = base64urlDecode(token.substr(0, dot1));
  auto claimsText = base64urlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!headerText || !claimsText) return fail("jwt: token is malformed: illegal base64 data");
  auto header = json::parse(*headerText, nullptr, false);
  auto claims = json::parse(*claimsText, nullptr, false);
  if (!header.is_object() || !claims.is_object()) return fail("jwt: token is malformed: not JSON objects");

  std::string alg = text(header, "alg");
  const EVP_MD* md = digestFor(alg);
  if (!md) return fail("jwt: unexpected signing method: " + (header.contains("alg") ? alg : std::string("<nil>")));
  if (!claims.contains("iss") || !claims["iss"].is_string())
    return fail("jwt: unable to get issuer: claim iss is not a text");
  std::string issuer = claims["iss"];
  if (!header.contains("kid") || !header["kid"].is_string()) return fail("jwt: token header has no key id");
  auto key = newKeyProvider(deps, issuer, header["kid"].get<std::string>());
  if (!key) return fail("jwt: unable to obtain JWKS for " + issuer);
  auto pk = publicKey(*key);
  if (!pk) return fail(pk.error());

  auto sig = base64urlDecode(token.substr(dot2 + 1));
  bool good = false;
  if (sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string_view input = token.substr(0, dot2);
    good = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, *pk) == 1 &&
           EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                            reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(*pk);
  if (!good) return fail("crypto/rsa: verification error");

  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto number = [&](const char* k) -> std::optional<double> {
    if (claims.contains(k) && claims[k].is_number()) return claims[k].get<double>();
    return std::nullopt;
  };
  if (auto exp = number("exp"); exp && now > *exp) return fail("token is expired");
  if (auto iat = number("iat"); iat && now < *iat) return fail("token used before issued");
  if (auto nbf = number("nbf"); nbf && now < *nbf) return fail("token is not valid yet");
  for (const char* k : {"exp", "iat", "nbf"})
    if (claims.contains(k) && !claims[k].is_number()) return fail(std::string("token has an invalid ") + k + " claim");

  Claims out;
  out.issuer = issuer;
  out.subject = text(claims, "sub");
  if (claims.contains("sub") && !claims["sub"].is_string()) return fail("jwt: subject claim is not a text");
  return out;
}

std::string subject(const VerifyDeps& deps, std::string_view token) {
  auto claims = verifyToken(deps, token);
  if (!claims) {
    log::global().withErr(claims.error()).error("Failed parsing JWT token");
    return {};
  }
  return claims->subject;
}

}  // namespace velka::api
