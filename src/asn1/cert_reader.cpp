/*
 * Parses DER X.509 certificates into ParsedCertificate and builds or reads length-prefixed
 * certificate lists. Every structure is cut into its child elements by SplitTlvs: either into a
 * fixed Split array, or into a vector sized by a first counting walk in SplitAll.
 * ParseCertificateInto walks Certificate, then TBSCertificate, Name, Validity and
 * SubjectPublicKeyInfo, keeping spans into the caller's octets rather than copies. ReadCertList
 * parses every entry of a list, then fills one CertSummary from the first certificate: issuer
 * attributes, subject text and RSA key. Allocation failures are caught and turned into a malformed
 * result or 0.
 */
#include "asn1/cert_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace tallowmark::asn1 {

namespace {

// Context tags inside TBSCertificate; [1] and [2] are implicit, so their content is the identifier
// itself, while [0] and [3] wrap one more element.
constexpr uint8_t kTagVersion = kTagContext0;          // [0] EXPLICIT Version
constexpr uint8_t kTagIssuerUniqueId = kTagContext1;   // [1] IMPLICIT UniqueIdentifier
constexpr uint8_t kTagSubjectUniqueId = kTagContext2;  // [2] IMPLICIT UniqueIdentifier
constexpr uint8_t kTagExtensions = kTagContext3;       // [3] EXPLICIT Extensions

// 1.2.840.113549.1.1.1 rsaEncryption
constexpr uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// 1.2.840.113549.1.1.4 md5WithRSAEncryption
constexpr uint8_t kMd5WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
// 1.2.840.113549.1.1.5 sha1WithRSAEncryption
constexpr uint8_t kSha1WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
// 1.2.840.113549.1.1.11 sha256WithRSAEncryption
constexpr uint8_t kSha256WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
// 1.2.840.113549.1.9.1 emailAddress
constexpr uint8_t kEmailAddress[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
// 2.5.4.3 commonName
constexpr uint8_t kCommonName[] = {0x55, 0x04, 0x03};
// 2.5.4.5 serialNumber
constexpr uint8_t kSerialNumber[] = {0x55, 0x04, 0x05};
// 2.5.4.6 countryName
constexpr uint8_t kCountryName[] = {0x55, 0x04, 0x06};
// 2.5.4.7 localityName
constexpr uint8_t kLocalityName[] = {0x55, 0x04, 0x07};
// 2.5.4.8 stateOrProvinceName
constexpr uint8_t kStateOrProvince[] = {0x55, 0x04, 0x08};
// 2.5.4.9 streetAddress
constexpr uint8_t kStreetAddress[] = {0x55, 0x04, 0x09};
// 2.5.4.10 organizationName
constexpr uint8_t kOrganization[] = {0x55, 0x04, 0x0A};
// 2.5.4.11 organizationalUnitName
constexpr uint8_t kOrganizationalUnit[] = {0x55, 0x04, 0x0B};
// 2.5.4.12 title
constexpr uint8_t kTitle[] = {0x55, 0x04, 0x0C};
// 2.5.29.14 subjectKeyIdentifier
constexpr uint8_t kSubjectKeyId[] = {0x55, 0x1D, 0x0E};
// 2.5.29.15 keyUsage
constexpr uint8_t kKeyUsage[] = {0x55, 0x1D, 0x0F};
// 2.5.29.17 subjectAltName
constexpr uint8_t kSubjectAltName[] = {0x55, 0x1D, 0x11};
// 2.5.29.19 basicConstraints
constexpr uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};
// 2.5.29.35 authorityKeyIdentifier
constexpr uint8_t kAuthorityKeyId[] = {0x55, 0x1D, 0x23};
// 2.5.29.37 extKeyUsage
constexpr uint8_t kExtKeyUsage[] = {0x55, 0x1D, 0x25};

// Maps each known identifier to its encoded octets; LookupOid scans it in order.
constexpr OidRow kOidRows[] = {
    {kOidRsaEncryption, kRsaEncryption},
    {kOidMd5WithRsa, kMd5WithRsa},
    {kOidSha1WithRsa, kSha1WithRsa},
    {kOidSha256WithRsa, kSha256WithRsa},
    {kOidEmailAddress, kEmailAddress},
    {kOidBasicConstraints, kBasicConstraints},
    {kOidKeyUsage, kKeyUsage},
    {kOidSubjectKeyId, kSubjectKeyId},
    {kOidAuthorityKeyId, kAuthorityKeyId},
    {kOidExtKeyUsage, kExtKeyUsage},
    {kOidSubjectAltName, kSubjectAltName},
    {kOidCommonName, kCommonName},
    {kOidSerialNumber, kSerialNumber},
    {kOidLocalityName, kLocalityName},
    {kOidCountryName, kCountryName},
    {kOidStreetAddress, kStreetAddress},
    {kOidStateOrProvince, kStateOrProvince},
    {kOidTitle, kTitle},
    {kOidOrganization, kOrganization},
    {kOidOrganizationalUnit, kOrganizationalUnit},
};

// Splits run into exactly the elements it holds, at most Capacity of them.
template <size_t Capacity>
struct Split {
  // Filled from index 0 by Run; only the first count entries are meaningful.
  std::array<Tlv, Capacity> items{};
  size_t count = 0;
  // A run holding more than Capacity elements gives kCertTooManyElements rather than a partial
  // split.
  int32_t Run(std::span<const uint8_t> run) { return SplitTlvs(run, items, count); }
  const Tlv& operator[](size_t k) const { return items[k]; }
};

// Splits run into a vector sized by a first counting walk.
int32_t SplitAll(std::span<const uint8_t> run, std::vector<Tlv>& out) {
  // Walks run twice: once to count and once to fill. out.resize can throw std::bad_alloc, which
  // the callers catch.
  size_t count = 0;
  int32_t rc = CountTlvs(run, count);
  if (rc != kCertOk) return rc;
  out.resize(count);
  return SplitTlvs(run, out, count);
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER,
//                                    parameters ANY DEFINED BY algorithm OPTIONAL }
// (RFC 5280 section 4.1.1.2)
int32_t ReadAlgorithm(std::span<const uint8_t> content, OidRef& out) {
  // Capacity 3 takes algorithm and parameters, plus one further element. Parameters are never
  // read; only the identifier is looked up.
  Split<3> parts;
  int32_t rc = parts.Run(content);
  if (rc != kCertOk) return rc;
  if (parts.count < 1 || parts[0].tag != kTagOid) return kCertMalformed;
  out = LookupOid(parts[0].content);
  return kCertOk;
}

// Reads text[at] and text[at + 1] without a bounds check; ParseUtcTime fixes the length before
// each call.
bool TwoDigits(std::span<const uint8_t> text, size_t at, int& value) {
  uint8_t a = text[at];
  uint8_t b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  value = (a - '0') * 10 + (b - '0');
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March, so the leap day falls at the end of a year. Example 1970-01-01: y
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER,
//                          critical BOOLEAN DEFAULT FALSE,
//                          extnValue OCTET STRING }
// (RFC 5280 section 4.1.2.9)
int32_t ReadExtensions(std::span<const uint8_t> explicit_content, std::vector<CertExtension>& out) {
  // The [3] content must be exactly one element, the Extensions SEQUENCE.
  Split<1> wrapper;
  int32_t rc = wrapper.Run(explicit_content);
  if (rc != kCertOk) return rc;
  if (wrapper.count != 1) return kCertMalformed;
  std::vector<Tlv> extensions;
  rc = SplitAll(wrapper[0].content, extensions);
  if (rc != kCertOk) return rc;
  for (const Tlv& extension : extensions) {
    Split<3> parts;
    rc = parts.Run(extension.content);
    if (rc != kCertOk) return rc;
    if (parts.count < 2 || parts[0].tag != kTagOid ||
        parts[parts.count - 1].tag != kTagOctetString) {
      return kCertMalformed;
    }
    CertExtension node;
    node.id = LookupOid(parts[0].content);
    // The flag comes from the element count alone: a middle element makes it 1, and its octets are
    // not read.
    node.critical = parts.count == 3 ? 1 : 0;
    node.value = parts[parts.count - 1].content;
    out.push_back(node);
  }
  return kCertOk;
}

// Certificate ::= SEQUENCE { tbsCertificate TBSCertificate,
//                            signatureAlgorithm AlgorithmIdentifier,
//                            signatureValue BIT STRING }
// TBSCertificate ::= SEQUENCE {
//      version         [0]  EXPLICIT Version DEFAULT v1,
//      serialNumber         CertificateSerialNumber,
//      signature            AlgorithmIdentifier,
//      issuer               Name,
//      validity             Validity,
//      subject              Name,
//      subjectPublicKeyInfo SubjectPublicKeyInfo,
//      issuerUniqueID  [1]  IMPLICIT UniqueIdentifier OPTIONAL,
//      subjectUniqueID [2]  IMPLICIT UniqueIdentifier OPTIONAL,
//      extensions      [3]  EXPLICIT Extensions OPTIONAL }
// (RFC 5280 section 4.1)
int32_t ParseCertificateInto(std::span<const uint8_t> der, ParsedCertificate& cert) {
  // der must hold exactly one element; trailing octets after it make the count 2 and so
  // kCertMalformed.
  Split<1> outer;
  int32_t rc = outer.Run(der);
  if (rc != kCertOk) return rc;
  if (outer.count != 1) return kCertMalformed;
  std::span<const uint8_t> cert_content = outer[0].content;

  Split<3> top;
  rc = top.Run(cert_content);
  if (rc != kCertOk) return rc;
  if (top.count != 3 || top[0].tag != kTagSequence || top[1].tag != kTagSequence ||
      top[2].tag != kTagBitString) {
    return kCertMalformed;
  }
  // Spans point into der, so der must outlive cert.
  cert.signature = top[2].content;
  rc = ReadAlgorithm(top[1].content, cert.outer_signature_algorithm);
  if (rc != kCertOk) return rc;

  // The TBS element starts at the certificate's first content octet and
  // ends with its own content.
  const Tlv& tbs_element = top[0];
  // The TBS header starts at cert_content.data(), as TBS is its first element. With a 4-octet
  // header such as a long-form length of two octets, the span is 4 plus the content length, the
  // exact octets the signature covers.
  cert.to_be_signed = std::span<const uint8_t>(
      cert_content.data(), static_cast<size_t>(tbs_element.content.data() +
                                               tbs_element.content.size() - cert_content.data()));

  Split<8> tbs;
  rc = tbs.Run(tbs_element.content);
  if (rc != kCertOk) return rc;
  if (tbs.count < 6) return kCertMalformed;

  size_t at = 0;
  // An explicit [0] shifts every later index by one through at.
  if (tbs[0].tag == kTagVersion) {
    // Version ::= INTEGER { v1(0), v2(1), v3(2) }
    Split<1> version;
    rc = version.Run(tbs[0].content);
    if (rc != kCertOk) return rc;
    if (version.count != 1 || version[0].tag != kTagInteger) return kCertMalformed;
    uint32_t value = 0;
    rc = ReadSmallInteger(version[0].content, value);
    // An integer longer than four octets cannot be a known version, so it is reported as
    // unsupported, not as malformed.
    if (rc == kCertIntegerTooLong) return kCertUnsupported;
    if (rc != kCertOk) return rc;
    // Version 0 written out explicitly still allows no optional fields; value 2 (v3) is the only
    // other value accepted, so 1 gives kCertUnsupported.
    if (value == 0) {
      if (tbs.count - 1 != 6) return kCertMalformed;
    } else if (value != 2) {
      return kCertUnsupported;
    }
    cert.version = static_cast<int32_t>(value);
    at = 1;
  } else {
    cert.version = 0;
    if (tbs.count != 6) return kCertMalformed;
  }
  // Guarantees tbs[at] through tbs[at + 5] exist for the reads below.
  if (tbs.count < at + 6) return kCertMalformed;

  if (tbs[at].tag != kTagInteger || tbs[at + 1].tag != kTagSequence) return kCertMalformed;
  cert.serial = tbs[at].content;
  rc = ReadAlgorithm(tbs[at + 1].content, cert.signature_algorithm);
  if (rc != kCertOk) return rc;

  if (tbs[at + 2].tag != kTagSequence) return kCertMalformed;
  rc = ParseName(tbs[at + 2].content, cert.issuer);
  if (rc != kCertOk) return rc;

  // Validity ::= SEQUENCE { notBefore Time, notAfter Time }; only UTCTime.
  if (tbs[at + 3].tag != kTagSequence) return kCertMalformed;
  Split<2> validity;
  rc = validity.Run(tbs[at + 3].content);
  if (rc != kCertOk) return rc;
  if (validity.count != 2 || validity[0].tag != kTagUtcTime || validity[1].tag != kTagUtcTime) {
    return kCertMalformed;
  }
  rc = ParseUtcTime(validity[0].content, cert.not_before);
  if (rc != kCertOk) return rc;
  rc = ParseUtcTime(validity[1].content, cert.not_after);
  if (rc != kCertOk) return rc;

  if (tbs[at + 4].tag != kTagSequence) return kCertMalformed;
  rc = ParseName(tbs[at + 4].content, cert.subject);
  if (rc != kCertOk) return rc;

  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
  //                                     subjectPublicKey BIT STRING }
  if (tbs[at + 5].tag != kTagSequence) return kCertMalformed;
  Split<3> spki;
  rc = spki.Run(tbs[at + 5].content);
  if (rc != kCertOk) return rc;
  if (spki.count < 2 || spki[0].tag != kTagSequence || spki[1].tag != kTagBitString)
    return kCertMalformed;
  Split<2> key_algorithm;
  rc = key_algorithm.Run(spki[0].content);
  if (rc != kCertOk) return rc;
  if (key_algorithm.count < 1 || key_algorithm[0].tag != kTagOid) return kCertMalformed;
  cert.public_key_algorithm = LookupOid(key_algorithm[0].content);
  cert.public_key = spki[1].content;

  // Optional fields are accepted only for version 2 and in any order. A repeated [1] or [2] keeps
  // the last one; each [3] appends its extensions.
  for (size_t k = at + 6; k < tbs.count; ++k) {
    const Tlv& element = tbs[k];
    if (cert.version != 2) return kCertMalformed;
    switch (element.tag) {
      case kTagIssuerUniqueId: cert.issuer_unique_id = element.content; break;
      case kTagSubjectUniqueId: cert.subject_unique_id = element.content; break;
      case kTagExtensions:
        rc = ReadExtensions(element.content, cert.extensions);
        if (rc != kCertOk) return rc;
        break;
      default: return kCertMalformed;
    }
  }
  return kCertOk;
}

// Caller must pass a non-empty text; used stays at most text.size() - 1, so text[used] can always
// take the terminator. Whatever does not fit is dropped and truncated is set.
void AppendBounded(std::span<uint8_t> text, size_t& used, std::span<const uint8_t> octets,
                   bool& truncated) {
  // One octet always stays free for the terminating zero.
  size_t room = text.size() - 1 - used;
  size_t take = std::min(room, octets.size());
  if (take < octets.size()) truncated = true;
  if (take > 0) std::memcpy(text.data() + used, octets.data(), take);
  used += take;
}

// Only these six attribute types appear in the text; others, and unknown identifiers, are skipped.
std::string_view DnLabel(int32_t type_id) {
  switch (type_id) {
    case kOidEmailAddress: return "E=";
    case kOidCommonName: return "CN=";
    case kOidCountryName: return "C=";
    case kOidStateOrProvince: return "S=";
    case kOidOrganization: return "O=";
    case kOidOrganizationalUnit: return "OU=";
    default: return {};
  }
}

// Writes attributes in RDN order as label and value joined by commas, with no escaping: e.g.
// "C=US,O=Example,CN=host". The result is always zero-terminated, even when cut.
void WriteDnText(const Name& subject, std::span<char> dn_text, bool& truncated) {
  std::span<uint8_t> text(reinterpret_cast<uint8_t*>(dn_text.data()), dn_text.size());
  size_t used = 0;
  bool first = true;
  for (const NameRdn& rdn : subject.rdns) {
    for (const NameAttribute& attribute : rdn.attributes) {
      std::string_view label = DnLabel(attribute.type_id);
      if (label.empty() || attribute.value.empty()) continue;
      if (!first)
        AppendBounded(text, used,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(","), 1),
                      truncated);
      AppendBounded(
          text, used,
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(label.data()), label.size()),
          truncated);
      AppendBounded(text, used, attribute.value, truncated);
      first = false;
    }
  }
  text[used] = 0;
}

}  // namespace

