/*
 * Tests the SignedData checks: CheckSignedData, ReadBlobSigner, CheckPlainSignature and
 * IssuerNameFromTaggedText. On success, CheckSignedData fills a certificate list and the content
 * digest and can report the digest algorithm; ReadBlobSigner writes the signer's DN text and the
 * issuer name. Inputs come from fixture files, from blobs OpenSSL builds on the spot with keys
 * from the test PKI, and from DER assembled by hand. OpenSSL's own parse and verify cross-check
 * the fixtures and also locate the signature octets to tamper with. Each kind of failure is tied
 * to its own result code: unreadable, plain signature bad, or attributes bad.
 */
#include "asn1/signed_data.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asn1/asn1_test_util.h"
#include "testing/test_pki.h"

namespace tallowmark::asn1 {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Der;
using testing::Fixture;
using testing::Hex;
using testing::ToHex;

// These deleters release OpenSSL objects with OpenSSL's own free functions when the smart pointers
// go out of scope, including when an ASSERT returns early.
struct Pkcs7Deleter {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Deleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// d2i_PKCS7 advances p past what it read. A null result means OpenSSL could not parse the DER.
Pkcs7Ptr OpensslParse(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

// What openssl says of every signer's signature (the content is "abc").
bool OpensslVerifies(const std::vector<uint8_t>& der) {
  Pkcs7Ptr p7 = OpensslParse(der);
  if (!p7) return false;
  BioPtr content;
  // A detached blob carries no content, so "abc" is supplied from memory; for attached blobs the
  // content pointer stays null and OpenSSL uses the embedded copy. PKCS7_NOVERIFY skips the
  // signer's certificate chain check, so only the signatures and digests are tested.
  if (PKCS7_get_detached(p7.get())) content.reset(BIO_new_mem_buf("abc", 3));
  return PKCS7_verify(p7.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY) == 1;
}

// Returns the raw signature octets of the chosen signer; Flip then searches for these in the DER.
// It needs a blob that parses and has that signer.
std::vector<uint8_t> FirstSignature(const std::vector<uint8_t>& der, int signer = 0) {
  Pkcs7Ptr p7 = OpensslParse(der);
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), signer);
  const ASN1_OCTET_STRING* sig = info->enc_digest;
  return {ASN1_STRING_get0_data(sig), ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig)};
}

// Flips the last octet of needle where it occurs (first or last occurrence).
std::vector<uint8_t> Flip(std::vector<uint8_t> blob, const std::vector<uint8_t>& needle,
                          bool last = false) {
  auto at = last ? std::find_end(blob.begin(), blob.end(), needle.begin(), needle.end())
                 : std::search(blob.begin(), blob.end(), needle.begin(), needle.end());
  EXPECT_NE(at, blob.end());
  // Only the low bit of the last matched octet changes. On a miss, the EXPECT_NE records the
  // failure and the blob comes back unchanged.
  if (at != blob.end()) at[static_cast<ptrdiff_t>(needle.size()) - 1] ^= 0x01;
  return blob;
}

constexpr const char* kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kSignerDn = "C=CN,S=Beijing,O=Org,OU=Unit,CN=Signer";

// result is the expected CheckSignedData code. The dn and issuer texts are checked only for cases
// that pass.
struct BlobCase {
  const char* file;
  int32_t result;
  const char* dn;      // when the check passes
  const char* issuer;  // null: no issuer name found
};

const BlobCase kBlobCases[] = {
    {"smime_attr_detached.der", kSignedDataOk, kSignerDn, "Test CA"},
    {"smime_noattr_attached.der", kSignedDataOk, kSignerDn, "Test CA"},
    {"cms_attr_attached.der", kSignedDataOk, kSignerDn, "Test CA"},
    {"cms_noattr_detached.der", kSignedDataOk, kSignerDn, "Test CA"},
    {"cms_two_signers_attached.der", kSignedDataOk, kSignerDn, "Test CA"},
    // Printable names under an issuer whose common name starts with Chinese
    // characters: only its trailing ASCII part is taken.
    {"smime_v1_noattr_detached.der", kSignedDataOk,
     "C=CN,O=Printable Org,OU=Unit One,OU=Unit Two,CN=Printable Signer", " CA Two"},
    {"smime_2048_attr_attached.der", kSignedDataOk, "C=CN,O=Org,CN=Big Signer", "Test CA"},
    {"smime_2048_noattr_detached.der", kSignedDataOk, "C=CN,O=Org,CN=Big Signer", "Test CA"},
    // No certificates: the empty list cannot be read.
    {"cms_nocerts_noattr.der", kSignedDataPlainBad, nullptr, nullptr},
};

