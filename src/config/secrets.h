#pragma once
// Encryption of the passwords kept in config.yaml: AES-256 in CFB mode (128-bit segments) with
// the build's fixed key and vector, the cipher text written as standard Base64 with padding.
// There is no integrity check: a wrong key yields wrong bytes, not an error.

#include <string>
#include <string_view>

#include "base/error.h"

namespace velka::secrets {

/// The Base64 text of the cipher text of `plain`; "" for "". Fails only when the cipher
/// cannot be set up (a build whose key or vector has the wrong length).
Result<std::string> encrypt(std::string_view plain);

/// The plain text of a Base64 cipher text; "" for "". A text that is not standard Base64
/// fails with "illegal base64 data at input byte N".
Result<std::string> decrypt(std::string_view encoded);

/// Same as encrypt/decrypt with an explicit key (32 bytes) and vector (16 bytes).
Result<std::string> encryptWith(std::string_view plain, std::string_view key, std::string_view iv);
Result<std::string> decryptWith(std::string_view encoded, std::string_view key, std::string_view iv);

/// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);
/// Strict standard Base64 decoding (line feeds and carriage returns are skipped).
Result<std::string> base64Decode(std::string_view text);

}  // namespace velka::secrets
