// Fuzzes the certificate reader: ParseCertificate, the key extraction and
// the certificate list with its DN and issuer texts.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asn1/cert_reader.h"

using namespace tallowmark::asn1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> der(data, size);
  ParsedCertificate cert;
  if (ParseCertificate(der, cert) == kCertOk) {
    RsaPublicKey key;
    // A key the reader hands out always fits its fields.
    if (ExtractRsaPublicKey(cert.public_key_algorithm, cert.public_key, key) == kCertOk &&
        key.bits > 8 * kRsaKeyFieldOctets) {
      std::abort();
    }
  }
  std::vector<uint8_t> list = MakeCertList(der);
  CertSummary summary;
  std::array<char, kDnTextOctets> dn;
  dn.fill('#');
  if (ReadCertList(list, summary, dn) == 1) {
    if (std::memchr(dn.data(), 0, dn.size()) == nullptr) std::abort();
    if (std::memchr(summary.issuer_tagged.data(), 0, summary.issuer_tagged.size()) == nullptr)
      std::abort();
  }
  // The raw input as a list too, for the entry walk.
  (void)ReadCertList(der, summary, {});
  return 0;
}