TEST(CheckSignedDataTest, OpensslBlobs) {
  for (const BlobCase& c : kBlobCases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> blob = Fixture(c.file);
    // The fixtures are sound by openssl's reading, except the one without
    // certificates, which openssl cannot check without being given one.
    EXPECT_EQ(OpensslVerifies(blob), std::string(c.file) != "cms_nocerts_noattr.der");

    // The outputs start non-empty so the test can see that a failed check clears them.
    std::vector<uint8_t> cert_list{1, 2, 3};
    std::vector<uint8_t> digest{4, 5};
    EXPECT_EQ(CheckSignedData(blob, cert_list, digest), c.result);
    if (c.result != kSignedDataOk) {
      EXPECT_TRUE(cert_list.empty());
      EXPECT_TRUE(digest.empty());
      // Filled with '#' so that a write shows up. When ReadBlobSigner fails, the first character
      // must stay untouched.
      std::array<char, kDnTextOctets> dn;
      dn.fill('#');
      std::array<char, kIssuerNameOctets> issuer;
      issuer.fill('#');
      EXPECT_EQ(ReadBlobSigner(blob, dn, issuer), kBlobSignerFailed);
      EXPECT_EQ(dn[0], '#');
      EXPECT_EQ(issuer[0], '#');
      continue;
    }
    // Both with and without attributes the digest is the SHA-1 of "abc":
    // the messageDigest value, or the tail of the signature block.
    EXPECT_EQ(ToHex(digest), kAbcSha1);
    Pkcs7Ptr p7 = OpensslParse(blob);
    // The expected list is OpenSSL's first embedded certificate, re-encoded by i2d_X509 and
    // wrapped by MakeCertList. The check must therefore hand on exactly that certificate's
    // encoding.
    X509* first = sk_X509_value(p7->d.sign->cert, 0);
    unsigned char* first_der = nullptr;
    int first_length = i2d_X509(first, &first_der);
    EXPECT_EQ(ToHex(cert_list),
              ToHex(MakeCertList({first_der, static_cast<size_t>(first_length)})));
    OPENSSL_free(first_der);

    std::array<char, kDnTextOctets> dn;
    dn.fill('#');
    std::array<char, kIssuerNameOctets> issuer;
    issuer.fill('#');
    // A return of 1 means success. dn and issuer are compared as NUL-terminated strings, so the
    // call must terminate them within their fixed sizes.
    ASSERT_EQ(ReadBlobSigner(blob, dn, issuer), 1);
    EXPECT_STREQ(dn.data(), c.dn);
    EXPECT_STREQ(issuer.data(), c.issuer);
  }
}

