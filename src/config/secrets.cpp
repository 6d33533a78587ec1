#include "config/secrets.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "velka/build_settings.h"

namespace velka::secrets {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> makeDecodeMap() {
  std::array<unsigned char, 256> m{};
  for (auto& v : m) v = 0xff;
  for (int i = 0; i < 64; ++i) m[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  return m;
}
constexpr auto kDecodeMap = makeDecodeMap();

Error corrupt(std::size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

Result<std::string> cfb(std::string_view in, std::string_view key, std::string_view iv, bool encrypting) {
  if (in.empty()) return std::string();
  const EVP_CIPHER* cipher = EVP_aes_256_cfb128();
  if (key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)))
    return fail("crypto/aes: invalid key size " + std::to_string(key.size()));
  if (iv.size() != static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher)))
    return fail("cipher: IV length must equal block size");
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("cipher: out of memory");
  auto k = reinterpret_cast<const unsigned char*>(key.data());
  auto v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypting ? 1 : 0) != 1)
    return fail("cipher: initialisation failed");
  std::string out(in.size(), '\0');
  int n = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1)
    return fail("cipher: update failed");
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1)
    return fail("cipher: finalisation failed");
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = b(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = b(i) << 16 | b(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// Decodes quantum by quantum; error offsets follow the usual convention of pointing at the
// first byte that cannot be accepted (or at the start of an unfinished quantum).
Result<std::string> base64Decode(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  std::size_t si = 0;
  auto isNewline = [](char c) { return c == '\n' || c == '\r'; };
  while (true) {
    unsigned char dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    bool end = false;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        return fail(corrupt(si - static_cast<std::size_t>(j)));
      }
      char in = src[si++];
      unsigned char d = kDecodeMap[static_cast<unsigned char>(in)];
      if (d != 0xff) {
        dbuf[j] = d;
        continue;
      }
      if (isNewline(in)) {
        --j;
        continue;
      }
      if (in != '=') return fail(corrupt(si - 1));
      // Padding: only after two or three symbols of a quantum.
      if (j == 0 || j == 1) return fail(corrupt(si - 1));
      if (j == 2) {
        while (si < src.size() && isNewline(src[si])) ++si;
        if (si == src.size()) return fail(corrupt(src.size()));
        if (src[si] != '=') return fail(corrupt(si - 1));
        ++si;
      }
      while (si < src.size() && isNewline(src[si])) ++si;
      if (si < src.size()) return fail(corrupt(si));
      dlen = j;
      end = true;
      break;
    }
    unsigned v = unsigned(dbuf[0]) << 18 | unsigned(dbuf[1]) << 12 | unsigned(dbuf[2]) << 6 | unsigned(dbuf[3]);
    out += static_cast<char>(v >> 16 & 0xff);
    if (dlen >= 3) out += static_cast<char>(v >> 8 & 0xff);
    if (dlen >= 4) out += static_cast<char>(v & 0xff);
    if (end) return out;
  }
}

Result<std::string> encryptWith(std::string_view plain, std::string_view key, std::string_view iv) {
  auto sealed = cfb(plain, key, iv, true);
  if (!sealed) return fail(sealed.error());
  return base64Encode(*sealed);
}

Result<std::string> decryptWith(std::string_view encoded, std::string_view key, std::string_view iv) {
  auto raw = base64Decode(encoded);
  if (!raw) return fail(raw.error());
  return cfb(*raw, key, iv, false);
}

Result<std::string> encrypt(std::string_view plain) { return encryptWith(plain, build::kAesKey, build::kAesIv); }

Result<std::string> decrypt(std::string_view encoded) { return decryptWith(encoded, build::kAesKey, build::kAesIv); }

}  // namespace velka::secrets
