// PKCS #7 messages (RFC 2315): signed, enveloped, signed then enveloped, and
// digested data, all written in DER.
//
// Large contents are handed to OpenSSL through read-only memory BIOs over
// the caller's bytes; a message holds at most the content, its encoding and
// the output.
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>

#include <climits>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"
#include "platform/error_values.h"
#include "platform/key_use.h"
#include "platform/message_algorithms.h"
#include "platform/message_release.h"
#include "platform/pkcs11_tokens.h"
#include "text/wide_text.h"

namespace tallowmark::platform {

namespace {

// Clears OpenSSL's error queue when an operation ends, so that one
// operation's errors never colour the next one's.
struct ErrorQueueGuard {
  ErrorQueueGuard() { ERR_clear_error(); }
  ~ErrorQueueGuard() { ERR_clear_error(); }
};

Failure Fail(uint32_t value) { return Failure{value}; }

bool FitsBio(std::span<const uint8_t> bytes) {
  return bytes.size() <= static_cast<size_t>(INT_MAX);
}

// ReadOnlyBio: a BIO over the caller's bytes, without a copy.
UniqueBio ReadOnlyBio(std::span<const uint8_t> bytes) {
  static const uint8_t kEmpty = 0;
  return UniqueBio(
      BIO_new_mem_buf(bytes.empty() ? &kEmpty : bytes.data(), static_cast<int>(bytes.size())));
}

Outcome<> EncodeDer(PKCS7* p7, std::vector<uint8_t>& out) {
  const int length = i2d_PKCS7(p7, nullptr);
  if (length <= 0) return Fail(error::kAsn1Error);
  out.clear();
  out.reserve(static_cast<size_t>(length));
  wide::AdviseHugePages(out.data(), out.capacity());
  out.resize(static_cast<size_t>(length));
  unsigned char* p = out.data();
  if (i2d_PKCS7(p7, &p) != length) return Fail(error::kAsn1Error);
  return {};
}

// ParseMessage: exactly one ContentInfo, or kAsn1Error.
Outcome<UniquePkcs7> ParseMessage(std::span<const uint8_t> message) {
  if (message.empty() || message.size() > static_cast<size_t>(LONG_MAX)) {
    return Fail(error::kAsn1Error);
  }
  const unsigned char* p = message.data();
  UniquePkcs7 p7(d2i_PKCS7(nullptr, &p, static_cast<long>(message.size())));
  if (!p7 || p != message.data() + message.size() || p7->d.ptr == nullptr) {
    return Fail(error::kAsn1Error);
  }
  return p7;
}

// A write-only BIO that appends to a byte vector. Opened content goes
// through it: the vector is reserved once for the most the content can be
// (the encrypted content's size), so it is neither grown by copying nor
// wiped on the way, as a memory BIO would be. The content is no secret of
// ours: it is handed to the caller as it is.
int VectorSinkWrite(BIO* bio, const char* data, int length) {
  if (length <= 0) return 0;
  auto* out = static_cast<std::vector<uint8_t>*>(BIO_get_data(bio));
  out->insert(out->end(), reinterpret_cast<const uint8_t*>(data),
              reinterpret_cast<const uint8_t*>(data) + length);
  return length;
}

long VectorSinkCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int VectorSinkCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* VectorSinkMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tallowmark vector sink");
    if (m != nullptr) {
      BIO_meth_set_write(m, VectorSinkWrite);
      BIO_meth_set_ctrl(m, VectorSinkCtrl);
      BIO_meth_set_create(m, VectorSinkCreate);
    }
    return m;
  }();
  return method;
}

// VectorSink: a BIO appending to `out` (which must outlive it).
UniqueBio VectorSink(std::vector<uint8_t>& out) {
  const BIO_METHOD* method = VectorSinkMethod();
  if (method == nullptr) return nullptr;
  UniqueBio bio(BIO_new(method));
  if (bio) BIO_set_data(bio.get(), &out);
  return bio;
}

