// Sha256Hex: the SHA-256 of bytes as lowercase hexadecimal, the fingerprint
// the windows show beside a file or data that is signed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tallowmark::platform {

std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace tallowmark::platform
