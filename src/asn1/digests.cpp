/*
 * Maps each DigestAlgorithm to its lower-case name and digest length through one table, and
 * computes a digest in one pass by running the matching init, update and final steps of the SHA-1
 * or SHA-2 code. DigestOctets and DigestAlgorithmName look an algorithm up in the table;
 * DigestAlgorithmFromName looks a name up and compares it exactly, so case or spacing differences
 * give nullopt.
 */
#include "asn1/digests.h"

#include "asn1/sha1.h"
#include "asn1/sha2.h"

namespace tallowmark::asn1 {

namespace {

struct Entry {
  DigestAlgorithm algorithm;
  std::string_view name;
  size_t octets;
};

constexpr Entry kEntries[] = {
    {DigestAlgorithm::kSha1, "sha1", kSha1DigestOctets},
    {DigestAlgorithm::kSha256, "sha256", kSha256DigestOctets},
    {DigestAlgorithm::kSha384, "sha384", kSha384DigestOctets},
    {DigestAlgorithm::kSha512, "sha512", kSha512DigestOctets},
};

// Linear search over the four rows; the first row whose algorithm matches is returned.
const Entry& Find(DigestAlgorithm algorithm) {
  for (const Entry& e : kEntries) {
    if (e.algorithm == algorithm) return e;
  }
  return kEntries[0];  // unreachable: every enumerator has a row
}

}  // namespace

size_t DigestOctets(DigestAlgorithm algorithm) { return Find(algorithm).octets; }

std::string_view DigestAlgorithmName(DigestAlgorithm algorithm) { return Find(algorithm).name; }

std::optional<DigestAlgorithm> DigestAlgorithmFromName(std::string_view name) {
  for (const Entry& e : kEntries) {
    if (e.name == name) return e.algorithm;
  }
  return std::nullopt;
}

size_t DigestOf(DigestAlgorithm algorithm, std::span<const uint8_t> data,
                std::span<uint8_t, kMaxDigestOctets> out) {
  // Each case hashes data in a single update and writes only the fixed-size front slice of out,
  // leaving the rest of out as it was. SHA-384 uses the SHA-512 context and update with its own
  // init and final; a value outside the four enumerators writes nothing and returns 0.
  switch (algorithm) {
    case DigestAlgorithm::kSha1: {
      Sha1Context ctx;
      Sha1Init(ctx);
      Sha1Update(ctx, data);
      Sha1Final(out.first<kSha1DigestOctets>(), ctx);
      return kSha1DigestOctets;
    }
    case DigestAlgorithm::kSha256: {
      Sha256Context ctx;
      Sha256Init(ctx);
      Sha256Update(ctx, data);
      Sha256Final(out.first<kSha256DigestOctets>(), ctx);
      return kSha256DigestOctets;
    }
    case DigestAlgorithm::kSha384: {
      Sha512Context ctx;
      Sha384Init(ctx);
      Sha512Update(ctx, data);
      Sha384Final(out.first<kSha384DigestOctets>(), ctx);
      return kSha384DigestOctets;
    }
    case DigestAlgorithm::kSha512: {
      Sha512Context ctx;
      Sha512Init(ctx);
      Sha512Update(ctx, data);
      Sha512Final(out.first<kSha512DigestOctets>(), ctx);
      return kSha512DigestOctets;
    }
  }
  return 0;
}

}  // namespace tallowmark::asn1
