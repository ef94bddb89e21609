// The data of a PKCS #1 v1.5 signature block: one DER DigestInfo.
//
//   DigestInfo ::= SEQUENCE {
//       digestAlgorithm  AlgorithmIdentifier,   -- parameters absent or NULL
//       digest           OCTET STRING }
//                                            (RFC 8017 section 9.2)
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "asn1/digests.h"

namespace tallowmark::asn1 {

// DigestInfoView: what a DigestInfo names; digest points into the data read.
struct DigestInfoView {
  DigestAlgorithm algorithm;
  std::span<const uint8_t> digest;
};

// ReadDigestInfo: the algorithm and digest of `data` when it is exactly one
// DER DigestInfo, nothing before or after it, naming SHA-1, SHA-256,
// SHA-384 or SHA-512 with absent or NULL parameters and holding a digest
// of that algorithm's length; lengths in their shortest form. Anything else
// (another algorithm among them) gives nullopt: a signature block whose
// data is not such a DigestInfo was not made by the key's owner for this
// library, whatever its last octets say.
[[nodiscard]] std::optional<DigestInfoView> ReadDigestInfo(std::span<const uint8_t> data);

// IsDigestInfo: whether ReadDigestInfo accepts data.
[[nodiscard]] inline bool IsDigestInfo(std::span<const uint8_t> data) {
  return ReadDigestInfo(data).has_value();
}

}  // namespace tallowmark::asn1
