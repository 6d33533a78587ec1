#pragma once
// The issuer's published key set and the verification of a token's signature against it, used
// to read the user's identity (the token's subject).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/token.h"
#include "base/error.h"

namespace velka::api {

/// One key of a JSON Web Key Set.
struct Jwk {
  std::string alg, e, kid, kty, n, use;
  std::vector<std::string> x5c;
  std::string x5t;

  std::string toJson() const;
  static Result<Jwk> fromJson(std::string_view text);
};

/// The issuer's key set: {"keys":[...]}.
struct Jwks {
  std::vector<Jwk> keys;
  static Result<Jwks> fromJson(std::string_view text);
};

/// The PEM form of the key's first x5c certificate, lines of 64 characters, no final newline.
/// An error when the key has no certificate.
Result<std::string> certificatePem(const Jwk& key);

/// What looking up a key and checking a token needs.
struct VerifyDeps {
  /// The store of bucket "jwk" (the program's default cache file); may be null.
  std::shared_ptr<KeyValueStore> keyCache;
  /// The client that fetches key sets (the shared default client, 15 s overall time-out).
  std::shared_ptr<net::HttpClient> http;
};

/// The key `kid` of `issuer`: from bucket "jwk" of the cache, else fetched from
/// issuer's /.well-known/jwks.json (and cached). Gives nullopt after logging when there is none.
std::optional<Jwk> newKeyProvider(const VerifyDeps& deps, std::string_view issuer, std::string_view kid);

/// Claims of a verified token.
struct Claims {
  std::string issuer;
  std::string subject;
};

/// Verifies the token's RS256/RS384/RS512 signature with the key its header's kid names at its
/// issuer, and its time claims (exp, nbf, iat). Errors: "jwt: unexpected signing method: %v",
/// "jwt: unable to get issuer: %w", "jwt: unable to obtain JWKS for %s", signature and time
/// failures.
Result<Claims> verifyToken(const VerifyDeps& deps, std::string_view token);

/// The verified token's subject, or empty (every failure is logged, never given).
std::string subject(const VerifyDeps& deps, std::string_view token);

}  // namespace velka::api