// Blobs made by OpenSSL for every key size and digest the check takes, with
// and without authenticated attributes: each checks, names its digest and
// hands on the digest of the content.
TEST(CheckSignedDataTest, KeySizesAndDigests) {
  namespace pki = tallowmark::testing;
  // Each DigestAlgorithm is paired with the OpenSSL digest used to sign, so the algorithm reported
  // by CheckSignedData can be matched against it.
  const struct {
    DigestAlgorithm algorithm;
    const EVP_MD* md;
  } digests[] = {{DigestAlgorithm::kSha1, EVP_sha1()},
                 {DigestAlgorithm::kSha256, EVP_sha256()},
                 {DigestAlgorithm::kSha384, EVP_sha384()},
                 {DigestAlgorithm::kSha512, EVP_sha512()}};
  const std::string content = "abc";
  for (int bits : {1024, 2048, 3072, 4096}) {
    pki::KeyPtr key = pki::CachedRsaKey(bits, 0);
    ASSERT_TRUE(key);
    pki::CertSpec spec;
    spec.subject = pki::ParseNameSpec("C=CN, O=Org, CN=Key " + std::to_string(bits));
    // One certificate per key size serves all eight combinations of digest and attributes.
    auto issued = pki::MakeCertificate(spec, key.get(), nullptr);
    ASSERT_TRUE(issued);
    for (const auto& d : digests) {
      for (bool attributes : {true, false}) {
        SCOPED_TRACE(std::to_string(bits) + " " + std::string(DigestAlgorithmName(d.algorithm)) +
                     (attributes ? " with attributes" : " without attributes"));
        // PKCS7_PARTIAL builds the structure without signing, so a signer with the chosen digest
        // can be added; PKCS7_final then reads the content and signs. PKCS7_NOATTR leaves out the
        // authenticated attributes, so the signature covers the content digest directly.
        const int flags = PKCS7_BINARY | PKCS7_PARTIAL | (attributes ? 0 : PKCS7_NOATTR);
        Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
        ASSERT_TRUE(p7);
        ASSERT_NE(PKCS7_sign_add_signer(p7.get(), issued->cert.get(), key.get(), d.md, flags),
                  nullptr);
        BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        ASSERT_EQ(PKCS7_final(p7.get(), in.get(), flags), 1);
        unsigned char* der = nullptr;
        int length = i2d_PKCS7(p7.get(), &der);
        ASSERT_GT(length, 0);
        std::vector<uint8_t> blob(der, der + length);
        OPENSSL_free(der);

        std::vector<uint8_t> cert_list;
        std::vector<uint8_t> digest;
        // Starts as SHA-1, so the check must overwrite it for the other three digests.
        DigestAlgorithm algorithm = DigestAlgorithm::kSha1;
        ASSERT_EQ(CheckSignedData(blob, cert_list, digest, algorithm), kSignedDataOk);
        EXPECT_EQ(algorithm, d.algorithm);
        std::array<uint8_t, kMaxDigestOctets> expected{};
        size_t expected_length = DigestOf(d.algorithm, Bytes(content), expected);
        EXPECT_EQ(ToHex(digest), ToHex(std::span(expected.data(), expected_length)));
        std::array<char, kDnTextOctets> dn{};
        std::array<char, kIssuerNameOctets> issuer{};
        ASSERT_EQ(ReadBlobSigner(blob, dn, issuer), 1);
        EXPECT_EQ(std::string(dn.data()), "C=CN,O=Org,CN=Key " + std::to_string(bits));

        // The signature altered in its last octet no longer checks.
        std::vector<uint8_t> altered = Flip(blob, FirstSignature(blob));
        // Without attributes, the signature alone carries the digest, so the failure shows as
        // kSignedDataPlainBad. With attributes, it is the signature over them that fails.
        EXPECT_EQ(CheckSignedData(altered, cert_list, digest),
                  attributes ? kSignedDataAttributesBad : kSignedDataPlainBad);
      }
    }
  }
}

