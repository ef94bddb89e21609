/*
 * Tests the certificate reader from the DER element splitter up to certificate lists. SplitTlvs
 * and CountTlvs, ReadSmallInteger, LookupOid and ParseUtcTime are each checked against small
 * tables. The builders (Attribute, Name, RsaKeyInfo, Modulus, CertParts, BuildCert) assemble
 * certificates with the Der and Cat helpers, to reach cases that real tools do not produce.
 * Certificates made by openssl are parsed both here and by OpenSSL itself, and the two readings
 * are compared. The last tests cover ReadCertList's DN text and issuer tagged text, their
 * truncation, and ExtractRsaPublicKey's bit counts and alignment.
 */
#include "asn1/cert_reader.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "asn1/asn1_test_util.h"

namespace tallowmark::asn1 {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Der;
using testing::Fixture;
using testing::Hex;
using testing::ToHex;

// Lets X509Ptr release the parsed certificate with X509_free.
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// d2i_X509 advances p past what it read and returns null on failure, which callers catch with
// ASSERT_TRUE.
X509Ptr OpensslParse(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// --- The element splitter ---

struct SplitCase {
  // Names the case in SCOPED_TRACE output.
  const char* name;
  // The input run as hex text, turned into octets by Hex.
  const char* run;
  // The number of Tlv slots handed to SplitTlvs.
  size_t capacity;
  int32_t result;
  const char* elements;  // "tag:content" words
};

// 81 02 is the long length form with one length octet. A bare 80 is read as length 0. Five length
// octets are refused. 84 FF FF FF FF claims 4294967295 octets and must fail without wrapping. With
// capacity 2, three elements fill both slots and report too many.
const SplitCase kSplitCases[] = {
    {"empty run", "", 4, kCertOk, ""},
    {"two elements", "02 01 05 05 00", 4, kCertOk, "02:05 05:"},
    {"long form length", "04 81 02 AA BB", 1, kCertOk, "04:aabb"},
    {"length 0x80 reads as 0", "04 80", 1, kCertOk, "04:"},
    {"one octet left over", "02 01 05 00", 4, kCertMalformed, "02:05"},
    {"content runs past the end", "02 05 01", 4, kCertMalformed, ""},
    {"length octets run past the end", "04 82 01", 4, kCertMalformed, ""},
    {"five length octets", "04 85 00 00 00 00 01 AA", 4, kCertMalformed, ""},
    {"a huge length cannot wrap around", "04 84 FF FF FF FF 00", 4, kCertMalformed, ""},
    {"more elements than allowed", "05 00 05 00 05 00", 2, kCertTooManyElements, "05: 05:"},
};

// Past the capacity the element is counted before its content is judged:
// a header that reads is one too many even when its content is cut short;
// a header that does not read is malformed.
TEST(SplitTlvsTest, CapacityComesBeforeTheContentOfTheNextElement) {
  // Capacity is one slot, so 05 00 fills it. Whether the next element's header reads decides
  // between too many elements and malformed.
  struct Case {
    const char* name;
    const char* run;
    int32_t result;
  };
  const Case cases[] = {
      {"content cut short", "05 00 04 05 01", kCertTooManyElements},
      {"long length, content cut short", "05 00 04 82 01 00", kCertTooManyElements},
      {"length octets cut short", "05 00 04 82 01", kCertMalformed},
      {"five length octets", "05 00 04 85 00 00 00 00 01", kCertMalformed},
      {"one octet left", "05 00 04", kCertMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> run = Hex(c.run);
    std::vector<Tlv> out(1);
    // The 99 sentinel shows that count is written on failure too, always as the one element
    // already stored.
    size_t count = 99;
    EXPECT_EQ(SplitTlvs(run, out, count), c.result);
    EXPECT_EQ(count, 1u);
  }
}

// Each element is rendered as its tag and content in hex and compared with the table. CountTlvs on
// the same run has no capacity, so where SplitTlvs ran out of slots it succeeds and counts all
// three elements. Otherwise it returns the same code as SplitTlvs.
TEST(SplitTlvsTest, Runs) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> run = Hex(c.run);
    std::vector<Tlv> out(c.capacity);
    size_t count = 99;
    EXPECT_EQ(SplitTlvs(run, out, count), c.result);
    std::string rendered;
    for (size_t k = 0; k < count; ++k) {
      if (k) rendered += ' ';
      rendered += ToHex(std::span<const uint8_t>(&out[k].tag, 1)) + ":" + ToHex(out[k].content);
    }
    EXPECT_EQ(rendered, c.elements);
    size_t counted = 99;
    int32_t count_result = CountTlvs(run, counted);
    if (c.result == kCertTooManyElements) {
      EXPECT_EQ(count_result, kCertOk);
      EXPECT_EQ(counted, 3u);
    } else {
      EXPECT_EQ(count_result, c.result);
    }
  }
}

// The 7 sentinel shows that failures leave value unwritten. A leading 00 before a small octet
// counts as malformed. FF FF FF FF is read as unsigned 0xFFFFFFFF, not as a negative number.
TEST(ReadSmallIntegerTest, Values) {
  struct {
    const char* name;
    const char* content;
    int32_t result;
    uint32_t value;
  } cases[] = {
      {"no octets", "", kCertMalformed, 7},
      {"zero", "00", kCertOk, 0},
      {"leading zero", "00 01", kCertMalformed, 7},
      {"four octets", "FF FF FF FF", kCertOk, 0xFFFFFFFFu},
      {"two", "02", kCertOk, 2},
      {"five octets", "01 00 00 00 00", kCertIntegerTooLong, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t value = 7;
    EXPECT_EQ(ReadSmallInteger(Hex(c.content), value), c.result);
    EXPECT_EQ(value, c.value);
  }
}

// Only an exact match of the whole encoding is found. The returned span points into the caller's
// buffer, as the data() comparison shows.
TEST(LookupOidTest, ComparesWholeEncodings) {
  struct {
    const char* name;
    const char* oid;
    int32_t id;
  } cases[] = {
      {"rsaEncryption", "2A 86 48 86 F7 0D 01 01 01", kOidRsaEncryption},
      {"emailAddress", "2A 86 48 86 F7 0D 01 09 01", kOidEmailAddress},
      {"commonName", "55 04 03", kOidCommonName},
      {"countryName", "55 04 06", kOidCountryName},
      {"stateOrProvinceName", "55 04 08", kOidStateOrProvince},
      {"organizationName", "55 04 0A", kOidOrganization},
      {"organizationalUnitName", "55 04 0B", kOidOrganizationalUnit},
      {"a prefix is not a match", "55 04", kOidUnknown},
      {"a longer OID is not a match", "55 04 03 01", kOidUnknown},
      {"unknown", "2B 06 01", kOidUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> oid = Hex(c.oid);
    OidRef ref = LookupOid(oid);
    EXPECT_EQ(ref.id, c.id);
    EXPECT_EQ(ref.oid.data(), oid.data());
  }
  // The test requires every id in kOidTable to be below 32.
  for (const OidRow& row : kOidTable) EXPECT_LT(row.id, 32) << ToHex(row.octets);
}

// Texts are YYMMDDhhmm with optional ss, followed by Z or a ±hhmm offset. Years 70 to 99 map to
// 19xx and 00 to 69 to 20xx: 700101000000Z gives 0, and 691231230000Z gives 3155756400, which is
// 2069-12-31 23:00. 01:00 at +0100 gives 0, and 00:00 at -0100 gives 3600. 2000-02-29 is accepted
// as a leap day. Four-digit years are refused.
TEST(ParseUtcTimeTest, Texts) {
  struct {
    const char* text;
    int32_t result;
    int64_t time;
  } cases[] = {
      {"700101000000Z", kCertOk, 0},          {"7001010000Z", kCertOk, 0},
      {"491231235959Z", kCertOk, 2524607999}, {"000229120000Z", kCertOk, 951825600},
      {"700101010000+0100", kCertOk, 0},      {"7001010000-0100", kCertOk, 3600},
      {"691231230000Z", kCertOk, 3155756400}, {"701301000000Z", kCertMalformed, 0},
      {"700100000000Z", kCertMalformed, 0},   {"700132000000Z", kCertMalformed, 0},
      {"700101240000Z", kCertMalformed, 0},   {"700101006000Z", kCertMalformed, 0},
      {"700101000060Z", kCertMalformed, 0},   {"7001010000", kCertMalformed, 0},
      {"700101000000", kCertMalformed, 0},    {"700101000000Zx", kCertMalformed, 0},
      {"7001010000+01", kCertMalformed, 0},   {"7001010000+2400", kCertMalformed, 0},
      {"7001010000+0060", kCertMalformed, 0}, {"70010100001Z", kCertMalformed, 0},
      {"7A0101000000Z", kCertMalformed, 0},   {"7001010000X", kCertMalformed, 0},
      {"20700101000000Z", kCertMalformed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t time = 0;
    EXPECT_EQ(ParseUtcTime(Bytes(c.text), time), c.result);
    if (c.result == kCertOk) {
      EXPECT_EQ(time, c.time);
    }
  }
}

// --- Certificates built here, for the cases no tool makes ---

std::vector<uint8_t> Oid(const char* hex) { return Der(0x06, Hex(hex)); }
// Builds one single-valued RDN: a SET holding a SEQUENCE of the type OID and a string value. The
// default tag 0x0C is UTF8String, and 0x13 (PrintableString) is passed for a country.
std::vector<uint8_t> Attribute(const char* oid_hex, std::string_view value,
                               uint8_t string_tag = 0x0C) {
  return Der(0x31, {Der(0x30, {Oid(oid_hex), Der(string_tag, Bytes(value))})});
}
// Attribute type encodings in hex, used with Attribute. The same octets appear in LookupOidTest.
const char* const kC = "55 04 06";
const char* const kO = "55 04 0A";
const char* const kOU = "55 04 0B";
const char* const kCN = "55 04 03";
const char* const kL = "55 04 07";
const char* const kST = "55 04 08";
const char* const kEmail = "2A 86 48 86 F7 0D 01 09 01";
const char* const kRsa = "2A 86 48 86 F7 0D 01 01 01";

// A Name is a SEQUENCE of the given RDN sets, laid end to end in the order passed.
std::vector<uint8_t> Name(std::initializer_list<std::vector<uint8_t>> rdns) {
  return Der(0x30, Cat(rdns));
}

// Builds SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID, NULL }, BIT STRING }. The BIT STRING
// holds the unused-bits octet followed by SEQUENCE { modulus INTEGER, exponent INTEGER }. Callers
// pass a nonzero unused_bits to build a damaged key.
std::vector<uint8_t> RsaKeyInfo(std::vector<uint8_t> modulus, std::vector<uint8_t> exponent,
                                const char* algorithm = kRsa, uint8_t unused_bits = 0) {
  std::vector<uint8_t> key = Der(0x30, {Der(0x02, modulus), Der(0x02, exponent)});
  key.insert(key.begin(), unused_bits);
  return Der(0x30, {Der(0x30, {Oid(algorithm), Hex("05 00")}), Der(0x03, key)});
}

// Fills the modulus with 0x5A, sets the chosen top octet and makes the last octet odd, so both
// ends are nonzero. The default top 0xC5 has its high bit set, so callers put a 00 in front to
// keep the INTEGER positive. A top of 0x7F needs no 00 and gives one bit less.
std::vector<uint8_t> Modulus(size_t octets, uint8_t top = 0xC5) {
  std::vector<uint8_t> m(octets, 0x5A);
  m[0] = top;
  m.back() |= 1;
  return m;
}

// The defaults build a version 1 certificate with no [0] element. Its issuer and subject each hold
// one CN, it is valid from 2020-01-01 to 2030-01-01, and it carries a 1024-bit RSA key with
// exponent 01 00 01.
struct CertParts {
  std::vector<uint8_t> version = {};  // the whole [0] element, or empty
  std::vector<uint8_t> issuer = Name({Attribute(kCN, "Issuer")});
  std::vector<uint8_t> validity =
      Der(0x30, {Der(0x17, Bytes("200101000000Z")), Der(0x17, Bytes("300101000000Z"))});
  std::vector<uint8_t> subject = Name({Attribute(kCN, "Subject")});
  std::vector<uint8_t> key_info = RsaKeyInfo(Cat({Hex("00"), Modulus(128)}), Hex("01 00 01"));
  // Appended after the key info, so tests can add unique ids, extensions or stray elements.
  std::vector<uint8_t> extras = {};
};

// TBS = SEQUENCE { version, serial 10 01, algorithm, issuer, validity, subject, key info, extras
// }, where an empty part adds no element. The same algorithm element is used inside the TBS and
// outside it, and the signature BIT STRING starts with a 00 unused-bits octet.
std::vector<uint8_t> BuildCert(const CertParts& p) {
  std::vector<uint8_t> algorithm = Der(0x30, {Oid("2A 86 48 86 F7 0D 01 01 05"), Hex("05 00")});
  std::vector<uint8_t> tbs = Der(0x30, {p.version, Der(0x02, Hex("10 01")), algorithm, p.issuer,
                                        p.validity, p.subject, p.key_info, p.extras});
  return Der(0x30, {tbs, algorithm, Der(0x03, Hex("00 01 02 03"))});
}

// An explicit [0] wrapping an INTEGER with the given content octets. 00 means version 1 and 02
// means version 3.
std::vector<uint8_t> Version(const char* integer_hex) {
  return Der(0xA0, {Der(0x02, Hex(integer_hex))});
}

// An [3] element with two extensions. The first, 55 1D 13, is marked critical by BOOLEAN TRUE (01
// 01 FF) and holds 30 00. The second, 55 1D 0E, has no critical flag and holds 04 01 AA. Later
// checks expect them as kOidBasicConstraints and kOidSubjectKeyId.
std::vector<uint8_t> Extensions() {
  return Der(0xA3,
             {Der(0x30, {Der(0x30, {Oid("55 1D 13"), Hex("01 01 FF"), Der(0x04, Hex("30 00"))}),
                         Der(0x30, {Oid("55 1D 0E"), Der(0x04, Hex("04 01 AA"))})})});
}

TEST(ParseCertificateTest, BuiltCertificates) {
  struct Case {
    const char* name;
    CertParts parts;
    int32_t result;
    int32_t version;
  };
  std::vector<Case> cases;
  // Version 1 is reported as 0 and version 3 as 2, and version 2 is refused as unsupported. In the
  // TBS, eight elements parse but nine are already too many, so a version 3 certificate fits only
  // one trailing element after its key.
  cases.push_back({"version 1 without [0]", {}, kCertOk, 0});
  {
    CertParts p;
    p.version = Version("00");
    cases.push_back({"version 1 with an explicit [0] holding 0", p, kCertOk, 0});
    p.extras = Der(0xA1, Hex("00 AA"));
    cases.push_back({"explicit version 1 with a unique id", p, kCertMalformed, 0});
  }
  {
    CertParts p;
    p.version = Version("01");
    cases.push_back({"version 2 is refused", p, kCertUnsupported, 0});
    p.version = Version("01 00 00 00 02");
    cases.push_back({"a version of five octets is refused", p, kCertUnsupported, 0});
    p.version = Version("00 02");
    cases.push_back({"a version with a leading zero is malformed", p, kCertMalformed, 0});
    p.version = Der(0xA0, {Der(0x04, Hex("02"))});
    cases.push_back({"a version that is not an INTEGER", p, kCertMalformed, 0});
  }
  {
    CertParts p;
    p.version = Version("02");
    cases.push_back({"version 3 without extensions", p, kCertOk, 2});
    p.extras = Extensions();
    cases.push_back({"version 3 with extensions", p, kCertOk, 2});
    p.extras = Cat({Der(0xA1, Hex("00 AA")), Der(0xA2, Hex("00 BB")), Extensions()});
    cases.push_back({"version 3 with both unique ids and extensions has ten elements", p,
                     kCertTooManyElements, 0});
    p.extras = Cat({Der(0xA1, Hex("00 AA")), Der(0xA2, Hex("00 BB"))});
    cases.push_back(
        {"version 3 with both unique ids has nine elements", p, kCertTooManyElements, 0});
    p.extras = Der(0xA1, Hex("00 AA"));
    cases.push_back({"version 3 with an issuer unique id", p, kCertOk, 2});
    p.extras = Der(0xA4, Hex("00"));
    cases.push_back({"an unknown trailing element", p, kCertMalformed, 0});
    p.extras = Der(0xA3, {Der(0x30, {Der(0x30, {Oid("55 1D 13"), Der(0x01, Hex("FF"))})})});
    cases.push_back({"an extension without its OCTET STRING", p, kCertMalformed, 0});
  }
  {
    CertParts p;
    p.version = Version("02");
    // With the key removed, a version 3 TBS has six elements. Removing the subject as well leaves
    // five. Both are malformed, not too few to count.
    p.key_info = {};
    cases.push_back({"version 3 of six elements lacks its key", p, kCertMalformed, 0});
    p.subject = {};
    cases.push_back({"five elements", p, kCertMalformed, 0});
  }
  {
    CertParts p;
    // Only UTCTime is read, and the validity must hold exactly two times.
    p.validity =
        Der(0x30, {Der(0x17, Bytes("200101000000Z")), Der(0x18, Bytes("20500101000000Z"))});
    cases.push_back({"GeneralizedTime is refused", p, kCertMalformed, 0});
    p.validity = Der(0x30, {Der(0x17, Bytes("200101000000Z")), Der(0x17, Bytes("201301000000Z"))});
    cases.push_back({"a bad UTCTime", p, kCertMalformed, 0});
    p.validity = Der(0x30, {Der(0x17, Bytes("200101000000Z"))});
    cases.push_back({"one time only", p, kCertMalformed, 0});
  }
  {
    CertParts p;
    // An attribute must be an OID and a value. A third element is too many, so the attribute split
    // has two slots.
    p.subject = Name({Der(0x31, {Der(0x30, {Der(0x04, Bytes("x")), Der(0x0C, Bytes("y"))})})});
    cases.push_back({"an attribute type that is not an OID", p, kCertMalformed, 0});
    p.subject =
        Name({Der(0x31, {Der(0x30, {Oid(kCN), Der(0x0C, Bytes("y")), Der(0x0C, Bytes("z"))})})});
    cases.push_back({"an attribute of three elements", p, kCertTooManyElements, 0});
    p.subject = Der(0x31, {Attribute(kCN, "set instead of sequence")});
    cases.push_back({"a subject that is not a SEQUENCE", p, kCertMalformed, 0});
  }
  {
    CertParts p;
    // Only the algorithm SEQUENCE is present, so the key info has no BIT STRING for the key.
    p.key_info = Der(0x30, {Der(0x30, {Oid(kRsa)})});
    cases.push_back({"a key info without a BIT STRING", p, kCertMalformed, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> der = BuildCert(c.parts);
    ParsedCertificate cert;
    cert.version = -5;
    EXPECT_EQ(ParseCertificate(der, cert), c.result);
    EXPECT_EQ(cert.version, c.result == kCertOk ? c.version : -5)
        << "a failed parse must not write";
  }
}

TEST(ParseCertificateTest, ExtensionsAndUniqueIds) {
  // [2] is the subject unique id, and its content 00 BB is kept as it stands. [1] would be the
  // issuer id, which stays empty.
  CertParts p;
  p.version = Version("02");
  p.extras = Der(0xA2, Hex("00 BB"));
  std::vector<uint8_t> with_id = BuildCert(p);
  ParsedCertificate cert;
  ASSERT_EQ(ParseCertificate(with_id, cert), kCertOk);
  EXPECT_EQ(ToHex(cert.subject_unique_id), "00bb");
  EXPECT_TRUE(cert.issuer_unique_id.empty());
  EXPECT_TRUE(cert.extensions.empty());

  // The same cert object is parsed again. The checks that follow show that the earlier subject id
  // is cleared, not carried over.
  p.extras = Extensions();
  std::vector<uint8_t> der = BuildCert(p);
  ASSERT_EQ(ParseCertificate(der, cert), kCertOk);
  EXPECT_TRUE(cert.subject_unique_id.empty());
  ASSERT_EQ(cert.extensions.size(), 2u);
  EXPECT_EQ(cert.extensions[0].id.id, kOidBasicConstraints);
  EXPECT_EQ(cert.extensions[0].critical, 1);
  EXPECT_EQ(ToHex(cert.extensions[0].value), "3000");
  EXPECT_EQ(cert.extensions[1].id.id, kOidSubjectKeyId);
  EXPECT_EQ(cert.extensions[1].critical, 0);
  // 1577836800 and 1893456000 are 2020-01-01 and 2030-01-01 at midnight UTC, from the default
  // validity.
  EXPECT_EQ(cert.not_before, 1577836800);
  EXPECT_EQ(cert.not_after, 1893456000);
}

// --- Certificates made by openssl, checked against openssl's own reading ---

std::string OpensslDnText(X509_NAME* name) {
  // Builds from OpenSSL's reading the DN text that ReadCertList is expected to produce. It keeps
  // only the six labelled types, in encoded order, drops empty values and joins the rest with
  // commas.
  std::string out;
  for (int k = 0; k < X509_NAME_entry_count(name); ++k) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, k);
    const char* label = nullptr;
    switch (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))) {
      case NID_pkcs9_emailAddress: label = "E="; break;
      case NID_commonName: label = "CN="; break;
      case NID_countryName: label = "C="; break;
      case NID_stateOrProvinceName: label = "S="; break;
      case NID_organizationName: label = "O="; break;
      case NID_organizationalUnitName: label = "OU="; break;
      default: continue;
    }
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (ASN1_STRING_length(value) == 0) continue;
    if (!out.empty()) out += ',';
    out += label;
    out.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
               static_cast<size_t>(ASN1_STRING_length(value)));
  }
  return out;
}

// ASN1_TIME_to_tm gives a broken-down UTC time, and timegm turns it into seconds since 1970
// without a local zone.
int64_t OpensslTime(const ASN1_TIME* t) {
  struct tm tm {};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
  return static_cast<int64_t>(timegm(&tm));
}

TEST(ParseCertificateTest, OpensslCertificates) {
  struct {
    const char* file;
    int32_t version;
    const char* dn;
    const char* issuer_tagged;  // with {id} for the id octets
    int32_t key_result;
    uint32_t bits;
  } cases[] = {
      {"signer.der", 2, "C=CN,S=Beijing,O=Org,OU=Unit,CN=Signer", "CN{24}Test Org{28}Test CA{21}",
       kCertOk, 1024},
      {"signer_v1.der", 0, "C=CN,O=Printable Org,OU=Unit One,OU=Unit Two,CN=Printable Signer",
       "CN{24}Org Two{28}\xE6\xB5\x8B\xE8\xAF\x95 CA Two{21}", kCertOk, 1024},
      {"signer2048.der", 2, "C=CN,O=Org,CN=Big Signer", "CN{24}Test Org{28}Test CA{21}", kCertOk,
       2048},
      {"ca.der", 2, "C=CN,O=Test Org,CN=Test CA", "CN{24}Test Org{28}Test CA{21}", kCertOk, 1024},
      {"ca_utf8.der", 2, "C=CN,O=Org Two,CN=\xE6\xB5\x8B\xE8\xAF\x95 CA Two",
       "CN{24}Org Two{28}\xE6\xB5\x8B\xE8\xAF\x95 CA Two{21}", kCertOk, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> der = Fixture(c.file);
    X509Ptr x509 = OpensslParse(der);
    ASSERT_TRUE(x509);

    ParsedCertificate cert;
    ASSERT_EQ(ParseCertificate(der, cert), kCertOk);
    EXPECT_EQ(cert.version, c.version);
    // X509_get_version returns the zero-based value, so 2 is version 3. Everything else is
    // compared as 0.
    EXPECT_EQ(cert.version, X509_get_version(x509.get()) == 2 ? 2 : 0);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509.get());
    EXPECT_EQ(ToHex(cert.serial), ToHex({ASN1_STRING_get0_data(serial),
                                         static_cast<size_t>(ASN1_STRING_length(serial))}));
    EXPECT_EQ(cert.not_before, OpensslTime(X509_get0_notBefore(x509.get())));
    EXPECT_EQ(cert.not_after, OpensslTime(X509_get0_notAfter(x509.get())));
    int signature_nid = X509_get_signature_nid(x509.get());
    // Signatures other than SHA-1 and SHA-256 with RSA map to -1.
    int32_t signature_id = signature_nid == NID_sha1WithRSAEncryption     ? kOidSha1WithRsa
                           : signature_nid == NID_sha256WithRSAEncryption ? kOidSha256WithRsa
                                                                          : -1;
    EXPECT_EQ(cert.signature_algorithm.id, signature_id);
    EXPECT_EQ(cert.outer_signature_algorithm.id, signature_id);
    EXPECT_EQ(cert.public_key_algorithm.id, kOidRsaEncryption);
    EXPECT_EQ(static_cast<int>(cert.extensions.size()), X509_get_ext_count(x509.get()));
    EXPECT_EQ(cert.issuer.rdns.size(),
              static_cast<size_t>(X509_NAME_entry_count(X509_get_issuer_name(x509.get()))));
    EXPECT_EQ(cert.subject.rdns.size(),
              static_cast<size_t>(X509_NAME_entry_count(X509_get_subject_name(x509.get()))));

    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, x509.get());
    ASSERT_FALSE(cert.signature.empty());
    // Our signature span keeps the BIT STRING's unused-bits octet, which must be 0. OpenSSL's data
    // starts after that octet, hence the subspan from 1.
    EXPECT_EQ(cert.signature[0], 0);
    EXPECT_EQ(ToHex(cert.signature.subspan(1)),
              ToHex({ASN1_STRING_get0_data(signature),
                     static_cast<size_t>(ASN1_STRING_length(signature))}));
    // The to-be-signed part is what openssl re-encodes as the TBS.
    unsigned char* tbs = nullptr;
    // Passing a null tbs makes OpenSSL allocate the buffer, which OPENSSL_free then releases.
    int tbs_length = i2d_re_X509_tbs(x509.get(), &tbs);
    ASSERT_GT(tbs_length, 0);
    EXPECT_EQ(ToHex(cert.to_be_signed), ToHex({tbs, static_cast<size_t>(tbs_length)}));
    OPENSSL_free(tbs);

    RsaPublicKey key;
    EXPECT_EQ(ExtractRsaPublicKey(cert.public_key_algorithm, cert.public_key, key), c.key_result);
    if (c.key_result == kCertOk) {
      EXPECT_EQ(key.bits, c.bits);
      EXPECT_EQ(static_cast<int>(key.bits), EVP_PKEY_get_bits(X509_get0_pubkey(x509.get())));
      // The last three octets of the exponent field hold 01 00 01 (65537).
      EXPECT_EQ(ToHex(std::span<const uint8_t>(key.exponent).last(3)), "010001");
    }

    std::vector<uint8_t> list = MakeCertList(der);
    CertSummary summary;
    std::array<char, kDnTextOctets> dn;
    // Filling with '#' makes EXPECT_STREQ fail unless a terminating NUL was written.
    dn.fill('#');
    ASSERT_EQ(ReadCertList(list, summary, dn), 1);
    EXPECT_STREQ(dn.data(), c.dn);
    EXPECT_EQ(std::string(dn.data()), OpensslDnText(X509_get_subject_name(x509.get())));
    EXPECT_FALSE(summary.dn_truncated);
    std::string tagged = c.issuer_tagged;
    // Each placeholder is replaced with its one id octet: {24} with 0x18, {28} with 0x1C and {21}
    // with 0x15. In the tagged text these octets follow the value of C, O and CN.
    for (auto [text, id] : {std::pair{"{24}", '\x18'}, {"{28}", '\x1C'}, {"{21}", '\x15'}}) {
      for (size_t at; (at = tagged.find(text)) != std::string::npos;) tagged.replace(at, 4, 1, id);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(summary.issuer_tagged.data())), tagged);
    EXPECT_EQ(summary.public_key.bits, c.bits) << "a key that cannot be extracted stays all zero";
  }
}

