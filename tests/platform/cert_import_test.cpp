/*
 * Tests ReadImportItems, which sorts the bytes of one file into certificate DER, CRL DER and a
 * parsed PKCS #12 object, and OpenPkcs12, which unlocks a parsed PKCS #12 with a password. The
 * fixture takes certificates, a key and the CA's CRL from the shared standard PKI, and the local
 * helpers turn DER into PEM or parse PKCS #12 so each input form can be built. A read is expected
 * either to fill ImportItems and leave the error empty, or to fail with an error text and no PKCS
 * #12 object.
 */
#include "platform/cert_import.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_pki.h"

namespace tallowmark::platform {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Wraps der in a PEM block labelled kind through a memory BIO; an empty string means the BIO or
// the write failed. BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied
// into the string before the BIO is freed.
std::string Pem(const char* kind, const Bytes& der) {
  UniqueBio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), kind, "", der.data(), static_cast<long>(der.size())) <= 0) {
    return {};
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string CrlPem(const Bytes& der) { return Pem("X509 CRL", der); }

// d2i_PKCS12 moves cursor past what it reads and returns null on bad input; a null is passed on
// for the caller's ASSERT to catch.
UniquePkcs12 ParsePkcs12(const Bytes& der) {
  const unsigned char* cursor = der.data();
  return UniquePkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
}

class CertImportTest : public ::testing::Test {
 protected:
  // Root's certificate supplies the single-certificate inputs in DER and PEM, and the CA's CRL
  // supplies the CRL input; the asserts stop a test early if the shared PKI lacks them.
  void SetUp() override {
    pki_ = testing::SharedStandardPki();
    ASSERT_NE(pki_, nullptr);
    alice_ = pki_->Find("alice");
    const testing::PkiMember* root = pki_->Find("root");
    ASSERT_NE(alice_, nullptr);
    ASSERT_NE(root, nullptr);
    cert_der_ = testing::CertDer(root->issued.cert.get());
    cert_pem_ = testing::CertPem(root->issued.cert.get());
    crl_der_ = testing::CrlDer(pki_->ca_crl.get());
    ASSERT_FALSE(cert_der_.empty());
    ASSERT_FALSE(crl_der_.empty());
  }

  const testing::StandardPki* pki_ = nullptr;
  const testing::PkiMember* alice_ = nullptr;
  Bytes cert_der_;
  std::string cert_pem_;
  Bytes crl_der_;
};

TEST_F(CertImportTest, ReadsCertificatesCrlsAndPkcs12InEveryForm) {
  const std::string crl_pem = CrlPem(crl_der_);
  ASSERT_FALSE(crl_pem.empty());
  const std::string alice_pem = testing::CertPem(alice_->issued.cert.get());
  struct Case {
    const char* name;
    Bytes data;
    std::vector<Bytes> certificates;
    std::vector<Bytes> crls;
    bool pkcs12;
  };
  const Bytes alice_der = testing::CertDer(alice_->issued.cert.get());
  // Certificates and CRLs are compared as DER whatever form the input took. The bundle case shows
  // that certificates keep file order and the CRL between them goes to its own list, and text
  // before the first PEM block is skipped.
  const Case cases[] = {
      {"DER certificate", cert_der_, {cert_der_}, {}, false},
      {"PEM certificate", Of(cert_pem_), {cert_der_}, {}, false},
      {"DER CRL", crl_der_, {}, {crl_der_}, false},
      {"PEM bundle in file order",
       Of(alice_pem + crl_pem + cert_pem_),
       {alice_der, cert_der_},
       {crl_der_},
       false},
      {"PEM after other text", Of("a comment line\n" + cert_pem_), {cert_der_}, {}, false},
      {"PKCS #12", testing::Pkcs12(alice_->issued, "secret"), {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportItems items;
    std::string error;
    EXPECT_TRUE(ReadImportItems(c.data, items, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(items.certificates, c.certificates);
    EXPECT_EQ(items.crls, c.crls);
    // A PKCS #12 file yields no loose certificates or CRLs, only the pkcs12 object; the other
    // inputs must leave it null.
    EXPECT_EQ(items.pkcs12 != nullptr, c.pkcs12);
  }
}

TEST_F(CertImportTest, RefusesTheWholeFileOnAnyBadPart) {
  const std::string key_pem = testing::KeyPem(alice_->issued.key.get());
  ASSERT_FALSE(key_pem.empty());
  Bytes trailing = cert_der_;
  trailing.push_back(0);
  // A second block whose Base64 is sound but whose certificate is cut short.
  const std::string damaged =
      cert_pem_ + Pem("CERTIFICATE", Bytes(cert_der_.begin(), cert_der_.end() - 1));
  // Takes forty characters from the key's second PEM line; the loop then checks that no error text
  // repeats that part of the key.
  const std::string key_body = key_pem.substr(key_pem.find('\n') + 1, 40);
  struct Case {
    const char* name;
    Bytes data;
    std::string error;
  };
  // One bad part refuses the whole file. A private key beside a sound certificate, or a second
  // block cut one byte short after a sound first block, fails the file, and the error names the
  // block type where one was read. A start line with a label but no end gives a different error
  // from one with no label at all.
  const Case cases[] = {
      {"garbage", Of("not a certificate at all"),
       "not a certificate, CRL or PKCS #12 file (DER or PEM)"},
      {"empty", {}, "not a certificate, CRL or PKCS #12 file (DER or PEM)"},
      {"DER with a byte after it", trailing,
       "not a certificate, CRL or PKCS #12 file (DER or PEM)"},
      {"truncated DER", Bytes(cert_der_.begin(), cert_der_.end() - 1),
       "not a certificate, CRL or PKCS #12 file (DER or PEM)"},
      {"a private key beside a certificate", Of(cert_pem_ + key_pem),
       "unsupported PEM block \"PRIVATE KEY\""},
      {"damaged second block", Of(damaged), "damaged CERTIFICATE block"},
      {"a start line and nothing else", Of("-----BEGIN CERTIFICATE-----\n"), "damaged PEM block"},
      {"a body that is no Base64",
       Of(cert_pem_ + "-----BEGIN X509 CRL-----\n!!!!\n-----END X509 CRL-----\n"),
       "damaged PEM block"},
      {"PEM with no block", Of("-----BEGIN \n"), "no certificate or CRL found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportItems items;
    std::string error;
    EXPECT_FALSE(ReadImportItems(c.data, items, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find(key_body), std::string::npos);
    EXPECT_EQ(items.pkcs12, nullptr);
  }
}

TEST_F(CertImportTest, OpensPkcs12OnlyWithItsPassword) {
  // A file without a key: its certificate alone.
  std::string pass = "secret";
  // PKCS12_create with a null key makes a file holding only the certificate, which OpenPkcs12 must
  // report as having no key pair.
  UniquePkcs12 cert_only(PKCS12_create(pass.c_str(), nullptr, nullptr, alice_->issued.cert.get(),
                                       nullptr, 0, 0, 0, 0, 0));
  ASSERT_NE(cert_only, nullptr);
  struct Case {
    const char* name;
    UniquePkcs12 p12;
    std::string password;
    Pkcs12Open outcome;
  };
  // cert_only is moved in because a unique pointer cannot be copied. The wrong password differs
  // from the right one only in case.
  Case cases[] = {
      {"right password", ParsePkcs12(testing::Pkcs12(alice_->issued, "secret")), "secret",
       Pkcs12Open::kOk},
      {"wrong password", ParsePkcs12(testing::Pkcs12(alice_->issued, "secret")), "Secret",
       Pkcs12Open::kWrongPassword},
      {"empty password opens an unprotected file", ParsePkcs12(testing::Pkcs12(alice_->issued, "")),
       "", Pkcs12Open::kOk},
      {"no key in the file", std::move(cert_only), "secret", Pkcs12Open::kNoKeyPair},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.p12, nullptr);
    Pkcs12Contents contents;
    EXPECT_EQ(OpenPkcs12(c.p12.get(), c.password, contents), c.outcome);
    if (c.outcome == Pkcs12Open::kOk) {
      ASSERT_NE(contents.cert, nullptr);
      ASSERT_NE(contents.key, nullptr);
      // On success the certificate and key must be Alice's own: X509_cmp gives 0 for equal
      // certificates and EVP_PKEY_eq gives 1 for equal keys.
      EXPECT_EQ(X509_cmp(contents.cert.get(), alice_->issued.cert.get()), 0);
      EXPECT_EQ(EVP_PKEY_eq(contents.key.get(), alice_->issued.key.get()), 1);
    }
  }
}

}  // namespace
}  // namespace tallowmark::platform