TEST(CheckSignedDataTest, TamperedBlobs) {
  std::vector<uint8_t> attr = Fixture("smime_attr_detached.der");
  std::vector<uint8_t> plain = Fixture("cms_noattr_detached.der");
  std::vector<uint8_t> two = Fixture("cms_two_signers_attached.der");
  // The SHA-1 of "abc", which the attribute fixture holds as its messageDigest value; Flip alters
  // it in place.
  std::vector<uint8_t> abc_digest = Hex(kAbcSha1);
  struct {
    const char* name;
    std::vector<uint8_t> blob;
    int32_t result;
  } cases[] = {
      {"attribute signature altered", Flip(attr, FirstSignature(attr)), kSignedDataAttributesBad},
      {"messageDigest altered", Flip(attr, abc_digest), kSignedDataAttributesBad},
      {"plain signature altered", Flip(plain, FirstSignature(plain)), kSignedDataPlainBad},
      {"second signer altered", Flip(two, FirstSignature(two, 1)), kSignedDataOk},
      {"first signer altered", Flip(two, FirstSignature(two, 0)), kSignedDataAttributesBad},
      {"content of an attached blob altered",
       Flip(Fixture("smime_noattr_attached.der"), Bytes("abc")), kSignedDataOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> cert_list;
    std::vector<uint8_t> digest;
    EXPECT_EQ(CheckSignedData(c.blob, cert_list, digest), c.result);
  }
}

TEST(CheckSignedDataTest, EveryTruncationFails) {
  for (const char* file : {"smime_attr_detached.der", "smime_noattr_attached.der"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> blob = Fixture(file);
    // Every proper prefix, from the empty one up, must be reported unreadable and leave the list
    // empty. ASSERT stops at the first failing length, which the streamed length names.
    for (size_t length = 0; length < blob.size(); ++length) {
      std::vector<uint8_t> cert_list;
      std::vector<uint8_t> digest;
      std::span<const uint8_t> prefix(blob.data(), length);
      ASSERT_EQ(CheckSignedData(prefix, cert_list, digest), kSignedDataUnreadable) << length;
      ASSERT_TRUE(cert_list.empty());
    }
  }
}

// SignedData built here with a certificates or attributes element whose
// length runs past the data: the check stops instead of going on.
TEST(CheckSignedDataTest, AnnouncedButUnreadableElements) {
  std::vector<uint8_t> signed_data_oid = Der(0x06, Hex("2A 86 48 86 F7 0D 01 07 02"));
  std::vector<uint8_t> data_oid = Der(0x06, Hex("2A 86 48 86 F7 0D 01 07 01"));
  std::vector<uint8_t> sha1 = Der(0x30, {Der(0x06, Hex("2B 0E 03 02 1A")), Hex("05 00")});
  std::vector<uint8_t> rsa =
      Der(0x30, {Der(0x06, Hex("2A 86 48 86 F7 0D 01 01 01")), Hex("05 00")});
  std::vector<uint8_t> signature = Der(0x04, std::vector<uint8_t>(128, 0x11));
  // wrap places a SignedData body inside a ContentInfo holding signed_data_oid and an explicit [0]
  // tag. signer_info builds a set of one SignerInfo whose attributes slot is spliced in raw, so {}
  // leaves it out.
  auto wrap = [&](std::vector<uint8_t> inner) {
    return Der(0x30, {signed_data_oid, Der(0xA0, {Der(0x30, inner)})});
  };
  auto signer_info = [&](const std::vector<uint8_t>& attributes) {
    return Der(0x31, {Der(0x30, {Der(0x02, Hex("01")),
                                 Der(0x30, {Der(0x30, Hex("")), Der(0x02, Hex("01"))}), sha1,
                                 attributes, rsa, signature})});
  };
  // head holds the version, the set of digest algorithms and the content info with data_oid. The
  // cases put the optional certificates [0] or crls [1] element between head and the signer infos.
  std::vector<uint8_t> head = Cat({Der(0x02, Hex("01")), Der(0x31, {sha1}), Der(0x30, {data_oid})});
  // The header A0 82 7F FF announces a [0] element of 0x7FFF octets, far more than follow, so
  // reading must stop. A0 00 is an empty but well-formed element.
  struct {
    const char* name;
    std::vector<uint8_t> blob;
    int32_t result;
  } cases[] = {
      {"well formed without certificates", wrap(Cat({head, signer_info({})})), kSignedDataPlainBad},
      {"certificates running past the end",
       wrap(Cat({head, Hex("A0 82 7F FF 30 00"), signer_info({})})), kSignedDataUnreadable},
      {"certificates with an empty set", wrap(Cat({head, Hex("A0 00"), signer_info({})})),
       kSignedDataPlainBad},
      {"crls running past the end", wrap(Cat({head, Hex("A1 82 7F FF 30 00"), signer_info({})})),
       kSignedDataUnreadable},
      {"attributes running past the end", wrap(Cat({head, signer_info(Hex("A0 82 7F FF 31 00"))})),
       kSignedDataUnreadable},
      {"attributes without a messageDigest", wrap(Cat({head, signer_info(Hex("A0 00"))})),
       kSignedDataAttributesBad},
      {"no signer", wrap(Cat({head, Hex("31 00")})), kSignedDataUnreadable},
      {"no signature value", wrap(Cat({head, Der(0x31, {Der(0x30, {Der(0x02, Hex("01"))})})})),
       kSignedDataUnreadable},
      {"empty", {}, kSignedDataUnreadable},
      {"not a ContentInfo", Hex("05 00"), kSignedDataUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> cert_list;
    std::vector<uint8_t> digest;
    EXPECT_EQ(CheckSignedData(c.blob, cert_list, digest), c.result);
  }
}

TEST(CheckPlainSignatureTest, Outcomes) {
  std::vector<uint8_t> blob = Fixture("cms_noattr_detached.der");
  std::vector<uint8_t> signature = FirstSignature(blob);
  std::vector<uint8_t> list = MakeCertList(Fixture("signer.der"));
  std::vector<uint8_t> other = MakeCertList(Fixture("signer_b.der"));
  std::vector<uint8_t> big = MakeCertList(Fixture("signer2048.der"));
  // One octet shorter than the signature. long_signature adds two zero octets.
  std::vector<uint8_t> short_signature(signature.begin(), signature.end() - 1);
  std::vector<uint8_t> long_signature = Cat({signature, Hex("00 00")});
  // The cases show the return values: 1 when verified, 0 when the signature does not verify under
  // the key, and -1 without a certificate list.
  struct {
    const char* name;
    std::vector<uint8_t> signature;
    std::vector<uint8_t> list;
    int result;
  } cases[] = {
      {"verified", signature, list, 1},
      {"extra octets after the first k are ignored", long_signature, list, 1},
      {"signature shorter than the modulus", short_signature, list, 0},
      {"another signer's key", signature, other, 0},
      {"a 2048-bit key: the signature is shorter than its modulus", signature, big, 0},
      {"no certificate list", signature, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // out and algorithm start with values that the function must leave alone unless it returns 1.
    std::vector<uint8_t> out{7};
    DigestAlgorithm algorithm = DigestAlgorithm::kSha512;
    EXPECT_EQ(CheckPlainSignature(c.signature, out, algorithm, c.list), c.result);
    EXPECT_EQ(ToHex(out), c.result == 1 ? kAbcSha1 : "07") << "written only on success";
    EXPECT_EQ(algorithm, c.result == 1 ? DigestAlgorithm::kSha1 : DigestAlgorithm::kSha512);
  }
}

TEST(IssuerNameTest, TaggedTexts) {
  struct {
    const char* name;
    std::string tagged;  // ids written as \x15 (21), \x1c (28), \x1d (29), \x18 (24)
    // In each text, a value is followed by its id octet. The expected results prefer the first
    // common name (21), then a unit (29), then an organization (28); a text with only id 24 yields
    // nothing.
    std::optional<std::string> issuer;
  } cases[] = {
      {"common name",
       "CN\x18Test Org\x1c"
       "Test CA\x15",
       "Test CA"},
      {"unit before organization", "CN\x18Org\x1cUnit\x1d", "Unit"},
      {"organization last", "CN\x18Org\x1c", "Org"},
      {"no name", "CN\x18", std::nullopt},
      {"empty at the start", "\x15rest", ""},
      {"letters digits and spaces whole", "Test CA 2026\x15", "Test CA 2026"},
      {"multi-octet characters stop the walk", "\xE6\xB5\x8B\xE8\xAF\x95 CA Two\x15", " CA Two"},
      {"the first octet starts the name whatever it is",
       "\xE6"
       "abc\x15",
       "\xE6"
       "abc"},
      {"an unknown type ends the text", std::string("X\0Name\x15", 7), std::nullopt},
      {"the first common name wins",
       "A\x15"
       "B\x15",
       "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, kIssuerTaggedTextOctets> tagged{};
    // The text is copied into a zero-filled array of the fixed size, so the walk sees zeros after
    // the given octets. The unknown-type case is built with an explicit length of 7 so that its
    // embedded zero is copied too.
    std::memcpy(tagged.data(), c.tagged.data(), c.tagged.size());
    auto found = IssuerNameFromTaggedText(tagged);
    ASSERT_EQ(found.has_value(), c.issuer.has_value());
    if (found) {
      EXPECT_EQ(std::string(found->begin(), found->end()), *c.issuer);
    }
  }
}

}  // namespace
}  // namespace tallowmark::asn1
