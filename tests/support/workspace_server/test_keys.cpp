#include "test_keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>

namespace velka::testing {
namespace {

Error sslError(std::string_view what) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return Error(std::string(what) + ": " + buf);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string bnBytes(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) return {};
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  std::string s = base64(bytes);
  for (char& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

KeyPair::~KeyPair() {
  if (cert_) X509_free(cert_);
  if (key_) EVP_PKEY_free(key_);
}

Result<std::shared_ptr<KeyPair>> KeyPair::generate(std::string_view commonName) {
  std::shared_ptr<KeyPair> kp(new KeyPair());
  kp->key_ = EVP_RSA_gen(2048);
  if (!kp->key_) return fail(sslError("generating RSA key"));
  kp->cert_ = X509_new();
  if (!kp->cert_) return fail(sslError("making certificate"));
  X509* c = kp->cert_;
  X509_set_version(c, 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(c),
                   static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000) + serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  X509_set_pubkey(c, kp->key_);
  X509_NAME* name = X509_get_subject_name(c);
  std::string cn(commonName);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velka test workspace"),
                             -1, -1, 0);
  X509_set_issuer_name(c, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
  const char* exts[][2] = {{"subjectAltName", "IP:127.0.0.1,DNS:localhost"},
                           {"basicConstraints", "critical,CA:TRUE"},
                           {"keyUsage", "critical,digitalSignature,keyEncipherment,keyCertSign"},
                           {"extendedKeyUsage", "serverAuth"}};
  for (auto& e : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
    if (!ext) return fail(sslError("certificate extension"));
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (!X509_sign(c, kp->key_, EVP_sha256())) return fail(sslError("signing certificate"));
  return kp;
}

std::string KeyPair::certPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert_);
  return bioText(bio);
}

std::string KeyPair::keyPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

std::string KeyPair::certDerBase64() const {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert_, &der);
  if (n <= 0) return {};
  std::string out = base64(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  return out;
}

std::string KeyPair::modulusB64u() const { return base64url(bnBytes(key_, OSSL_PKEY_PARAM_RSA_N)); }
std::string KeyPair::exponentB64u() const { return base64url(bnBytes(key_, OSSL_PKEY_PARAM_RSA_E)); }

Result<std::string> KeyPair::sign(std::string_view alg, std::string_view data) const {
  const EVP_MD* md = alg == "RS256" ? EVP_sha256() : alg == "RS384" ? EVP_sha384() : alg == "RS512" ? EVP_sha512() : nullptr;
  if (!md) return fail("unsupported signing algorithm " + std::string(alg));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  std::string sig;
  bool ok = EVP_DigestSignInit(ctx, nullptr, md, nullptr, key_) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return fail(sslError("signing"));
  return sig;
}

Result<std::string> signToken(const KeyPair& key, const TokenSpec& spec) {
  nlohmann::ordered_json header = {{"alg", spec.alg}, {"typ", "JWT"}};
  if (spec.withKid) header["kid"] = spec.kid;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::ordered_json claims;
  if (!spec.issuer.empty()) claims["iss"] = spec.issuer;
  claims["sub"] = spec.subject;
  claims["iat"] = now;
  if (spec.withExp) claims["exp"] = now + spec.expiresIn;
  if (spec.notBefore != 0) claims["nbf"] = now + spec.notBefore;
  if (!spec.id.empty()) claims["jti"] = spec.id;
  std::string input = base64url(header.dump()) + "." + base64url(claims.dump());
  if (spec.alg == "none") return input + ".";
  auto sig = key.sign(spec.alg, input);
  if (!sig) return fail(sig.error());
  return input + "." + base64url(*sig);
}

}  // namespace velka::testing
