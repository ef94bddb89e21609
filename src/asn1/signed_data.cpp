#include "asn1/signed_data.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "asn1/bignum_rsa.h"
#include "asn1/der_element.h"
#include "asn1/der_reader.h"
#include "asn1/digest_info.h"
#include "asn1/digests.h"

namespace tallowmark::asn1 {

namespace {

// 1.2.840.113549.1.9.4 messageDigest (PKCS #9), as the arcs `O` yields.
constexpr uint32_t kMessageDigestArcs[] = {1, 2, 840, 113549, 1, 9, 4};

constexpr int32_t kTagCertificates = 0;   // [0] IMPLICIT in SignedData
constexpr int32_t kTagCrls = 1;           // [1] IMPLICIT in SignedData
constexpr int32_t kTagAuthenticated = 0;  // [0] IMPLICIT in SignerInfo
constexpr int32_t kTagUnauthenticated = 1;

// Opens a reader over an element the walk has read; null for none.
std::unique_ptr<DerReader> OpenElement(const std::vector<uint8_t>& element) {
  if (element.empty()) return nullptr;
  return DerOpen(element);
}

bool IsMessageDigest(const ArcList& arcs) {
  std::span<const uint32_t> got = arcs.View();
  return std::equal(got.begin(), got.end(), std::begin(kMessageDigestArcs),
                    std::end(kMessageDigestArcs));
}

// The first k octets of the signature through the first certificate's key.
// Returns 1 with the block's DigestInfo in info (pointing into data), 0
// when the RSA operation fails or the block holds no DigestInfo of a known
// digest, -1 when the certificate list cannot be read.
int ApplyPublicKey(std::span<const uint8_t> signature, std::span<const uint8_t> cert_list,
                   std::array<uint8_t, kRsaMaxModulusOctets>& data, DigestInfoView& info) {
  CertSummary summary;
  if (ReadCertList(cert_list, summary, {}) != 1) return -1;
  BigNum n;
  BigNum e;
  if (BnFromOctets(n, summary.public_key.modulus) < 0 ||
      BnFromOctets(e, summary.public_key.exponent) < 0) {
    return 0;
  }
  size_t k = static_cast<size_t>(BnOctetLength(n));
  if (signature.size() < k) return 0;
  int rc = RsaPublicOp(signature.first(k), n, e, data);
  if (rc < 0) return 0;
  // The data after the padding must be one DigestInfo and nothing else:
  // with a small public exponent, a block whose tail is not looked at can
  // be made without the key (an integer root of a chosen padded value).
  auto read = ReadDigestInfo(std::span<const uint8_t>(data.data(), static_cast<size_t>(rc)));
  if (!read) return 0;
  info = *read;
  return 1;
}

// SignedData ::= SEQUENCE {
//      version           Version,
//      digestAlgorithms  DigestAlgorithmIdentifiers,
//      contentInfo       ContentInfo,
//      certificates      [0] IMPLICIT ExtendedCertificatesAndCertificates OPTIONAL,
//      crls              [1] IMPLICIT CertificateRevocationLists OPTIONAL,
//      signerInfos       SignerInfos }
// SignerInfo ::= SEQUENCE {
//      version                    Version,
//      issuerAndSerialNumber      IssuerAndSerialNumber,
//      digestAlgorithm            DigestAlgorithmIdentifier,
//      authenticatedAttributes    [0] IMPLICIT Attributes OPTIONAL,
//      digestEncryptionAlgorithm  DigestEncryptionAlgorithmIdentifier,
//      encryptedDigest            EncryptedDigest,
//      unauthenticatedAttributes  [1] IMPLICIT Attributes OPTIONAL }
// (RFC 2315 sections 7, 9.1 and 9.2)
//
// The results of most scans are not looked at: every output starts empty,
// so a scan that fails leaves nothing behind, and the emptiness checks
// below catch what matters.
int32_t WalkSignedData(std::span<const uint8_t> blob, std::vector<uint8_t>& cert_list,
                       std::vector<uint8_t>& digest, DigestAlgorithm& algorithm) {
  if (blob.empty()) return kSignedDataUnreadable;
  std::vector<uint8_t> signed_data;
  {
    auto reader = DerOpen(blob);
    if (!reader) return kSignedDataUnreadable;
    ArcList content_type;
    (void)DerScan(*reader, "{O($)}", {&content_type, &signed_data});
  }
  auto signed_reader = OpenElement(signed_data);
  if (!signed_reader) return kSignedDataUnreadable;
  DerReader& s = *signed_reader;

  int32_t version = 0;
  std::vector<uint8_t> skipped;
  (void)DerScan(s, "{i$", {&version, &skipped});
  skipped.clear();
  (void)DerScan(s, "$", {&skipped});

  DerTag tag;
  (void)DerScan(s, "t", {&tag});
  if (tag.number == kTagCertificates) {
    std::vector<uint8_t> certificates;
    // Announced but unreadable: stop rather than go on with stale data.
    if (DerScan(s, "$", {&certificates}) != 0) return kSignedDataUnreadable;
    auto cert_reader = OpenElement(certificates);
    std::vector<uint8_t> first;
    if (cert_reader && DerScan(*cert_reader, "($", {&first}) == 0) cert_list = MakeCertList(first);
  }
  tag = DerTag{};
  (void)DerScan(s, "t", {&tag});
  if (tag.number == kTagCrls) {
    skipped.clear();
    if (DerScan(s, "$", {&skipped}) != 0) return kSignedDataUnreadable;
  }
  std::vector<uint8_t> signer_info;
  (void)DerScan(s, "[$]", {&signer_info});
  signed_reader.reset();
  auto signer_reader = OpenElement(signer_info);
  if (!signer_reader) return kSignedDataUnreadable;
  DerReader& i = *signer_reader;

  skipped.clear();
  version = 0;
  (void)DerScan(i, "{i$", {&version, &skipped});
  skipped.clear();
  (void)DerScan(i, "$", {&skipped});

  std::vector<uint8_t> signed_attributes;
  tag = DerTag{};
  (void)DerScan(i, "t", {&tag});
  if (tag.number == kTagAuthenticated) {
    std::vector<uint8_t> attributes;
    if (DerScan(i, "$", {&attributes}) != 0) return kSignedDataUnreadable;
    // The signature covers the attributes with their SET OF tag, not [0].
    signed_attributes = attributes;
    signed_attributes[0] = kTagSet;
    auto attribute_reader = DerOpen(attributes);
    if (attribute_reader && DerScan(*attribute_reader, "(") == 0) {
      while (true) {
        ArcList type;
        std::vector<uint8_t> values;
        if (DerScan(*attribute_reader, "{O$}", {&type, &values}) < 0) break;
        if (!IsMessageDigest(type)) continue;
        digest.clear();
        auto value_reader = OpenElement(values);
        if (value_reader) (void)DerScan(*value_reader, "(o)", {&digest});
      }
    }
  }

  skipped.clear();
  (void)DerScan(i, "$", {&skipped});
  std::vector<uint8_t> encrypted_digest;
  (void)DerScan(i, "$", {&encrypted_digest});
  tag = DerTag{};
  (void)DerScan(i, "t", {&tag});
  if (tag.number == kTagUnauthenticated) {
    skipped.clear();
    if (DerScan(i, "$", {&skipped}) != 0) return kSignedDataUnreadable;
  }
  (void)DerScan(i, "}");
  signer_reader.reset();

  auto signature_reader = OpenElement(encrypted_digest);
  if (!signature_reader) return kSignedDataUnreadable;
  std::vector<uint8_t> signature;
  if (DerScan(*signature_reader, "o", {&signature}) != 0) return kSignedDataUnreadable;

  if (!signed_attributes.empty()) {
    return CheckAttributeSignature(signed_attributes, signature, cert_list, algorithm) == 1
               ? kSignedDataOk
               : kSignedDataAttributesBad;
  }
  return CheckPlainSignature(signature, digest, algorithm, cert_list) == 1 ? kSignedDataOk
                                                                           : kSignedDataPlainBad;
}

}  // namespace

int32_t CheckSignedData(std::span<const uint8_t> blob, std::vector<uint8_t>& cert_list,
                        std::vector<uint8_t>& digest) {
  DigestAlgorithm algorithm = DigestAlgorithm::kSha1;
  return CheckSignedData(blob, cert_list, digest, algorithm);
}

int32_t CheckSignedData(std::span<const uint8_t> blob, std::vector<uint8_t>& cert_list,
                        std::vector<uint8_t>& digest, DigestAlgorithm& algorithm) {
  cert_list.clear();
  digest.clear();
  algorithm = DigestAlgorithm::kSha1;
  int32_t rc = kSignedDataUnreadable;
  try {
    rc = WalkSignedData(blob, cert_list, digest, algorithm);
  } catch (const std::bad_alloc&) {
    rc = kSignedDataUnreadable;
  }
  if (rc != kSignedDataOk) {
    cert_list = {};
    digest = {};
  }
  return rc;
}

int CheckPlainSignature(std::span<const uint8_t> signature, std::vector<uint8_t>& digest,
                        DigestAlgorithm& algorithm, std::span<const uint8_t> cert_list) {
  std::array<uint8_t, kRsaMaxModulusOctets> data{};
  DigestInfoView info{};
  int rc = ApplyPublicKey(signature, cert_list, data, info);
  if (rc != 1) return rc;
  digest.assign(info.digest.begin(), info.digest.end());
  algorithm = info.algorithm;
  return 1;
}

int CheckAttributeSignature(std::span<const uint8_t> attributes, std::span<const uint8_t> signature,
                            std::span<const uint8_t> cert_list, DigestAlgorithm& algorithm) {
  std::array<uint8_t, kRsaMaxModulusOctets> data{};
  DigestInfoView info{};
  int rc = ApplyPublicKey(signature, cert_list, data, info);
  if (rc != 1) return rc;
  // The attributes are hashed with the digest the block names, so a
  // signature over them made with SHA-256 is checked with SHA-256.
  std::array<uint8_t, kMaxDigestOctets> hash{};
  size_t length = DigestOf(info.algorithm, attributes, hash);
  if (!std::equal(hash.begin(), hash.begin() + static_cast<ptrdiff_t>(length), info.digest.begin(),
                  info.digest.end())) {
    return 0;
  }
  algorithm = info.algorithm;
  return 1;
}

std::optional<std::span<const uint8_t>> IssuerNameFromTaggedText(
    std::span<const uint8_t, kIssuerTaggedTextOctets> tagged) {
  // The text ends at its first zero octet.
  std::span<const uint8_t> text(
      tagged.data(),
      static_cast<size_t>(std::find(tagged.begin(), tagged.end(), 0) - tagged.begin()));
  for (uint8_t wanted :
       {uint8_t{kOidCommonName}, uint8_t{kOidOrganizationalUnit}, uint8_t{kOidOrganization}}) {
    auto found_at = std::find(text.begin(), text.end(), wanted);
    if (found_at == text.end()) continue;
    size_t found = static_cast<size_t>(found_at - text.begin());
    size_t start = found;
    for (size_t k = found; k-- > 0;) {
      if (k == 0) {
        start = 0;  // the first octet of the text starts the name, whatever it is
        break;
      }
      if (text[k] < 0x20 || text[k] > 0x7E) break;
      start = k;
    }
    return text.subspan(start, found - start);
  }
  return std::nullopt;
}

int32_t ReadBlobSigner(std::span<const uint8_t> blob, std::span<char, kDnTextOctets> dn_text,
                       std::span<char, kIssuerNameOctets> issuer_name) {
  std::vector<uint8_t> cert_list;
  std::vector<uint8_t> digest;
  if (CheckSignedData(blob, cert_list, digest) < 0) return kBlobSignerFailed;
  std::array<char, kDnTextOctets> dn{};
  CertSummary summary;
  if (ReadCertList(cert_list, summary, dn) != 1) return kBlobSignerFailed;
  std::copy(dn.begin(), dn.end(), dn_text.begin());
  if (auto name = IssuerNameFromTaggedText(summary.issuer_tagged)) {
    size_t length = std::min(name->size(), issuer_name.size() - 1);
    std::memcpy(issuer_name.data(), name->data(), length);
    issuer_name[length] = '\0';
  }
  return 1;
}

}  // namespace tallowmark::asn1