// --- DN texts, tagged texts and certificate lists ---

std::vector<uint8_t> ListOf(const CertParts& parts) { return MakeCertList(BuildCert(parts)); }

// Attributes appear in certificate order and repeated types are all kept. Locality is dropped as
// unknown, empty values are dropped, and commas or equals signs inside values are copied
// unescaped. A subject with no known type gives an empty string.
TEST(ReadCertListTest, DnTexts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> subject;
    const char* dn;
  } cases[] = {
      {"in certificate order",
       Name({Attribute(kC, "CN", 0x13), Attribute(kO, "Org"), Attribute(kOU, "Unit"),
             Attribute(kCN, "Alice")}),
       "C=CN,O=Org,OU=Unit,CN=Alice"},
      {"two units", Name({Attribute(kOU, "first"), Attribute(kOU, "second")}),
       "OU=first,OU=second"},
      {"two countries first",
       Name({Attribute(kC, "first"), Attribute(kC, "second"), Attribute(kCN, "x")}),
       "C=first,C=second,CN=x"},
      {"locality left out",
       Name({Attribute(kL, "Town"), Attribute(kST, "State"), Attribute(kEmail, "a@b")}),
       "S=State,E=a@b"},
      {"empty values left out", Name({Attribute(kCN, ""), Attribute(kO, "Org")}), "O=Org"},
      {"values copied as they are", Name({Attribute(kCN, "a,b=c")}), "CN=a,b=c"},
      {"multi-valued RDN in order",
       Name({Der(0x31, {Der(0x30, {Oid(kO), Der(0x0C, Bytes("O1"))}),
                        Der(0x30, {Oid(kCN), Der(0x0C, Bytes("N1"))})})}),
       "O=O1,CN=N1"},
      {"nothing known", Name({Attribute(kL, "Town")}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertParts parts;
    parts.subject = c.subject;
    CertSummary summary;
    std::array<char, kDnTextOctets> dn;
    dn.fill('#');
    ASSERT_EQ(ReadCertList(ListOf(parts), summary, dn), 1);
    EXPECT_STREQ(dn.data(), c.dn);
  }
}

TEST(ReadCertListTest, IssuerTaggedText) {
  CertParts parts;
  parts.issuer = Name({Attribute(kC, "X1"), Attribute(kO, "X2"), Attribute(kCN, "X3")});
  CertSummary summary;
  // An empty dn span asks for the summary only, so no DN text is written.
  ASSERT_EQ(ReadCertList(ListOf(parts), summary, {}), 1);
  // Reads as 'X1' 18, 'X2' 1C, 'X3' 15, then a 00 terminator. Each value is followed by its type's
  // id.
  EXPECT_EQ(ToHex(std::span<const uint8_t>(summary.issuer_tagged).first(10)),
            "583118"
            "58321c"
            "583315"
            "00");
  EXPECT_FALSE(summary.issuer_truncated);

  // An attribute type outside the table ends the text with its id 0.
  parts.issuer = Name({Attribute("2B 06 01", "X1"), Attribute(kCN, "X3")});
  ASSERT_EQ(ReadCertList(ListOf(parts), summary, {}), 1);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(summary.issuer_tagged).first(3)), "583100");
}

