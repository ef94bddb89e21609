// A signature made without the key (an integer cube root, for a public
// exponent of 3) must not pass the own library's check, and `inspect` tells
// the platform's verification apart from the own check.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "asn1/bignum_rsa.h"
#include "asn1/signed_data.h"
#include "host/commands/inspect_command.h"
#include "testing/test_pki.h"

namespace tallowmark::host {
namespace {

using Bytes = std::vector<uint8_t>;
// Turns an OpenSSL free function into a deleter type, so each unique_ptr alias names its own free
// function.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;

// A 1024-bit RSA key with public exponent 3, made now.
KeyPtr KeyWithExponentThree() {
  // Returns nullptr if any step of key generation fails. The context and the exponent are freed by
  // their owners in every case.
  std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  BnPtr three(BN_new());
  EVP_PKEY* key = nullptr;
  if (!context || !three || BN_set_word(three.get(), 3) != 1 ||
      EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 1024) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), three.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &key) != 1) {
    return nullptr;
  }
  return KeyPtr(key);
}

// FloorCubeRoot: the largest x with x^3 <= n (Newton's method from above).
BnPtr FloorCubeRoot(const BIGNUM* n) {
  std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>> ctx(BN_CTX_new());
  BnPtr x(BN_new()), y(BN_new()), square(BN_new()), quotient(BN_new()), three(BN_new());
  BN_set_word(three.get(), 3);
  BN_one(x.get());
  // 2^(ceil(bits/3) + 1) is above the cube root of any n with that many bits, which Newton's
  // method from above needs.
  BN_lshift(x.get(), x.get(), (BN_num_bits(n) + 2) / 3 + 1);  // above the root
  for (;;) {
    BN_sqr(square.get(), x.get(), ctx.get());
    BN_div(quotient.get(), nullptr, n, square.get(), ctx.get());
    BN_lshift1(y.get(), x.get());
    BN_add(y.get(), y.get(), quotient.get());
    BN_div(y.get(), nullptr, y.get(), three.get(), ctx.get());
    if (BN_cmp(y.get(), x.get()) >= 0) return x;
    std::swap(x, y);
  }
}

// A failed encoding returns a negative length, which std::max turns into an empty vector.
Bytes Der(PKCS7* p7) {
  unsigned char* der = nullptr;
  const int length = i2d_PKCS7(p7, &der);
  Bytes out(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return out;
}

// Every call in the process writes the same file name and removes the file afterwards. Standard
// error is closed unread, and only standard output is returned.
std::string Inspect(const Bytes& blob, int& status) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tallowmark-forgery-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  status = RunInspect(std::vector<std::string>{path.string()}, out, err);
  std::string text;
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  std::fclose(err);
  std::filesystem::remove(path);
  return text;
}

