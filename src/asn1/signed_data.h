// PKCS #7 signed-data check of the own library (RFC 2315 section 9).
//
// It finds the first signer and the first certificate of a SignedData blob
// and checks the signer's RSA signature (keys up to 4096 bits) with that
// certificate's key, with the library's own DER reader, certificate reader,
// RSA and digests. It does not compare the signed content with anything,
// nor the signer's issuerAndSerialNumber or the SignerInfo's algorithm
// identifiers: the signer is assumed to be the first certificate and the
// signature RSA. The signature block's data must be one DER DigestInfo
// naming SHA-1, SHA-256, SHA-384 or SHA-512 (ReadDigestInfo); that digest
// is the one the check uses. Keys of other types (elliptic curves) are not
// read, so their signatures never check here.
// Every call is self-contained; outputs belong to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "asn1/cert_reader.h"
#include "asn1/digests.h"

namespace tallowmark::asn1 {

// Result codes of CheckSignedData.
inline constexpr int32_t kSignedDataOk = 0;
inline constexpr int32_t kSignedDataUnreadable = -1;     // no content, signer or signature value
inline constexpr int32_t kSignedDataAttributesBad = -2;  // signature over the attributes failed
inline constexpr int32_t kSignedDataPlainBad = -3;       // signature without attributes failed

// Result of ReadBlobSigner when the blob does not check.
inline constexpr int32_t kBlobSignerFailed = -104;

inline constexpr size_t kIssuerNameOctets = 256;

// CheckSignedData walks a DER ContentInfo holding SignedData and checks its
// first signer against its first certificate. On kSignedDataOk cert_list
// holds the certificate list (one entry) and digest the messageDigest
// attribute's value (empty when the signer has none) or, without
// authenticated attributes, the digest from the signature block's
// DigestInfo; algorithm is the digest that DigestInfo names. On any other
// result both are emptied and algorithm is SHA-1. A certificates or
// authenticated attributes element announced by its tag but unreadable
// gives kSignedDataUnreadable.
[[nodiscard]] int32_t CheckSignedData(std::span<const uint8_t> blob,
                                      std::vector<uint8_t>& cert_list, std::vector<uint8_t>& digest,
                                      DigestAlgorithm& algorithm);
// The same, for callers that do not need the algorithm.
[[nodiscard]] int32_t CheckSignedData(std::span<const uint8_t> blob,
                                      std::vector<uint8_t>& cert_list,
                                      std::vector<uint8_t>& digest);

// CheckPlainSignature applies the first certificate's key to signature and
// gives the digest of the block's DigestInfo and the algorithm it names.
// Returns 1 verified, 0 when the RSA operation fails or the block's data is
// not exactly one DigestInfo that ReadDigestInfo accepts, -1 when the
// certificate list cannot be read. digest and algorithm are written only
// on 1.
[[nodiscard]] int CheckPlainSignature(std::span<const uint8_t> signature,
                                      std::vector<uint8_t>& digest, DigestAlgorithm& algorithm,
                                      std::span<const uint8_t> cert_list);

// CheckAttributeSignature checks that the digest in the signature block's
// DigestInfo is the digest of attributes (the SET OF encoding) under the
// algorithm the DigestInfo names, and gives that algorithm. Returns 1
// verified, 0 when the RSA operation fails, the block holds no accepted
// DigestInfo or the digests differ, -1 as for CheckPlainSignature.
[[nodiscard]] int CheckAttributeSignature(std::span<const uint8_t> attributes,
                                          std::span<const uint8_t> signature,
                                          std::span<const uint8_t> cert_list,
                                          DigestAlgorithm& algorithm);

// IssuerNameFromTaggedText finds the issuer name in an issuer tagged text:
// the value before the first commonName id, else organizationalUnitName,
// else organizationName, walked back over printable ASCII only (so a name
// in a multi-octet character set yields just its trailing ASCII part). No
// such attribute gives nullopt; the view points into tagged.
std::optional<std::span<const uint8_t>> IssuerNameFromTaggedText(
    std::span<const uint8_t, kIssuerTaggedTextOctets> tagged);

// ReadBlobSigner checks the blob and gives its signer's DN text
// (zero-terminated, cut to 1023 octets) and the issuer name (at most 255
// octets, zero-terminated; left untouched when none is found). Returns 1,
// or kBlobSignerFailed when the check fails (dn_text then untouched).
[[nodiscard]] int32_t ReadBlobSigner(std::span<const uint8_t> blob,
                                     std::span<char, kDnTextOctets> dn_text,
                                     std::span<char, kIssuerNameOctets> issuer_name);

}  // namespace tallowmark::asn1
