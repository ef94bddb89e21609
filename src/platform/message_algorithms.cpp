/*
 * Maps the digest and cipher choices between their enum values, their setting names and OpenSSL's
 * algorithm objects, and reads both choices from the settings file. Each name table is ordered
 * like its enum, so parsing returns the index of the matching name and NameOf indexes back into
 * the table. MessageAlgorithms starts from the defaults and changes each field only for a setting
 * that is present.
 */
#include "platform/message_algorithms.h"

#include <openssl/evp.h>

#include <array>

namespace tallowmark::platform {
namespace {

// Index equals enum value: "sha384" sits at 2, which is SignDigest::kSha384.
constexpr std::array<std::string_view, 4> kDigestNames = {"sha1", "sha256", "sha384", "sha512"};
constexpr std::array<std::string_view, 4> kCipherNames = {"rc4", "des-ede3-cbc", "aes-128-cbc",
                                                          "aes-256-cbc"};

// Exact, case-sensitive match, so "SHA256" gives nullopt.
template <typename Enum, size_t N>
std::optional<Enum> Parse(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> SignDigestNames() { return kDigestNames; }
std::span<const std::string_view> EnvelopeCipherNames() { return kCipherNames; }

// at() throws std::out_of_range for a value past the table's end.
std::string_view NameOf(SignDigest digest) { return kDigestNames.at(static_cast<size_t>(digest)); }
std::string_view NameOf(EnvelopeCipher cipher) {
  return kCipherNames.at(static_cast<size_t>(cipher));
}

std::optional<SignDigest> ParseSignDigest(std::string_view name) {
  return Parse<SignDigest>(kDigestNames, name);
}

std::optional<EnvelopeCipher> ParseEnvelopeCipher(std::string_view name) {
  return Parse<EnvelopeCipher>(kCipherNames, name);
}

const EVP_MD* EvpMdOf(SignDigest digest) {
  switch (digest) {
    case SignDigest::kSha256: return EVP_sha256();
    case SignDigest::kSha384: return EVP_sha384();
    case SignDigest::kSha512: return EVP_sha512();
    case SignDigest::kSha1: break;
  }
  // SHA-1 also serves any value the switch does not name.
  return EVP_sha1();
}

// RC4 and the block ciphers come from the default and legacy providers that
// the message code loads before enveloping.
const EVP_CIPHER* EvpCipherOf(EnvelopeCipher cipher) {
  switch (cipher) {
    case EnvelopeCipher::kDesEde3Cbc: return EVP_des_ede3_cbc();
    case EnvelopeCipher::kAes128Cbc: return EVP_aes_128_cbc();
    case EnvelopeCipher::kAes256Cbc: return EVP_aes_256_cbc();
    case EnvelopeCipher::kRc4: break;
  }
  return EVP_rc4();
}

MessageAlgorithms MessageAlgorithms::FromSettings(const SettingsFile* settings) {
  MessageAlgorithms out;
  if (settings == nullptr) return out;
  if (auto text = settings->String(kSignDigestSetting)) {
    // A present but unknown name, such as "md5", gives the same default as an absent setting.
    out.digest = ParseSignDigest(*text).value_or(SignDigest::kSha1);
  }
  if (auto text = settings->String(kEnvelopeCipherSetting)) {
    out.cipher = ParseEnvelopeCipher(*text).value_or(EnvelopeCipher::kRc4);
  }
  return out;
}

MessageAlgorithms MessageAlgorithms::Configured() {
  const std::optional<SettingsFile> settings = SettingsFile::Open(SettingsFile::DefaultPath());
  // A settings file that cannot be opened gives the defaults.
  return FromSettings(settings ? &*settings : nullptr);
}

}  // namespace tallowmark::platform
