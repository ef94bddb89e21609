/*
 * Hashes the bytes with OpenSSL's one-shot SHA-256 and returns the 32-byte digest as hexadecimal
 * text.
 */
#include "platform/content_digest.h"

#include <openssl/sha.h>

#include "text/hex.h"

namespace tallowmark::platform {

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return HexText(digest);
}

}  // namespace tallowmark::platform