// "CN=" plus 1020 copied octets fill 1023 characters, with the terminator at index 1023. The
// 300-octet O value is cut to 255 octets with a 0 at index 255, so the CN after it never appears.
TEST(ReadCertListTest, LongTextsAreCutAndReported) {
  CertParts parts;
  std::string long_value(1100, 'v');
  parts.subject = Name({Attribute(kCN, long_value)});
  parts.issuer = Name({Attribute(kO, std::string(300, 'w')), Attribute(kCN, "after")});
  CertSummary summary;
  std::array<char, kDnTextOctets> dn;
  dn.fill('#');
  ASSERT_EQ(ReadCertList(ListOf(parts), summary, dn), 1);
  EXPECT_TRUE(summary.dn_truncated);
  EXPECT_EQ(dn[1023], '\0');
  EXPECT_EQ(std::string(dn.data()), "CN=" + long_value.substr(0, 1020));
  EXPECT_TRUE(summary.issuer_truncated);
  EXPECT_EQ(summary.issuer_tagged[255], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(summary.issuer_tagged.data())),
            std::string(255, 'w'));

  // A small caller buffer is honoured too.
  std::array<char, 6> small;
  // A six-octet buffer holds "CN=vv" and its terminator, and the flags above still come from the
  // first call.
  ASSERT_EQ(ReadCertList(ListOf(parts), summary, small), 1);
  EXPECT_STREQ(small.data(), "CN=vv");
}

