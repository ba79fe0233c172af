/*
 * Hashes the bytes with OpenSSL's one-shot EVP_Digest and spells the 32-byte digest in hex, high
 * nibble first, throwing if OpenSSL fails or reports another length.
 */
#include "text/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace keldrun::text {

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace keldrun::text
