// The parsed certificate behind every CertContext (crypto_internal.h): made
// by the stores and by the token source alike, so it sits below both.
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"
#include "text/hex.h"

namespace tallowmark::platform {

X509* CertEntry::x509() const {
  std::call_once(x509_once_, [this] {
    const unsigned char* p = der.data();
    x509_.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (x509_ && p != der.data() + der.size()) x509_.reset();
    // OpenSSL caches a certificate's extensions on first use, writing into
    // the object; filling the cache here, once, keeps two controls that
    // share the entry from racing on it.
    if (x509_) X509_check_purpose(x509_.get(), -1, 0);
  });
  return x509_.get();
}

const std::vector<std::u16string>& CertEntry::subject_folded() const {
  std::call_once(folded_once_, [this] {
    subject_folded_ = FoldedValues(subject());
    issuer_folded_ = FoldedValues(issuer());
  });
  return subject_folded_;
}

const std::vector<std::u16string>& CertEntry::issuer_folded() const {
  subject_folded();
  return issuer_folded_;
}

std::shared_ptr<const CertEntry> ParseCertEntry(std::span<const uint8_t> der, bool full,
                                                std::shared_ptr<const TokenKey> token) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }
  // TBSCertificate ::= SEQUENCE { version [0] EXPLICIT Version DEFAULT v1,
  //   serialNumber INTEGER, signature AlgorithmIdentifier, issuer Name,
  //   validity Validity, subject Name, subjectPublicKeyInfo, ... }
  //                                                      (RFC 5280, 4.1)
  // Validity ::= SEQUENCE { notBefore Time, notAfter Time }
  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
  //   subjectPublicKey BIT STRING }
  if (der.size() > kMaxStoreItemBytes) return nullptr;
  auto entry = std::make_shared<CertEntry>();
  entry->der.assign(der.begin(), der.end());
  const std::span<const uint8_t> own(entry->der);
  std::span<const uint8_t> input = own;
  Tlv cert, tbs, version, serial, algorithm, issuer, validity, subject, spki;
  if (!ReadTlv(input, cert) || cert.tag != asn1::kTagSequence || !input.empty()) return nullptr;
  std::span<const uint8_t> cert_fields = cert.content;
  if (!ReadTlv(cert_fields, tbs) || tbs.tag != asn1::kTagSequence) return nullptr;
  std::span<const uint8_t> fields = tbs.content;
  std::span<const uint8_t> peek = fields;
  if (ReadTlv(peek, version) && version.tag == asn1::kTagContext0) fields = peek;
  if (!ReadTlv(fields, serial) || serial.tag != asn1::kTagInteger || serial.content.empty() ||
      !ReadTlv(fields, algorithm) || algorithm.tag != asn1::kTagSequence ||
      !ReadTlv(fields, issuer) || issuer.tag != asn1::kTagSequence || !ReadTlv(fields, validity) ||
      validity.tag != asn1::kTagSequence || !ReadTlv(fields, subject) ||
      subject.tag != asn1::kTagSequence || !ReadTlv(fields, spki) ||
      spki.tag != asn1::kTagSequence) {
    return nullptr;
  }
  entry->serial_le.assign(serial.content.rbegin(), serial.content.rend());
  entry->issuer_offset = static_cast<size_t>(issuer.whole.data() - own.data());
  entry->issuer_length = issuer.whole.size();
  entry->subject_offset = static_cast<size_t>(subject.whole.data() - own.data());
  entry->subject_length = subject.whole.size();

  std::span<const uint8_t> times = validity.content;
  for (uint64_t* out : {&entry->not_before, &entry->not_after}) {
    Tlv time;
    if (!ReadTlv(times, time)) return nullptr;
    const unsigned char* p = time.whole.data();
    ASN1_TIME* parsed = d2i_ASN1_TIME(nullptr, &p, static_cast<long>(time.whole.size()));
    *out = FileTimeOf(parsed);
    ASN1_TIME_free(parsed);
  }

  std::span<const uint8_t> key_fields = spki.content;
  Tlv key_algorithm, key_bits;
  if (!ReadTlv(key_fields, key_algorithm) || !ReadTlv(key_fields, key_bits) ||
      key_bits.tag != asn1::kTagBitString || key_bits.content.empty()) {
    return nullptr;
  }
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(key_bits.content.data() + 1, key_bits.content.size() - 1, digest);
  entry->key_id = HexText(digest);
  SHA1(own.data(), own.size(), digest);
  entry->thumbprint = HexText(digest);

  if (full && entry->x509() == nullptr) return nullptr;
  entry->token = std::move(token);
  return entry;
}

}  // namespace tallowmark::platform