// PresizedMemBio: an empty memory BIO whose buffer already holds `size`
// bytes, so that writing that much never grows (copies and wipes) it.
UniqueBio PresizedMemBio(size_t size) {
  UniqueBio bio(BIO_new(BIO_s_mem()));
  if (!bio) return nullptr;
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(bio.get(), &buffer);
  // BUF_MEM_grow allocates a third more than it is asked for.
  if (buffer == nullptr || (size > 0 && BUF_MEM_grow(buffer, size / 4 * 3 + 3) == 0))
    return nullptr;
  buffer->length = 0;
  BIO_set_mem_eof_return(bio.get(), 0);
  return bio;
}

// SignerCertificate: the certificate of the message's first signer, taken
// from the certificates the message carries; kNotFound when it carries
// none of that signer.
Outcome<CertContext> SignerCertificate(PKCS7* p7) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) == 0) return Fail(error::kNotFound);
  PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_SIGNER_INFO_value(infos, 0)->issuer_and_serial;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; id != nullptr && i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    if (X509_NAME_cmp(X509_get_issuer_name(cert), id->issuer) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), id->serial) == 0) {
      unsigned char* der = nullptr;
      const int length = i2d_X509(cert, &der);
      if (length <= 0) break;
      Outcome<CertContext> context =
          CertContext::FromDer(std::span<const uint8_t>(der, static_cast<size_t>(length)));
      OPENSSL_free(der);
      // A certificate that does not read is the ASN.1 error it was.
      if (!context) return Fail(error::kAsn1Error);
      return context;
    }
  }
  return Fail(error::kNotFound);
}

// VerifyParsed: checks the signature of a parsed signed message, over
// `detached_content` when given, else over the content it carries.
Outcome<> VerifyParsed(PKCS7* p7, const std::span<const uint8_t>* detached_content,
                       CertContext& out_signer) {
  if (!PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) return Fail(error::kUnexpectedMsgType);
  Outcome<CertContext> signer = SignerCertificate(p7);
  if (!signer) return Fail(signer.error());
  const bool carries_content = !PKCS7_get_detached(p7);
  if (detached_content == nullptr && !carries_content) return Fail(error::kBadSignature);
  if (detached_content != nullptr && carries_content) return Fail(error::kBadSignature);
  UniqueBio input;
  if (detached_content != nullptr) {
    if (!FitsBio(*detached_content)) return Fail(error::kInvalidArg);
    input = ReadOnlyBio(*detached_content);
    if (!input) return Fail(error::kNotEnoughMemory);
  }
  // Only the signature counts here; whether the signer is trusted is the
  // caller's own check.
  const int flags = PKCS7_NOVERIFY | PKCS7_NOCHAIN | PKCS7_BINARY | PKCS7_NOCRL;
  if (PKCS7_verify(p7, nullptr, nullptr, input.get(), nullptr, flags) != 1) {
    const unsigned long e = ERR_peek_last_error();
    if (ERR_GET_LIB(e) == ERR_LIB_PKCS7 &&
        ERR_GET_REASON(e) == PKCS7_R_SIGNER_CERTIFICATE_NOT_FOUND) {
      return Fail(error::kNotFound);
    }
    return Fail(error::kBadSignature);
  }
  out_signer = std::move(signer).value();
  return {};
}

// ContentOf: the content an attached signed message carries.
Outcome<> ContentOf(PKCS7* p7, std::vector<uint8_t>& out) {
  PKCS7* inner = p7->d.sign->contents;
  if (inner != nullptr && PKCS7_type_is_data(inner) && inner->d.data != nullptr) {
    const ASN1_OCTET_STRING* data = inner->d.data;
    out.assign(data->data, data->data + data->length);
    return {};
  }
  // Content of another type: let OpenSSL hand out its bytes.
  UniqueBio reader(PKCS7_dataInit(p7, nullptr));
  if (!reader) return Fail(error::kAsn1Error);
  out.clear();
  uint8_t buffer[16384];
  int n = 0;
  while ((n = BIO_read(reader.get(), buffer, sizeof buffer)) > 0) {
    out.insert(out.end(), buffer, buffer + n);
  }
  return {};
}

