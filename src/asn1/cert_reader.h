// X.509 certificate reader of the own library (RFC 5280, DER).
//
// It reads version 1 and version 3 certificates with its own small element
// splitter (single-octet identifiers only), maps object identifiers to
// small ids through kOidTable, and keeps references into the certificate's
// octets: every span in a ParsedCertificate points into the octets given to
// ParseCertificate, which must outlive the record. Nothing here allocates
// except the name and extension lists, which the record owns; nothing
// throws (an allocation failure reads as kCertMalformed).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "asn1/der_element.h"

namespace tallowmark::asn1 {

// Result codes of the certificate reader.
inline constexpr int32_t kCertOk = 0;
inline constexpr int32_t kCertIntegerTooLong = -6996;  // an INTEGER that must fit 32 bits does not
inline constexpr int32_t kCertMalformed = -6997;  // bad walk, long length, wrong element, bad time
inline constexpr int32_t kCertUnsupported = -6998;      // version 2, huge version, non-RSA key
inline constexpr int32_t kCertTooManyElements = -6999;  // more elements than the caller allowed

// SplitTlvs splits a run of elements into out (its size is the capacity)
// with ReadTlv's lenient rule and sets count to the number written. Fails
// with kCertMalformed when an element cannot be read (the walk does not end
// exactly at the end of the run, or a length takes more than four octets),
// and with kCertTooManyElements when the run holds more elements than out.
[[nodiscard]] int32_t SplitTlvs(std::span<const uint8_t> run, std::span<Tlv> out, size_t& count);

// CountTlvs makes the same walk, counting only.
[[nodiscard]] int32_t CountTlvs(std::span<const uint8_t> run, size_t& count);

// ReadSmallInteger reads an unsigned INTEGER content of 1 to 4 octets.
// kCertMalformed for no octets or a leading zero octet in front of more;
// kCertIntegerTooLong for more than four octets.
[[nodiscard]] int32_t ReadSmallInteger(std::span<const uint8_t> content, uint32_t& value);

// Object identifier ids. Every id is below 32, so as an octet it is a
// control character; the signer-name search relies on that.
enum OidId : int32_t {
  kOidUnknown = 0,
  kOidRsaEncryption = 4,
  kOidMd5WithRsa = 5,
  kOidSha1WithRsa = 6,
  kOidSha256WithRsa = 7,
  kOidEmailAddress = 12,
  kOidBasicConstraints = 13,
  kOidKeyUsage = 14,
  kOidSubjectKeyId = 15,
  kOidAuthorityKeyId = 16,
  kOidExtKeyUsage = 17,
  kOidSubjectAltName = 18,
  kOidCommonName = 21,
  kOidSerialNumber = 22,
  kOidLocalityName = 23,
  kOidCountryName = 24,
  kOidStreetAddress = 25,
  kOidStateOrProvince = 26,
  kOidTitle = 27,
  kOidOrganization = 28,
  kOidOrganizationalUnit = 29,
};

struct OidRow {
  OidId id;
  std::span<const uint8_t> octets;  // content octets, without tag and length
};

// kOidTable: the known identifiers, compared by their encoded octets.
extern const std::span<const OidRow> kOidTable;

// OidRef: an identifier as found in a certificate, with its id.
struct OidRef {
  int32_t id = kOidUnknown;
  std::span<const uint8_t> oid;
};

// LookupOid returns the id of the row whose octets equal oid exactly
// (kOidUnknown when none does) together with the reference. Cannot fail.
OidRef LookupOid(std::span<const uint8_t> oid);

// ParseUtcTime reads YYMMDDhhmm[ss]Z or YYMMDDhhmm[ss](+|-)hhmm (RFC 5280
// section 4.1.2.5.1; YY of 70 or more is 19YY) into seconds since 1970 UTC,
// the offset taken off. kCertMalformed for any other text.
[[nodiscard]] int32_t ParseUtcTime(std::span<const uint8_t> text, int64_t& time);

struct NameAttribute {
  int32_t type_id = kOidUnknown;
  std::span<const uint8_t> type_oid;
  uint8_t value_tag = 0;  // the string type, kept but never interpreted
  std::span<const uint8_t> value;
};

struct NameRdn {
  std::vector<NameAttribute> attributes;
};

// Name: the RDNs in certificate order.
struct Name {
  std::vector<NameRdn> rdns;
};

// ParseName reads the content of a Name (RFC 5280 section 4.1.2.4). On
// failure out is left empty.
[[nodiscard]] int32_t ParseName(std::span<const uint8_t> content, Name& out);

struct CertExtension {
  OidRef id;
  uint8_t critical = 0;            // 1 when the extension has three elements
  std::span<const uint8_t> value;  // the OCTET STRING content
};

struct ParsedCertificate {
  int32_t version = 0;  // 0 (version 1) or 2 (version 3)
  std::span<const uint8_t> serial;
  OidRef signature_algorithm;
  Name issuer;
  int64_t not_before = 0;
  int64_t not_after = 0;
  Name subject;
  OidRef public_key_algorithm;
  std::span<const uint8_t> public_key;  // BIT STRING content, unused-bits octet first
  std::span<const uint8_t> issuer_unique_id;
  std::span<const uint8_t> subject_unique_id;
  std::vector<CertExtension> extensions;
  // The whole TBSCertificate element from its identifier octet.
  std::span<const uint8_t> to_be_signed;
  OidRef outer_signature_algorithm;
  std::span<const uint8_t> signature;  // BIT STRING content
};

// ParseCertificate reads one DER certificate. On failure out is not written.
[[nodiscard]] int32_t ParseCertificate(std::span<const uint8_t> der, ParsedCertificate& out);

inline constexpr size_t kRsaKeyFieldOctets = 512;

// RsaPublicKey: a key of at most 4096 bits, right-aligned big-endian fields.
struct RsaPublicKey {
  uint32_t bits = 0;
  std::array<uint8_t, kRsaKeyFieldOctets> modulus{};
  std::array<uint8_t, kRsaKeyFieldOctets> exponent{};
};

// ExtractRsaPublicKey reads RSAPublicKey (RFC 8017 appendix A.1.1) from the
// public key of a certificate. kCertUnsupported when the algorithm is not
// rsaEncryption; kCertMalformed for a bad structure or a modulus or
// exponent over 512 octets. out is cleared first once the structure is read.
[[nodiscard]] int32_t ExtractRsaPublicKey(const OidRef& algorithm,
                                          std::span<const uint8_t> public_key, RsaPublicKey& out);

inline constexpr size_t kIssuerTaggedTextOctets = 256;
inline constexpr size_t kDnTextOctets = 1024;

// CertSummary: what the signed-data check needs of the first certificate.
struct CertSummary {
  // Each issuer attribute's value octets followed by its type id octet, in
  // certificate order, then a zero octet; cut to 255 octets when longer.
  std::array<uint8_t, kIssuerTaggedTextOctets> issuer_tagged{};
  bool issuer_truncated = false;
  // All zero when the key cannot be extracted.
  RsaPublicKey public_key;
  // Set when the DN text had to be cut to fit the caller's buffer.
  bool dn_truncated = false;
};

// ReadCertList reads a certificate list (entries of a 3-octet big-endian
// length and one DER certificate) into out; returns 1, or 0 when the list is
// empty, an entry runs past the end or a certificate cannot be parsed. When
// dn_text is not empty it receives the subject DN text of the first
// certificate, zero-terminated and cut to dn_text.size() - 1 octets.
[[nodiscard]] int ReadCertList(std::span<const uint8_t> list, CertSummary& out,
                               std::span<char> dn_text);

// MakeCertList wraps one DER certificate as a certificate list. Returns an
// empty list for a certificate of 2^24 octets or more.
std::vector<uint8_t> MakeCertList(std::span<const uint8_t> certificate);

}  // namespace tallowmark::asn1
