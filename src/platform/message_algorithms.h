// The algorithms of the messages the control makes, as the settings choose
// them.
//
//   "signDigest"="sha256"          sha1 (default), sha256, sha384, sha512
//   "envelopeCipher"="aes-256-cbc"  rc4 (default), des-ede3-cbc, aes-128-cbc,
//                                  aes-256-cbc
//
// The digest serves every signature the control makes (attached, detached,
// signed and enveloped, the older methods); the cipher every envelope. A
// value that is missing, written as a dword, or not one of the names above
// counts as missing: the default, so an unset file gives the messages of
// old byte for byte. What a message received uses is read from the message
// and does not depend on these settings.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/settings.h"

namespace tallowmark::platform {

enum class SignDigest : uint8_t { kSha1, kSha256, kSha384, kSha512 };
enum class EnvelopeCipher : uint8_t { kRc4, kDesEde3Cbc, kAes128Cbc, kAes256Cbc };

inline constexpr std::string_view kSignDigestSetting = "signDigest";
inline constexpr std::string_view kEnvelopeCipherSetting = "envelopeCipher";

// The names as the settings file writes them (exact, lower case), in enum
// order.
std::span<const std::string_view> SignDigestNames();
std::span<const std::string_view> EnvelopeCipherNames();
std::string_view NameOf(SignDigest digest);
std::string_view NameOf(EnvelopeCipher cipher);
// ParseSignDigest / ParseEnvelopeCipher: nullopt for any other text.
std::optional<SignDigest> ParseSignDigest(std::string_view name);
std::optional<EnvelopeCipher> ParseEnvelopeCipher(std::string_view name);

// EvpMdOf / EvpCipherOf: OpenSSL's digest and cipher for a choice.
const EVP_MD* EvpMdOf(SignDigest digest);
const EVP_CIPHER* EvpCipherOf(EnvelopeCipher cipher);

struct MessageAlgorithms {
  SignDigest digest = SignDigest::kSha1;
  EnvelopeCipher cipher = EnvelopeCipher::kRc4;

  // FromSettings: what `settings` chooses; null (no file) gives the defaults.
  static MessageAlgorithms FromSettings(const SettingsFile* settings);
  // Configured: what the settings file at SettingsFile::DefaultPath() chooses,
  // read at the call, as the token module setting is.
  static MessageAlgorithms Configured();
};

}  // namespace tallowmark::platform