const std::span<const OidRow> kOidTable(kOidRows);

// On failure count holds the elements split so far and out[0..count) stays filled.
int32_t SplitTlvs(std::span<const uint8_t> run, std::span<Tlv> out, size_t& count) {
  count = 0;
  Tlv element;
  while (!run.empty()) {
    // Past the capacity, an element whose tag and length read is one too
    // many, whether or not its content fits.
    if (count >= out.size()) {
      size_t length = 0;
      // When the header of the extra element cannot be read, the run is reported as malformed
      // rather than too long.
      return ReadTlvHeader(run, TlvRule::kLenient, length) != 0 ? kCertTooManyElements
                                                                : kCertMalformed;
    }
    if (!ReadTlv(run, element, TlvRule::kLenient)) return kCertMalformed;
    out[count++] = element;
  }
  return kCertOk;
}

int32_t CountTlvs(std::span<const uint8_t> run, size_t& count) {
  count = 0;
  Tlv element;
  while (!run.empty()) {
    if (!ReadTlv(run, element, TlvRule::kLenient)) return kCertMalformed;
    ++count;
  }
  return kCertOk;
}

// Octets are read as unsigned big-endian, e.g. content {0x02} gives 2. A zero first octet is
// refused whenever more than one octet follows it.
int32_t ReadSmallInteger(std::span<const uint8_t> content, uint32_t& value) {
  if (content.empty()) return kCertMalformed;
  if (content.size() > 1 && content[0] == 0) return kCertMalformed;
  if (content.size() > 4) return kCertIntegerTooLong;
  uint32_t v = 0;
  for (uint8_t octet : content) v = (v << 8) | octet;
  value = v;
  return kCertOk;
}