TEST(ReadCertListTest, BadLists) {
  std::vector<uint8_t> good = ListOf(CertParts{});
  std::vector<uint8_t> short_entry = good;
  // Raising the octet at offset 2 makes the entry's declared length run past the end of the list.
  short_entry[2] = static_cast<uint8_t>(short_entry[2] + 1);
  std::vector<uint8_t> second_bad = Cat({good, Hex("00 00 02 05 00")});
  std::vector<uint8_t> trailing = Cat({good, Hex("00")});
  CertParts unparsable;
  unparsable.validity =
      Der(0x30, {Der(0x18, Bytes("20500101000000Z")), Der(0x18, Bytes("20500101000000Z"))});
  struct {
    const char* name;
    std::vector<uint8_t> list;
    int result;
  } cases[] = {
      {"one good entry", good, 1},
      {"two good entries", Cat({good, good}), 1},
      {"empty", {}, 0},
      {"entry length past the end", short_entry, 0},
      {"second entry unparsable", second_bad, 0},
      {"stray octet after the entries", trailing, 0},
      {"certificate unparsable", ListOf(unparsable), 0},
  };
  // A list reads as 1 only when every entry parses and nothing trails. Two good entries still give
  // 1. The bits sentinel 77 shows the summary key is left alone on failure, while success writes
  // the default 1024-bit key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertSummary summary;
    summary.public_key.bits = 77;
    EXPECT_EQ(ReadCertList(c.list, summary, {}), c.result);
    EXPECT_EQ(summary.public_key.bits, c.result == 1 ? 1024u : 77u);
  }
}