// Envelope: enveloped data with the configured cipher (RC4 by default) for
// one recipient; `inner_type` names what the content is (data, or signed
// data when a signed message is enveloped).
Outcome<> Envelope(std::vector<uint8_t>& out_message, const CertContext& recipient,
                   std::span<const uint8_t> content, int inner_type, bool release_content = false) {
  X509* cert = const_cast<X509*>(recipient.x509());
  if (cert == nullptr) return Fail(error::kInvalidArg);
  if (!FitsBio(content)) return Fail(error::kInvalidArg);
  // PKCS #7 enveloped data transports the content key under the
  // recipient's RSA key; it has no key agreement for other keys.
  const EVP_PKEY* recipient_key = X509_get0_pubkey(cert);
  if (recipient_key == nullptr || !EVP_PKEY_is_a(recipient_key, "RSA")) {
    return Fail(error::kBadAlgorithm);
  }
  EnsureOpenSslProviders();
  UniqueX509Stack recipients(sk_X509_new_null());
  if (!recipients || X509_up_ref(cert) != 1) return Fail(error::kNotEnoughMemory);
  if (sk_X509_push(recipients.get(), cert) <= 0) {
    X509_free(cert);
    return Fail(error::kNotEnoughMemory);
  }
  UniqueBio input = ReadOnlyBio(content);
  if (!input) return Fail(error::kNotEnoughMemory);
  // As PKCS7_encrypt, with the encrypted content written into a memory BIO
  // sized for it up front (RC4 adds no byte, a block cipher at most a block).
  const EVP_CIPHER* cipher = EvpCipherOf(MessageAlgorithms::Configured().cipher);
  UniquePkcs7 p7(PKCS7_encrypt(recipients.get(), input.get(), cipher, PKCS7_BINARY | PKCS7_STREAM));
  if (!p7) return Fail(error::kInvalidArg);
  {
    UniqueBio sink = PresizedMemBio(content.size());
    if (!sink) return Fail(error::kNotEnoughMemory);
    UniqueBio chain(PKCS7_dataInit(p7.get(), sink.get()));
    if (!chain) return Fail(error::kInvalidArg);
    (void)sink.release();  // now part of the chain
    if (!content.empty() &&
        BIO_write(chain.get(), content.data(), static_cast<int>(content.size())) !=
            static_cast<int>(content.size())) {
      return Fail(error::kInvalidArg);
    }
    (void)BIO_flush(chain.get());
    if (PKCS7_dataFinal(p7.get(), chain.get()) != 1) return Fail(error::kInvalidArg);
  }
  if (release_content) wide::ReleasePages(content.data(), content.data() + content.size());
  if (inner_type != NID_pkcs7_data) {
    PKCS7_ENC_CONTENT* encrypted = p7->d.enveloped->enc_data;
    ASN1_OBJECT_free(encrypted->content_type);
    encrypted->content_type = OBJ_nid2obj(inner_type);
  }
  return EncodeDer(p7.get(), out_message);
}

// SameSerial: whether an ASN1_INTEGER equals a certificate's serial.
bool SameSerial(const ASN1_INTEGER* serial, const CertEntry& entry) {
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_INTEGER(serial, &der);
  if (length <= 0) return false;
  std::span<const uint8_t> input(der, static_cast<size_t>(length));
  Tlv tlv;
  bool same = false;
  if (ReadTlv(input, tlv)) {
    const std::vector<uint8_t> le(tlv.content.rbegin(), tlv.content.rend());
    same = CompareIntegerBlob(le, entry.serial_le);
  }
  OPENSSL_free(der);
  return same;
}

bool SameName(const X509_NAME* name, const CertEntry& entry, bool issuer) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(name, &der);
  if (length <= 0) return false;
  const std::span<const uint8_t> want = issuer ? entry.issuer() : entry.subject();
  const bool same =
      static_cast<size_t>(length) == want.size() && std::equal(want.begin(), want.end(), der);
  OPENSSL_free(der);
  return same;
}