TEST(SignatureForgeryTest, CubeRootSignatureIsRefusedAndGenuineOnesPass) {
  KeyPtr key = KeyWithExponentThree();
  ASSERT_TRUE(key);
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec("C=CN, O=Org, CN=Small Exponent");
  auto issued = testing::MakeCertificate(spec, key.get(), nullptr);
  ASSERT_TRUE(issued);

  // What `openssl smime -sign -noattr -nodetach` makes.
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> content(BIO_new_mem_buf("pay 100", 7));
  // With PKCS7_NOATTR there are no signed attributes, so the RSA signature is made over the digest
  // of the content itself.
  Pkcs7Ptr p7(PKCS7_sign(issued->cert.get(), key.get(), nullptr, content.get(),
                         PKCS7_BINARY | PKCS7_NOATTR));
  ASSERT_TRUE(p7);
  const Bytes genuine = Der(p7.get());

  // The forgery: the integer cube root of 00 01 FF*8 00 FF...FF (128 octets).
  Bytes block(128, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[10] = 0x00;
  BnPtr padded(BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr));
  BnPtr root = FloorCubeRoot(padded.get());
  Bytes signature(128);
  // BN_bn2binpad pads the root on the left with zeros to 128 octets and returns 128 on success.
  ASSERT_EQ(BN_bn2binpad(root.get(), signature.data(), static_cast<int>(signature.size())), 128);
  // Only the signer's encrypted digest is replaced; the certificate, the content and the rest of
  // the structure stay genuine.
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  ASSERT_EQ(ASN1_OCTET_STRING_set(signer->enc_digest, signature.data(),
                                  static_cast<int>(signature.size())),
            1);
  const Bytes forged = Der(p7.get());

  // The forgery does get through the padding: only the block's data gives it away.
  BIGNUM* n_raw = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n_raw), 1);
  BnPtr n_owner(n_raw);
  Bytes modulus(128);
  // The modulus and the exponent 3 are loaded into the library's own big numbers, so its raw
  // public operation can be run on the forged value.
  ASSERT_EQ(BN_bn2binpad(n_raw, modulus.data(), 128), 128);
  asn1::BigNum n, e;
  ASSERT_GE(asn1::BnFromOctets(n, modulus), 0);
  const uint8_t exponent[] = {3};
  ASSERT_GE(asn1::BnFromOctets(e, exponent), 0);
  std::array<uint8_t, asn1::kRsaMaxModulusOctets> data{};
  // The raw operation is expected to accept the padding and give back at least 20 octets of data.
  // A refusal must therefore come from checking that data.
  EXPECT_GE(asn1::RsaPublicOp(signature, n, e, data), 20);

  const struct {
    const char* label;
    const Bytes* blob;
    int32_t check;
    bool verified;
  } cases[] = {
      {"genuine", &genuine, asn1::kSignedDataOk, true},
      {"cube root", &forged, asn1::kSignedDataPlainBad, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> cert_list, digest;
    // The library's own check alone must accept the genuine blob and give kSignedDataPlainBad for
    // the forgery.
    EXPECT_EQ(asn1::CheckSignedData(*c.blob, cert_list, digest), c.check);
    int status = -1;
    const std::string printed = Inspect(*c.blob, status);
    // Parsing with exceptions turned off gives a discarded value for output that is not JSON,
    // which the is_object check then catches.
    const nlohmann::json json = nlohmann::json::parse(printed, nullptr, false);
    ASSERT_TRUE(json.is_object()) << printed;
    EXPECT_EQ(json["check"], c.check);
    EXPECT_EQ(json["verified"], c.verified) << printed;
    // Here the status follows "check", which is kSignedDataOk only for the genuine blob.
    EXPECT_EQ(status, c.check == asn1::kSignedDataOk ? 0 : 1);
  }
}

// The own check passes a blob whose content was changed after signing
// (it does not look at the content); "verified" is what tells.
TEST(SignatureForgeryTest, VerifiedTellsAChangedContentApart) {
  KeyPtr key = KeyWithExponentThree();
  ASSERT_TRUE(key);
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec("C=CN, CN=Signer");
  auto issued = testing::MakeCertificate(spec, key.get(), nullptr);
  ASSERT_TRUE(issued);
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> content(BIO_new_mem_buf("pay 100", 7));
  Pkcs7Ptr p7(PKCS7_sign(issued->cert.get(), key.get(), nullptr, content.get(),
                         PKCS7_BINARY | PKCS7_NOATTR));
  ASSERT_TRUE(p7);
  // The signature is attached, so "pay 100" appears literally inside the DER.
  Bytes blob = Der(p7.get());
  const std::string original = "pay 100";
  auto at = std::search(blob.begin(), blob.end(), original.begin(), original.end());
  ASSERT_NE(at, blob.end());
  // Changing this one octet changes the content's digest but leaves the signature block alone.
  at[4] = '9';  // "pay 900"
  int status = -1;
  const nlohmann::json json = nlohmann::json::parse(Inspect(blob, status), nullptr, false);
  // The status is not checked, only the two fields.
  EXPECT_EQ(json["check"], 0);
  EXPECT_EQ(json["verified"], false);
}

}  // namespace
}  // namespace tallowmark::host
