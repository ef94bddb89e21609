/*
 * Checks IsDigestInfo and ReadDigestInfo against DER DigestInfo encodings built by small helpers.
 * Each encoding is a SEQUENCE holding an algorithm SEQUENCE (OID plus optional NULL) and an OCTET
 * STRING digest. Only exact encodings pass: SHA-1, SHA-256, SHA-384 or SHA-512 with the matching
 * digest length, parameters absent or an empty NULL, shortest-form lengths, and no octets before
 * or after. The second test reads valid encodings back and checks the algorithm, the digest
 * octets, DigestOctets and the exact name round trip.
 */
#include "asn1/digest_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tallowmark::asn1 {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSha1Oid = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Bytes kSha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha384Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const Bytes kSha512Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
const Bytes kSha224Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};
const Bytes kMd5Oid = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const Bytes kNull = {0x05, 0x00};

// Short form below 0x80, otherwise 0x81 and one length octet, so the length is right only for
// content under 256 octets; every element built here stays below that.
Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out = {tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Concatenates the parts in order.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Outer SEQUENCE of an algorithm SEQUENCE around the given fields and an OCTET STRING of
// digest_length 0xAB octets.
Bytes Info(const Bytes& algorithm_fields, size_t digest_length) {
  return Tlv(0x30, Cat({Tlv(0x30, algorithm_fields), Tlv(0x04, Bytes(digest_length, 0xAB))}));
}

TEST(DigestInfoTest, OnlyExactlyOneWellFormedDigestInfoPasses) {
  const Bytes sha1 = Info(Cat({kSha1Oid, kNull}), 20);
  Bytes long_form_length = sha1;
  long_form_length.insert(long_form_length.begin() + 1, 0x81);  // 0x81 0x23: not the shortest form
  Bytes indefinite = sha1;
  // Replaces the outer length octet with 0x80, the indefinite-length marker.
  indefinite[1] = 0x80;
  const struct {
    const char* label;
    Bytes data;
    bool ok;
  } cases[] = {
      {"SHA-1, NULL parameters", sha1, true},
      {"SHA-1, no parameters", Info(kSha1Oid, 20), true},
      {"SHA-256", Info(Cat({kSha256Oid, kNull}), 32), true},
      {"SHA-384", Info(Cat({kSha384Oid, kNull}), 48), true},
      {"SHA-512, no parameters", Info(kSha512Oid, 64), true},
      {"MD5 is not accepted", Info(Cat({kMd5Oid, kNull}), 16), false},
      {"SHA-224 is not accepted", Info(Cat({kSha224Oid, kNull}), 28), false},
      {"SHA-512 with a 48-octet digest", Info(Cat({kSha512Oid, kNull}), 48), false},
      {"empty", {}, false},
      {"a bare digest", Bytes(20, 0xAB), false},
      {"octet after it", Cat({sha1, {0x00}}), false},
      {"octets before it", Cat({{0xFF, 0xFF}, sha1}), false},
      {"SHA-1 with a 32-octet digest", Info(Cat({kSha1Oid, kNull}), 32), false},
      {"SHA-256 with a 20-octet digest", Info(Cat({kSha256Oid, kNull}), 20), false},
      {"unknown algorithm", Info(Cat({{0x06, 0x03, 0x2A, 0x03, 0x04}, kNull}), 20), false},
      {"parameters not NULL", Info(Cat({kSha1Oid, {0x04, 0x00}}), 20), false},
      {"NULL with content", Info(Cat({kSha1Oid, {0x05, 0x01, 0x00}}), 20), false},
      {"two parameters", Info(Cat({kSha1Oid, kNull, kNull}), 20), false},
      {"a third element",
       Tlv(0x30, Cat({Tlv(0x30, Cat({kSha1Oid, kNull})), Tlv(0x04, Bytes(20, 1)), kNull})), false},
      {"length in long form", long_form_length, false},
      {"indefinite length", indefinite, false},
      {"cut short", Bytes(sha1.begin(), sha1.end() - 1), false},
      {"digest as BIT STRING",
       Tlv(0x30, Cat({Tlv(0x30, Cat({kSha1Oid, kNull})), Tlv(0x03, Bytes(20, 1))})), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case passes the whole buffer, so any leading or trailing octet must make it fail.
    EXPECT_EQ(IsDigestInfo(c.data), c.ok);
  }
}

TEST(DigestInfoTest, ReadGivesTheNamedAlgorithmAndItsDigest) {
  const struct {
    Bytes oid;
    DigestAlgorithm algorithm;
    size_t length;
  } cases[] = {
      {kSha1Oid, DigestAlgorithm::kSha1, 20},
      {kSha256Oid, DigestAlgorithm::kSha256, 32},
      {kSha384Oid, DigestAlgorithm::kSha384, 48},
      {kSha512Oid, DigestAlgorithm::kSha512, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(DigestAlgorithmName(c.algorithm));
    Bytes digest(c.length);
    // Digest octets 1, 2, 3, ... so a shifted or truncated copy would not compare equal.
    for (size_t i = 0; i < c.length; ++i) digest[i] = static_cast<uint8_t>(i + 1);
    const Bytes data = Tlv(0x30, Cat({Tlv(0x30, Cat({c.oid, kNull})), Tlv(0x04, digest)}));
    auto info = ReadDigestInfo(data);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->algorithm, c.algorithm);
    EXPECT_EQ(Bytes(info->digest.begin(), info->digest.end()), digest);
    EXPECT_EQ(DigestOctets(c.algorithm), c.length);
    // Name and algorithm must round-trip; the lookup is exact, so other spellings or cases give
    // nothing.
    EXPECT_EQ(DigestAlgorithmFromName(DigestAlgorithmName(c.algorithm)), c.algorithm);
  }
  EXPECT_FALSE(DigestAlgorithmFromName("SHA256").has_value()) << "names are exact";
  EXPECT_FALSE(DigestAlgorithmFromName("md5").has_value());
}

}  // namespace
}  // namespace tallowmark::asn1