// OpenEnvelope: decrypts enveloped data with the first key of `store` that
// belongs to one of its recipients.
Outcome<> OpenEnvelope(std::vector<uint8_t>& out_content, CertContext& out_exchange_cert,
                       const CertStore& store, std::span<const uint8_t> message,
                       bool release_message = false) {
  Outcome<UniquePkcs7> parsed = ParseMessage(message);
  if (!parsed) return Fail(parsed.error());
  const UniquePkcs7& p7 = parsed.value();
  if (!PKCS7_type_is_enveloped(p7.get())) return Fail(error::kUnexpectedMsgType);
  EnsureOpenSslProviders();
  STACK_OF(PKCS7_RECIP_INFO)* recipients = p7->d.enveloped->recipientinfo;
  for (int r = 0; r < sk_PKCS7_RECIP_INFO_num(recipients); ++r) {
    const PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_RECIP_INFO_value(recipients, r)->issuer_and_serial;
    if (id == nullptr) continue;
    for (CertContext cert = store.Enumerate({}); !cert.empty(); cert = store.Enumerate(cert)) {
      const CertEntry& entry = *EntryOf(cert);
      if (!SameName(id->issuer, entry, true) || !SameSerial(id->serial, entry)) continue;
      if (!KeySetHasKey(entry)) continue;
      // The host may refuse this use of the key (a web page the user did
      // not allow): then the envelope cannot be opened, as without the key.
      if (!AllowKeyUse(cert, KeyUse::kOpen, message)) return Fail(error::kNoDecryptCert);
      if (entry.token) {
        const TokenResult opened = OpenWithTokenKey(p7.get(), r, entry, out_content);
        if (opened == TokenResult::kNoKey) continue;  // as without the key
        if (opened == TokenResult::kFailed) return Fail(error::kBadData);
        out_exchange_cert = std::move(cert);
        return {};
      }
      UniquePkey key = LoadPrivateKey(entry);
      if (!key) continue;
      // The content is at most as long as its encrypted form.
      const ASN1_OCTET_STRING* encrypted = p7->d.enveloped->enc_data->enc_data;
      out_content.clear();
      out_content.reserve(encrypted != nullptr ? static_cast<size_t>(encrypted->length) : 0);
      wide::AdviseHugePages(out_content.data(), out_content.capacity());
      UniqueBio output = VectorSink(out_content);
      if (!output) return Fail(error::kNotEnoughMemory);
      // The decryption is the last use of the message, whatever it gives.
      if (release_message) wide::ReleasePages(message.data(), message.data() + message.size());
      if (PKCS7_decrypt(p7.get(), key.get(), entry.x509(), output.get(), PKCS7_BINARY) != 1) {
        out_content.clear();
        return Fail(error::kBadData);
      }
      out_exchange_cert = std::move(cert);
      return {};
    }
  }
  return Fail(error::kNoDecryptCert);
}

// DER writing for the digested data.
size_t HeaderSize(size_t length) {
  if (length < 0x80) return 2;
  size_t octets = 0;
  for (size_t n = length; n != 0; n >>= 8) ++octets;
  return 2 + octets;
}

void PutHeader(std::vector<uint8_t>& out, uint8_t tag, size_t length) {
  out.push_back(tag);
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  const size_t octets = HeaderSize(length) - 2;
  out.push_back(static_cast<uint8_t>(0x80 | octets));
  for (size_t i = octets; i-- > 0;) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

}  // namespace

Outcome<> SignMessage(std::vector<uint8_t>& out_message, const CertContext& signer,
                      std::span<const uint8_t> content, bool detached) {
  ErrorQueueGuard errors;
  const CertEntry* entry = EntryOf(signer);
  if (entry == nullptr) return Fail(error::kInvalidArg);
  X509* cert = entry->x509();
  if (cert == nullptr) return Fail(error::kAsn1Error);
  if (!FitsBio(content)) return Fail(error::kInvalidArg);
  if (!KeySetHasKey(*entry)) return Fail(error::kNoKeyProperty);
  // The host may refuse this use of the key (a web page the user did not
  // allow): the signing then fails as it does without the key.
  if (!AllowKeyUse(signer, KeyUse::kSign, content)) return Fail(error::kNoKeyProperty);
  const SignDigest digest = MessageAlgorithms::Configured().digest;
  if (entry->token) return SignWithTokenKey(out_message, *entry, content, detached, digest);
  UniquePkey key = LoadPrivateKey(*entry);
  if (!key) return Fail(error::kNoKeyProperty);
  EnsureOpenSslProviders();
  // No signed attributes and no S/MIME capabilities: the signature covers
  // the content's digest directly, and the one certificate is the signer's.
  // An RSA key signs with PKCS #1 v1.5, an elliptic-curve key with ECDSA.
  const int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOSMIMECAP | PKCS7_PARTIAL;
  UniquePkcs7 p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!p7 || PKCS7_sign_add_signer(p7.get(), cert, key.get(), EvpMdOf(digest), flags) == nullptr) {
    return Fail(error::kInvalidArg);
  }
  // The signature is made as a detached one, which only digests the
  // content; an attached message then takes the caller's bytes as its
  // content without a copy. The encoding is the same as when OpenSSL copies
  // the content in.
  if (PKCS7_set_detached(p7.get(), 1) != 1) return Fail(error::kInvalidArg);
  UniqueBio input = ReadOnlyBio(content);
  if (!input) return Fail(error::kNotEnoughMemory);
  if (PKCS7_final(p7.get(), input.get(), flags) != 1) return Fail(error::kInvalidArg);
  if (detached) return EncodeDer(p7.get(), out_message);
  PKCS7* inner = p7->d.sign->contents;
  if (inner == nullptr || !PKCS7_type_is_data(inner) || inner->d.data != nullptr) {
    return Fail(error::kInvalidArg);
  }
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  if (octets == nullptr) return Fail(error::kNotEnoughMemory);
  static uint8_t empty = 0;
  ASN1_STRING_set0(octets, content.empty() ? &empty : const_cast<uint8_t*>(content.data()),
                   static_cast<int>(content.size()));
  inner->d.data = octets;
  p7->detached = 0;
  Outcome<> encoded = EncodeDer(p7.get(), out_message);
  // The bytes are the caller's: take them back out before the message is
  // freed (ASN1_STRING_set0 would free them).
  octets->data = nullptr;
  octets->length = 0;
  return encoded;
}