// Bits are counted from the modulus with leading zeros removed. 00 plus 128 octets topped by C5
// gives 1024. 128 octets topped by 7F gives 127 × 8 + 7 = 1023. 00 00 plus 127 octets gives 1016.
// Up to 512 modulus or exponent octets are accepted, and 513 are refused. A non-RSA OID is
// unsupported, while nonzero unused bits or an empty key are malformed.
TEST(ExtractRsaPublicKeyTest, Keys) {
  struct Case {
    const char* name;
    std::vector<uint8_t> key_info;
    int32_t result;
    uint32_t bits;
  } cases[] = {
      {"1024 bits with one leading zero",
       RsaKeyInfo(Cat({Hex("00"), Modulus(128)}), Hex("01 00 01")), kCertOk, 1024},
      {"1024 bits without a leading zero", RsaKeyInfo(Modulus(128, 0x7F), Hex("03")), kCertOk,
       1023},
      {"two leading zeros count 8 bits less",
       RsaKeyInfo(Cat({Hex("00 00"), Modulus(127)}), Hex("03")), kCertOk, 1016},
      {"2048 bits", RsaKeyInfo(Cat({Hex("00"), Modulus(256)}), Hex("01 00 01")), kCertOk, 2048},
      {"3072 bits", RsaKeyInfo(Cat({Hex("00"), Modulus(384)}), Hex("01 00 01")), kCertOk, 3072},
      {"4096 bits", RsaKeyInfo(Cat({Hex("00"), Modulus(512)}), Hex("01 00 01")), kCertOk, 4096},
      {"4096 bits, exponent as long", RsaKeyInfo(Modulus(512), Modulus(512)), kCertOk, 4096},
      {"513 octets", RsaKeyInfo(Cat({Hex("00"), Modulus(513)}), Hex("03")), kCertMalformed, 0},
      {"8192 bits", RsaKeyInfo(Cat({Hex("00"), Modulus(1024)}), Hex("01 00 01")), kCertMalformed,
       0},
      {"exponent of 513 octets", RsaKeyInfo(Modulus(64), Modulus(513)), kCertMalformed, 0},
      {"not rsaEncryption", RsaKeyInfo(Modulus(64), Hex("03"), "2A 86 48 CE 3D 02 01"),
       kCertUnsupported, 0},
      {"unused bits", RsaKeyInfo(Modulus(64), Hex("03"), kRsa, 1), kCertMalformed, 0},
      {"empty key",
       Der(0x30, {Der(0x30, {Oid(kRsa), Hex("05 00")}), Der(0x03, std::vector<uint8_t>{})}),
       kCertMalformed, 0},
      {"three integers",
       Der(0x30, {Der(0x30, {Oid(kRsa)}),
                  Der(0x03, Cat({Hex("00"), Der(0x30, {Der(0x02, Hex("05")), Der(0x02, Hex("03")),
                                                       Der(0x02, Hex("01"))})}))}),
       kCertTooManyElements, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertParts parts;
    parts.key_info = c.key_info;
    std::vector<uint8_t> der = BuildCert(parts);
    ParsedCertificate cert;
    ASSERT_EQ(ParseCertificate(der, cert), kCertOk);
    RsaPublicKey key;
    EXPECT_EQ(ExtractRsaPublicKey(cert.public_key_algorithm, cert.public_key, key), c.result);
    if (c.result == kCertOk) {
      EXPECT_EQ(key.bits, c.bits);
      // The modulus is right-aligned in a field of kRsaKeyFieldOctets, and its last octet is
      // nonzero because Modulus makes it odd.
      EXPECT_NE(key.modulus[kRsaKeyFieldOctets - 1], 0) << "right-aligned";
      // For 1023 bits, octets is (1023 + 7) / 8 = 128, so the 7F top octet sits 128 places from
      // the end of the field.
      const size_t octets = (c.bits + 7) / 8;
      EXPECT_NE(key.modulus[kRsaKeyFieldOctets - octets], 0) << "the top octet where it belongs";
      // A shorter modulus leaves zeros in front of its top octet. A modulus that fills the field
      // has no octet in front to check.
      if (octets < kRsaKeyFieldOctets) {
        EXPECT_EQ(key.modulus[kRsaKeyFieldOctets - octets - 1], 0) << "zeros in front";
      }
    }
  }
}

}  // namespace
}  // namespace tallowmark::asn1
