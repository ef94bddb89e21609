#include "asn1/digest_info.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "asn1/der_element.h"

namespace tallowmark::asn1 {

namespace {

struct KnownAlgorithm {
  std::array<uint8_t, 9> oid;  // the OBJECT IDENTIFIER's content octets
  size_t oid_length;
  DigestAlgorithm algorithm;
};

constexpr KnownAlgorithm kAlgorithms[] = {
    {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, DigestAlgorithm::kSha1},  // sha1 1.3.14.3.2.26
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
     9,
     DigestAlgorithm::kSha256},  // sha256 2.16.840.1.101.3.4.2.1
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
     9,
     DigestAlgorithm::kSha384},  // sha384 2.16.840.1.101.3.4.2.2
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
     9,
     DigestAlgorithm::kSha512},  // sha512 2.16.840.1.101.3.4.2.3
};

// ReadElement takes one element with tag `tag` from the front of `in`. A
// DigestInfo of the known algorithms is at most 83 octets, so lengths have
// at most one length octet after 0x81, and DER wants the short form below
// 128.
bool ReadElement(std::span<const uint8_t>& in, uint8_t tag, std::span<const uint8_t>& content) {
  std::span<const uint8_t> rest = in;
  Tlv element;
  if (!ReadTlv(rest, element) || element.tag != tag) return false;
  const size_t header = element.whole.size() - element.content.size();
  if (header > 3 || (header == 3 && element.content.size() < 0x80)) return false;
  content = element.content;
  in = rest;
  return true;
}

}  // namespace

std::optional<DigestInfoView> ReadDigestInfo(std::span<const uint8_t> data) {
  std::span<const uint8_t> info, algorithm, oid, digest, params;
  if (!ReadElement(data, kTagSequence, info) || !data.empty()) return std::nullopt;
  if (!ReadElement(info, kTagSequence, algorithm) || !ReadElement(info, kTagOctetString, digest) ||
      !info.empty()) {
    return std::nullopt;
  }
  if (!ReadElement(algorithm, kTagOid, oid)) return std::nullopt;
  if (!algorithm.empty() &&
      (!ReadElement(algorithm, kTagNull, params) || !params.empty() || !algorithm.empty())) {
    return std::nullopt;
  }
  for (const KnownAlgorithm& known : kAlgorithms) {
    if (oid.size() == known.oid_length && std::equal(oid.begin(), oid.end(), known.oid.begin()) &&
        digest.size() == DigestOctets(known.algorithm)) {
      return DigestInfoView{known.algorithm, digest};
    }
  }
  return std::nullopt;
}

}  // namespace tallowmark::asn1
