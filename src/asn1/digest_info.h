// The data of a PKCS #1 v1.5 signature block: one DER DigestInfo.
//
//   DigestInfo ::= SEQUENCE {
//       digestAlgorithm  AlgorithmIdentifier,   -- parameters absent or NULL
//       digest           OCTET STRING }
//                                            (RFC 8017 section 9.2)
#pragma once

#include <cstdint>
#include <span>

namespace tallowmark::asn1 {

// IsDigestInfo: whether `data` is exactly one DER DigestInfo, nothing
// before or after it, naming MD5, SHA-1, SHA-224, SHA-256, SHA-384,
// SHA-512, SHA-512/224 or SHA-512/256 with absent or NULL parameters, and
// holding a digest of that algorithm's length. Lengths must be in their
// shortest form. A signature block whose data is anything else was not
// made by the key's owner, whatever its last octets say.
[[nodiscard]] bool IsDigestInfo(std::span<const uint8_t> data);

}  // namespace tallowmark::asn1
