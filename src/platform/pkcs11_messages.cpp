// Signing and opening with a key on a token.
//
// OpenSSL builds the signed data as it does for a key in the profile, with
// the certificate's public key standing in for the private one; only the
// signature (there are no signed attributes) is made on the token and put
// into the signer info: RSA over the DigestInfo, or ECDSA over the digest,
// whose raw r || s is written as the DER that ECDSA signatures take. Opening unwraps the content
// key on the token and decrypts the content here with the algorithm and parameters the message
// names. The results are byte for byte those of the profile-key paths.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>

#include <climits>

#include "platform/error_values.h"
#include "platform/pkcs11_tokens.h"

namespace tallowmark::platform {

namespace {

Failure Fail(uint32_t value) { return Failure{value}; }

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// Wiped: a buffer cleansed when it goes (content keys).
struct Wiped {
  std::vector<uint8_t> bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// DigestInfoPrefix: the DER of a DigestInfo up to the digest's octets.
//   DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier (NULL
//     parameters), digest OCTET STRING }                  (RFC 8017, 9.2)
std::vector<uint8_t> DigestInfoPrefix(SignDigest digest) {
  switch (digest) {
    case SignDigest::kSha256:  // 2.16.840.1.101.3.4.2.1
      return {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    case SignDigest::kSha384:  // 2.16.840.1.101.3.4.2.2
      return {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    case SignDigest::kSha512:  // 2.16.840.1.101.3.4.2.3
      return {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    case SignDigest::kSha1: break;
  }
  // 1.3.14.3.2.26
  return {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
}

// EcdsaRawToDer turns a token's r || s (two halves of equal length) into
//   ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }   (RFC 3279, 2.2.3)
// in place. False when the length does not fit the key's order.
bool EcdsaRawToDer(std::vector<uint8_t>& signature, const EVP_PKEY* key) {
  const int order_bits = EVP_PKEY_get_bits(key);
  const size_t half = static_cast<size_t>(order_bits + 7) / 8;
  if (order_bits <= 0 || signature.size() != 2 * half) return false;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return false;
  signature.assign(der, der + length);
  OPENSSL_free(der);
  return true;
}

}  // namespace

Outcome<> SignWithTokenKey(std::vector<uint8_t>& out_message, const CertEntry& signer,
                           std::span<const uint8_t> content, bool detached, SignDigest digest) {
  X509* cert = signer.x509();
  EVP_PKEY* public_key = cert ? X509_get0_pubkey(cert) : nullptr;
  if (public_key == nullptr) return Fail(error::kNoKeyProperty);
  if (content.size() > static_cast<size_t>(INT_MAX)) return Fail(error::kInvalidArg);
  EnsureOpenSslProviders();
  const bool ec = EVP_PKEY_is_a(public_key, "EC");
  const EVP_MD* md = EvpMdOf(digest);

  // The digest of the content: signed as it is by ECDSA, inside a
  // DigestInfo by RSA.
  const int md_size = md != nullptr ? EVP_MD_get_size(md) : -1;
  if (md_size <= 0) return Fail(error::kInvalidArg);
  std::vector<uint8_t> input = ec ? std::vector<uint8_t>{} : DigestInfoPrefix(digest);
  const size_t prefix = input.size();
  input.resize(prefix + static_cast<size_t>(md_size));
  unsigned int digest_length = 0;
  if (EVP_Digest(content.data(), content.size(), input.data() + prefix, &digest_length, md,
                 nullptr) != 1) {
    return Fail(error::kInvalidArg);
  }

  const int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOSMIMECAP | PKCS7_PARTIAL;
  UniquePkcs7 p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
  PKCS7_SIGNER_INFO* info =
      p7 ? PKCS7_sign_add_signer(p7.get(), cert, public_key, md, flags) : nullptr;
  if (info == nullptr || p7->d.sign->contents == nullptr) return Fail(error::kInvalidArg);
  if (detached) {
    if (PKCS7_set_detached(p7.get(), 1) != 1) return Fail(error::kInvalidArg);
  } else {
    ASN1_OCTET_STRING* data = p7->d.sign->contents->d.data;
    if (data == nullptr ||
        ASN1_OCTET_STRING_set(data, content.data(), static_cast<int>(content.size())) != 1) {
      return Fail(error::kNotEnoughMemory);
    }
  }

  std::vector<uint8_t> signature;
  switch (TokenSign(signer, input, signature)) {
    case TokenResult::kDone: break;
    case TokenResult::kNoKey: return Fail(error::kNoKeyProperty);
    case TokenResult::kFailed: return Fail(error::kInvalidArg);
  }
  if (ec && !EcdsaRawToDer(signature, public_key)) return Fail(error::kInvalidArg);
  if (signature.empty() || signature.size() > static_cast<size_t>(INT_MAX) ||
      ASN1_STRING_set(info->enc_digest, signature.data(), static_cast<int>(signature.size())) !=
          1) {
    return Fail(error::kInvalidArg);
  }

  const int length = i2d_PKCS7(p7.get(), nullptr);
  if (length <= 0) return Fail(error::kAsn1Error);
  out_message.resize(static_cast<size_t>(length));
  unsigned char* p = out_message.data();
  if (i2d_PKCS7(p7.get(), &p) != length) return Fail(error::kAsn1Error);
  return {};
}

TokenResult OpenWithTokenKey(PKCS7* p7, int recipient, const CertEntry& entry,
                             std::vector<uint8_t>& out_content) {
  PKCS7_ENVELOPE* envelope = p7->d.enveloped;
  PKCS7_RECIP_INFO* info = sk_PKCS7_RECIP_INFO_value(envelope->recipientinfo, recipient);
  if (info == nullptr || info->enc_key == nullptr) return TokenResult::kFailed;
  Wiped key;
  switch (TokenDecrypt(
      entry,
      std::span<const uint8_t>(info->enc_key->data, static_cast<size_t>(info->enc_key->length)),
      key.bytes)) {
    case TokenResult::kDone: break;
    case TokenResult::kNoKey: return TokenResult::kNoKey;
    case TokenResult::kFailed: return TokenResult::kFailed;
  }

  auto bad = [] { return TokenResult::kFailed; };
  PKCS7_ENC_CONTENT* encrypted = envelope->enc_data;
  if (encrypted == nullptr || encrypted->algorithm == nullptr || encrypted->enc_data == nullptr ||
      key.bytes.empty() || key.bytes.size() > static_cast<size_t>(INT_MAX)) {
    return bad();
  }
  EnsureOpenSslProviders();
  char name[80];
  if (OBJ_obj2txt(name, sizeof name, encrypted->algorithm->algorithm, 0) <= 0) return bad();
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, nullptr, nullptr, 0) != 1 ||
      EVP_CIPHER_asn1_to_param(ctx.get(), encrypted->algorithm->parameter) <= 0) {
    return bad();
  }
  const int key_length = static_cast<int>(key.bytes.size());
  if (key_length != EVP_CIPHER_CTX_get_key_length(ctx.get()) &&
      EVP_CIPHER_CTX_set_key_length(ctx.get(), key_length) != 1) {
    return bad();
  }
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nullptr, 0) != 1) {
    return bad();
  }
  const ASN1_OCTET_STRING* data = encrypted->enc_data;
  std::vector<uint8_t> plain(static_cast<size_t>(data->length) +
                             static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(ctx.get())) + 1);
  int written = 0, last = 0;
  if (EVP_CipherUpdate(ctx.get(), plain.data(), &written, data->data, data->length) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), plain.data() + written, &last) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return bad();
  }
  plain.resize(static_cast<size_t>(written) + static_cast<size_t>(last));
  out_content = std::move(plain);
  return TokenResult::kDone;
}

}  // namespace tallowmark::platform