namespace {

Outcome<> VerifyAttached(std::vector<uint8_t>& out_content, CertContext& out_signer,
                         std::span<const uint8_t> message, bool release_message) {
  ErrorQueueGuard errors;
  Outcome<UniquePkcs7> parsed = ParseMessage(message);
  if (!parsed) return Fail(parsed.error());
  const UniquePkcs7& p7 = parsed.value();
  CertContext signer;
  if (Outcome<> verified = VerifyParsed(p7.get(), nullptr, signer); !verified) return verified;
  // A verified message that carries plain data is not read again: the data
  // is taken from the parsed form, which cannot fail but for memory (and
  // that ends the caller's core). Other content may fail to be read, and
  // the caller then reads the message once more.
  const PKCS7* inner = p7->d.sign->contents;
  if (release_message && inner != nullptr && PKCS7_type_is_data(inner) &&
      inner->d.data != nullptr) {
    wide::ReleasePages(message.data(), message.data() + message.size());
  }
  if (Outcome<> content = ContentOf(p7.get(), out_content); !content) return content;
  out_signer = std::move(signer);
  return {};
}

}  // namespace

Outcome<> VerifyAttachedMessage(std::vector<uint8_t>& out_content, CertContext& out_signer,
                                std::span<const uint8_t> message) {
  return VerifyAttached(out_content, out_signer, message, false);
}

Outcome<> VerifyAttachedMessageReleasing(std::vector<uint8_t>& out_content, CertContext& out_signer,
                                         std::span<const uint8_t> message) {
  return VerifyAttached(out_content, out_signer, message, true);
}

Outcome<> VerifyDetachedMessage(CertContext& out_signer, std::span<const uint8_t> message,
                                std::span<const uint8_t> content) {
  ErrorQueueGuard errors;
  Outcome<UniquePkcs7> parsed = ParseMessage(message);
  if (!parsed) return Fail(parsed.error());
  return VerifyParsed(parsed.value().get(), &content, out_signer);
}

Outcome<> EncryptMessage(std::vector<uint8_t>& out_message, const CertContext& recipient,
                         std::span<const uint8_t> content) {
  ErrorQueueGuard errors;
  return Envelope(out_message, recipient, content, NID_pkcs7_data);
}

Outcome<> DecryptMessage(std::vector<uint8_t>& out_content, CertContext& out_exchange_cert,
                         const CertStore& store, std::span<const uint8_t> message) {
  ErrorQueueGuard errors;
  return OpenEnvelope(out_content, out_exchange_cert, store, message);
}

Outcome<> EncryptMessageReleasing(std::vector<uint8_t>& out_message, const CertContext& recipient,
                                  std::span<const uint8_t> content) {
  ErrorQueueGuard errors;
  return Envelope(out_message, recipient, content, NID_pkcs7_data, true);
}