// The returned OidRef always carries the caller's oid span; only the id depends on a match, which
// needs equal length and equal octets.
OidRef LookupOid(std::span<const uint8_t> oid) {
  for (const OidRow& row : kOidTable) {
    if (row.octets.size() == oid.size() && std::equal(oid.begin(), oid.end(), row.octets.begin())) {
      return OidRef{row.id, oid};
    }
  }
  return OidRef{kOidUnknown, oid};
}

// The four lengths are YYMMDDhhmm followed by Z (11), by ssZ (13), by +hhmm (15) or by ss+hhmm
// (17); any other mix fails the length checks at Z or the sign.
int32_t ParseUtcTime(std::span<const uint8_t> text, int64_t& time) {
  const size_t length = text.size();
  if (length != 11 && length != 13 && length != 15 && length != 17) return kCertMalformed;
  int yy = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!TwoDigits(text, 0, yy) || !TwoDigits(text, 2, month) || !TwoDigits(text, 4, day) ||
      !TwoDigits(text, 6, hour) || !TwoDigits(text, 8, minute)) {
    return kCertMalformed;
  }
  // Day is checked only against 31, not against the month's length.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
    return kCertMalformed;
  size_t at = 10;
  if (text[at] >= '0' && text[at] <= '9') {
    if (length < 13 || !TwoDigits(text, at, second) || second > 59) return kCertMalformed;
    at += 2;
  }
  int64_t offset = 0;
  if (text[at] == 'Z') {
    if (at + 1 != length) return kCertMalformed;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh = 0, om = 0;
    if (at + 5 != length || !TwoDigits(text, at + 1, oh) || !TwoDigits(text, at + 3, om) ||
        oh > 23 || om > 59) {
      return kCertMalformed;
    }
    // A local time ahead of UTC has a positive offset, which is subtracted: 1200+0130 gives 10:30
    // UTC.
    offset = (text[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  } else {
    return kCertMalformed;
  }
  // Two-digit years 70 to 99 mean 19xx, 00 to 69 mean 20xx. Example 990101000000Z: 10592 days,
  // 915148800 seconds.
  int64_t year = yy >= 70 ? 1900 + yy : 2000 + yy;
  time = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return kCertOk;
}

// Name ::= SEQUENCE OF RelativeDistinguishedName
// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
// AttributeTypeAndValue ::= SEQUENCE { type AttributeType, value AttributeValue }
// (RFC 5280 section 4.1.2.4)
int32_t ParseName(std::span<const uint8_t> content, Name& out) {
  // out is cleared first and filled only on success, so any failure leaves it empty.
  out.rdns.clear();
  try {
    Name name;
    std::vector<Tlv> rdns;
    int32_t rc = SplitAll(content, rdns);
    if (rc != kCertOk) return rc;
    name.rdns.reserve(rdns.size());
    for (const Tlv& rdn_element : rdns) {
      std::vector<Tlv> attributes;
      rc = SplitAll(rdn_element.content, attributes);
      if (rc != kCertOk) return rc;
      NameRdn rdn;
      rdn.attributes.reserve(attributes.size());
      for (const Tlv& attribute : attributes) {
        Split<2> parts;
        rc = parts.Run(attribute.content);
        if (rc != kCertOk) return rc;
        if (parts.count != 2 || parts[0].tag != kTagOid) return kCertMalformed;
        // The value is kept as its tag and raw content, whatever string type it is.
        OidRef type = LookupOid(parts[0].content);
        rdn.attributes.push_back(NameAttribute{type.id, type.oid, parts[1].tag, parts[1].content});
      }
      name.rdns.push_back(std::move(rdn));
    }
    out = std::move(name);
    return kCertOk;
  } catch (const std::bad_alloc&) {
    return kCertMalformed;
  }
}

int32_t ParseCertificate(std::span<const uint8_t> der, ParsedCertificate& out) {
  try {
    // Built into a local so out changes only on success.
    ParsedCertificate cert;
    int32_t rc = ParseCertificateInto(der, cert);
    if (rc != kCertOk) return rc;
    out = std::move(cert);
    return kCertOk;
  } catch (const std::bad_alloc&) {
    return kCertMalformed;
  }
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
// (RFC 8017 appendix A.1.1)
int32_t ExtractRsaPublicKey(const OidRef& algorithm, std::span<const uint8_t> public_key,
                            RsaPublicKey& out) {
  // public_key is the BIT STRING content, whose first octet counts unused bits and must be 0.
  if (algorithm.id != kOidRsaEncryption) return kCertUnsupported;
  if (public_key.empty() || public_key[0] != 0) return kCertMalformed;
  Split<1> wrapper;
  int32_t rc = wrapper.Run(public_key.subspan(1));
  if (rc != kCertOk) return rc;
  if (wrapper.count != 1 || wrapper[0].tag != kTagSequence) return kCertMalformed;
  Split<2> parts;
  rc = parts.Run(wrapper[0].content);
  if (rc != kCertOk) return rc;
  if (parts.count != 2 || parts[0].tag != kTagInteger || parts[1].tag != kTagInteger)
    return kCertMalformed;
  out = RsaPublicKey{};
  std::span<const uint8_t> modulus = parts[0].content;
  std::span<const uint8_t> exponent = parts[1].content;
  // Drops one leading zero octet, the sign octet of a positive DER integer.
  if (!modulus.empty() && modulus[0] == 0) modulus = modulus.subspan(1);
  if (!exponent.empty() && exponent[0] == 0) exponent = exponent.subspan(1);
  if (modulus.size() > kRsaKeyFieldOctets || exponent.size() > kRsaKeyFieldOctets)
    return kCertMalformed;
  // Both values are right-aligned in their fixed arrays with zeros in front; the size check above
  // keeps the copy in bounds.
  std::copy(modulus.begin(), modulus.end(),
            out.modulus.end() - static_cast<ptrdiff_t>(modulus.size()));
  std::copy(exponent.begin(), exponent.end(),
            out.exponent.end() - static_cast<ptrdiff_t>(exponent.size()));
  if (!modulus.empty()) {
    int top_bits = 0;
    // Counts the significant bits of the top octet: a first octet of 0xC3 over 256 octets gives 8
    // and so 2048 bits, one of 0x01 gives 2041.
    for (uint8_t b = modulus[0]; b != 0; b >>= 1) ++top_bits;
    out.bits = static_cast<uint32_t>(8 * modulus.size() - (8 - top_bits));
  }
  return kCertOk;
}

int ReadCertList(std::span<const uint8_t> list, CertSummary& out, std::span<char> dn_text) {
  // The loop runs at least once for a non-empty list and either returns 0 or pushes, so
  // certs.front() below always exists.
  if (list.empty()) return 0;
  std::vector<ParsedCertificate> certs;
  try {
    size_t at = 0;
    while (at < list.size()) {
      // Each entry is a 3-octet big-endian length followed by one certificate; any short, cut or
      // unparsable entry rejects the whole list.
      if (list.size() - at < 3) return 0;
      size_t length = (size_t{list[at]} << 16) | (size_t{list[at + 1]} << 8) | list[at + 2];
      at += 3;
      if (list.size() - at < length) return 0;
      ParsedCertificate cert;
      if (ParseCertificate(list.subspan(at, length), cert) != kCertOk) return 0;
      certs.push_back(std::move(cert));
      at += length;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const ParsedCertificate& first = certs.front();

  CertSummary summary;
  size_t used = 0;
  std::span<uint8_t> tagged(summary.issuer_tagged);
  // Each attribute value is followed by one octet of its type id, so a reader can split values by
  // type.
  for (const NameRdn& rdn : first.issuer.rdns) {
    for (const NameAttribute& attribute : rdn.attributes) {
      AppendBounded(tagged, used, attribute.value, summary.issuer_truncated);
      uint8_t id = static_cast<uint8_t>(attribute.type_id);
      AppendBounded(tagged, used, std::span<const uint8_t>(&id, 1), summary.issuer_truncated);
    }
  }
  tagged[used] = 0;

  if (!dn_text.empty()) WriteDnText(first.subject, dn_text, summary.dn_truncated);

  // A key that cannot be read still gives success, with an all-zero key in the summary.
  if (ExtractRsaPublicKey(first.public_key_algorithm, first.public_key, summary.public_key) !=
      kCertOk) {
    summary.public_key = RsaPublicKey{};
  }
  // out is assigned only on success.
  out = summary;
  return 1;
}

std::vector<uint8_t> MakeCertList(std::span<const uint8_t> certificate) {
  std::vector<uint8_t> list;
  // The length must fit the 3-octet prefix; a larger certificate gives an empty vector. Example:
  // 1000 octets give the prefix 00 03 E8.
  if (certificate.size() >= (size_t{1} << 24)) return list;
  list.reserve(certificate.size() + 3);
  list.push_back(static_cast<uint8_t>(certificate.size() >> 16));
  list.push_back(static_cast<uint8_t>(certificate.size() >> 8));
  list.push_back(static_cast<uint8_t>(certificate.size()));
  list.insert(list.end(), certificate.begin(), certificate.end());
  return list;
}

}  // namespace tallowmark::asn1
