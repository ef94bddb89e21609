#include "asn1/digest_info.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tallowmark::asn1 {

namespace {

struct DigestAlgorithm {
  std::array<uint8_t, 9> oid;  // the OBJECT IDENTIFIER's content octets
  size_t oid_length;
  size_t digest_length;
};

constexpr DigestAlgorithm kAlgorithms[] = {
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 8, 16},        // md5 1.2.840.113549.2.5
    {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, 20},                          // sha1 1.3.14.3.2.26
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9, 28},  // sha224
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, 32},  // sha256
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9, 48},  // sha384
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9, 64},  // sha512
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05}, 9, 28},  // sha512-224
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06}, 9, 32},  // sha512-256
};

constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagOctetString = 0x04;

// ReadElement takes one element with tag `tag` from the front of `in`. The
// data of a block is at most 128 octets, so lengths have at most one
// length octet after 0x81, and DER wants the short form below 128.
bool ReadElement(std::span<const uint8_t>& in, uint8_t tag, std::span<const uint8_t>& content) {
  if (in.size() < 2 || in[0] != tag) return false;
  size_t length = in[1];
  size_t header = 2;
  if (length == 0x81) {
    if (in.size() < 3 || in[2] < 0x80) return false;
    length = in[2];
    header = 3;
  } else if (length > 0x7F) {
    return false;
  }
  if (in.size() - header < length) return false;
  content = in.subspan(header, length);
  in = in.subspan(header + length);
  return true;
}

}  // namespace

bool IsDigestInfo(std::span<const uint8_t> data) {
  std::span<const uint8_t> info, algorithm, oid, digest, params;
  if (!ReadElement(data, kTagSequence, info) || !data.empty()) return false;
  if (!ReadElement(info, kTagSequence, algorithm) || !ReadElement(info, kTagOctetString, digest) ||
      !info.empty()) {
    return false;
  }
  if (!ReadElement(algorithm, kTagOid, oid)) return false;
  if (!algorithm.empty() &&
      (!ReadElement(algorithm, kTagNull, params) || !params.empty() || !algorithm.empty())) {
    return false;
  }
  return std::any_of(std::begin(kAlgorithms), std::end(kAlgorithms),
                     [&](const DigestAlgorithm& known) {
                       return oid.size() == known.oid_length &&
                              std::equal(oid.begin(), oid.end(), known.oid.begin()) &&
                              digest.size() == known.digest_length;
                     });
}

}  // namespace tallowmark::asn1
