// The digests the own library knows, by one name each.
//
// DigestAlgorithm names SHA-1 and the SHA-2 members that signatures use;
// DigestOf runs the library's own code for each, never the platform's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tallowmark::asn1 {

enum class DigestAlgorithm : uint8_t { kSha1, kSha256, kSha384, kSha512 };

inline constexpr size_t kMaxDigestOctets = 64;

// DigestOctets: the digest length of an algorithm (20, 32, 48 or 64).
size_t DigestOctets(DigestAlgorithm algorithm);

// DigestAlgorithmName: "sha1", "sha256", "sha384" or "sha512", the spelling
// of the settings file and of `inspect`.
std::string_view DigestAlgorithmName(DigestAlgorithm algorithm);
// DigestAlgorithmFromName: the reverse (exact, lower case); nullopt for any
// other text.
std::optional<DigestAlgorithm> DigestAlgorithmFromName(std::string_view name);

// DigestOf writes the digest of data to the front of out and returns its
// length (DigestOctets of the algorithm).
size_t DigestOf(DigestAlgorithm algorithm, std::span<const uint8_t> data,
                std::span<uint8_t, kMaxDigestOctets> out);

}  // namespace tallowmark::asn1
