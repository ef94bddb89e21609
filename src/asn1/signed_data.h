// PKCS #7 signed-data check of the own library (RFC 2315 section 9).
//
// It finds the first signer and the first certificate of a SignedData blob
// and checks the signer's RSA signature (SHA-1) with that certificate's key,
// with the library's own DER reader, certificate reader, RSA and SHA-1. It
// does not compare the signed content with anything, nor the signer's
// issuerAndSerialNumber or the SignerInfo's algorithm identifiers: the
// signer is assumed to be the first certificate, the digest SHA-1 and the
// signature RSA. The signature block's data must be one DER DigestInfo.
// Every call is self-contained; outputs belong to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "asn1/cert_reader.h"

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
// authenticated attributes, the 20 digest octets from the signature block.
// On any other result both are emptied. A certificates or authenticated
// attributes element announced by its tag but unreadable gives
// kSignedDataUnreadable.
[[nodiscard]] int32_t CheckSignedData(std::span<const uint8_t> blob,
                                      std::vector<uint8_t>& cert_list,
                                      std::vector<uint8_t>& digest);

// CheckPlainSignature applies the first certificate's key to signature and
// writes the last 20 data octets of the block to out (the digest, for a
// SHA-1 DigestInfo). Returns 1 verified, 0 when the RSA operation fails or
// the block's data is not exactly one DER DigestInfo (IsDigestInfo), -1
// when the certificate list cannot be read or the block holds fewer than
// 20 data octets.
[[nodiscard]] int CheckPlainSignature(std::span<const uint8_t> signature,
                                      std::span<uint8_t, 20> out,
                                      std::span<const uint8_t> cert_list);

// CheckAttributeSignature checks that the signature block's last 20 data
// octets are the SHA-1 of attributes (the SET OF encoding). Returns 1
// verified, 0 when the RSA operation fails, the block's data is not one
// DigestInfo or the digests differ, -1 as for CheckPlainSignature.
[[nodiscard]] int CheckAttributeSignature(std::span<const uint8_t> attributes,
                                          std::span<const uint8_t> signature,
                                          std::span<const uint8_t> cert_list);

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
