/*
 * Wraps OpenSSL's hashing, Base64 and random bytes in functions on std::string, which holds raw
 * bytes as well as text. They share no state of their own.
 */
#include "base/crypto.h"

#include <array>
#include <cstdio>
#include <random>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace crypto {

std::string sha256(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  // The length is passed because a digest may contain zero bytes.
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string base64Encode(std::string_view data) {
  // Four characters for each started group of three bytes: 3 bytes take 4, 4 bytes take 8.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

bool base64Decode(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  out.assign(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes.
  std::size_t padding = 0;
  // "TQ==" decodes to n = 3 with two paddings, which leaves the single byte "M".
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return true;
}

std::string makeUUID() {
  std::array<unsigned char, 16> bytes{};
  // Without bytes from OpenSSL, each byte takes the low eight bits of a random_device value.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  // 0xFF becomes 0x4F here and 0xBF below: the top bits are fixed, the rest stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 32 hex digits, 4 hyphens and the terminating NUL.
  char buf[37];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return buf;
}

}  // namespace crypto