Outcome<> DecryptMessageReleasing(std::vector<uint8_t>& out_content, CertContext& out_exchange_cert,
                                  const CertStore& store, std::span<const uint8_t> message) {
  ErrorQueueGuard errors;
  return OpenEnvelope(out_content, out_exchange_cert, store, message, true);
}

Outcome<> SignAndEncryptMessage(std::vector<uint8_t>& out_message, const CertContext& signer,
                                const CertContext& recipient, std::span<const uint8_t> content) {
  std::vector<uint8_t> signed_message;
  if (Outcome<> signing = SignMessage(signed_message, signer, content, false); !signing) {
    return signing;
  }
  ErrorQueueGuard errors;
  return Envelope(out_message, recipient, signed_message, NID_pkcs7_signed);
}

Outcome<> DecryptAndVerifyMessage(std::vector<uint8_t>& out_content, CertContext& out_exchange_cert,
                                  CertContext& out_signer, const CertStore& store,
                                  std::span<const uint8_t> message) {
  std::vector<uint8_t> signed_message;
  CertContext exchange;
  {
    ErrorQueueGuard errors;
    if (Outcome<> opened = OpenEnvelope(signed_message, exchange, store, message); !opened) {
      return opened;
    }
  }
  if (Outcome<> verified = VerifyAttachedMessage(out_content, out_signer, signed_message);
      !verified) {
    return verified;
  }
  out_exchange_cert = std::move(exchange);
  return {};
}

Outcome<> HashMessage(std::vector<uint8_t>& out_message, std::span<const uint8_t> content) {
  // ContentInfo ::= SEQUENCE { contentType digestedData (1.2.840.113549.1.7.5),
  //   content [0] EXPLICIT DigestedData }
  // DigestedData ::= SEQUENCE { version INTEGER (0),
  //   digestAlgorithm AlgorithmIdentifier, contentInfo ContentInfo,
  //   digest OCTET STRING }                                   (RFC 2315, 12)
  // The inner ContentInfo is data (1.2.840.113549.1.7.1) carrying the content.
  static constexpr uint8_t kOidDigestedData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                 0xF7, 0x0D, 0x01, 0x07, 0x05};
  static constexpr uint8_t kOidData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                         0xF7, 0x0D, 0x01, 0x07, 0x01};
  static constexpr uint8_t kVersion0[] = {0x02, 0x01, 0x00};
  // SHA-1 (1.3.14.3.2.26) with NULL parameters.
  static constexpr uint8_t kSha1Algorithm[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                               0x03, 0x02, 0x1A, 0x05, 0x00};
  uint8_t digest[SHA_DIGEST_LENGTH];
  if (SHA1(content.data(), content.size(), digest) == nullptr) return Fail(error::kInvalidArg);

  const size_t octets = HeaderSize(content.size()) + content.size();
  const size_t explicit_content = HeaderSize(octets) + octets;
  const size_t inner_body = sizeof kOidData + explicit_content;
  const size_t inner = HeaderSize(inner_body) + inner_body;
  const size_t digest_field = 2 + sizeof digest;
  const size_t digested_body = sizeof kVersion0 + sizeof kSha1Algorithm + inner + digest_field;
  const size_t digested = HeaderSize(digested_body) + digested_body;
  const size_t outer_explicit = HeaderSize(digested) + digested;
  const size_t outer_body = sizeof kOidDigestedData + outer_explicit;

  std::vector<uint8_t>& out = out_message;
  out.clear();
  out.reserve(HeaderSize(outer_body) + outer_body);
  auto put = [&out](std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  PutHeader(out, asn1::kTagSequence, outer_body);
  put(kOidDigestedData);
  PutHeader(out, asn1::kTagContext0, digested);
  PutHeader(out, asn1::kTagSequence, digested_body);
  put(kVersion0);
  put(kSha1Algorithm);
  PutHeader(out, asn1::kTagSequence, inner_body);
  put(kOidData);
  PutHeader(out, asn1::kTagContext0, octets);
  PutHeader(out, asn1::kTagOctetString, content.size());
  put(content);
  PutHeader(out, asn1::kTagOctetString, sizeof digest);
  put(digest);
  return {};
}

}  // namespace tallowmark::platform
