#pragma once
// Key material of the test workspace: RSA keys, self-signed certificates for 127.0.0.1 and
// signed JSON Web Tokens, made fresh on every start with OpenSSL.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace velka::testing {

/// An RSA key pair with a self-signed certificate naming 127.0.0.1 and localhost.
class KeyPair {
 public:
  /// A new 2048-bit key and certificate valid for a day; an error when OpenSSL fails.
  static Result<std::shared_ptr<KeyPair>> generate(std::string_view commonName = "127.0.0.1");
  ~KeyPair();
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  EVP_PKEY* key() const { return key_; }
  X509* cert() const { return cert_; }
  std::string certPem() const;
  std::string keyPem() const;
  /// The certificate as Base64 DER (the form of a JWK's x5c entry).
  std::string certDerBase64() const;
  /// Base64url of the modulus and exponent (JWK n and e).
  std::string modulusB64u() const;
  std::string exponentB64u() const;
  /// Signs `data` with RSA PKCS#1 v1.5 and the digest of `alg` (RS256, RS384, RS512).
  Result<std::string> sign(std::string_view alg, std::string_view data) const;

 private:
  KeyPair() = default;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
};

std::string base64url(std::string_view bytes);

/// What a test token says; the defaults give a good RS256 token.
struct TokenSpec {
  std::string alg = "RS256";
  std::string kid = "workspace-key-1";
  bool withKid = true;
  std::string issuer;
  std::string subject = "user-1";
  /// Seconds from now; the claim is left out when `withExp` is false.
  std::int64_t expiresIn = 3600;
  bool withExp = true;
  /// Not-before offset from now in seconds; left out when 0.
  std::int64_t notBefore = 0;
  /// Token id (jti); left out when empty.
  std::string id;
};

/// A compact JWT signed with `key` (alg "none" gives an unsigned token with an empty signature).
Result<std::string> signToken(const KeyPair& key, const TokenSpec& spec);

}  // namespace velka::testing
