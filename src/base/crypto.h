#pragma once
// Hashing, encoding and identifiers (OpenSSL libcrypto).

#include <string>
#include <string_view>

namespace crypto {

// The 32 raw bytes of the SHA-256 digest of `data`.
std::string sha256(std::string_view data);
std::string base64Encode(std::string_view data);
// False (and `out` unspecified) for text that is not Base64.
bool base64Decode(std::string_view text, std::string& out);
// A random UUID in upper-case canonical form, e.g. "1B4E28BA-2FA1-11D2-883F-0016D3CCA427".
std::string makeUUID();

}  // namespace crypto
