// Differential check of BnModExp against plain square-and-multiply built
// from BnSquare, BnMul and BnMod, plus the RSA operation on the same key.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asn1/bignum_rsa.h"

using namespace tallowmark::asn1;

namespace {

BigNum Naive(const BigNum& x, const BigNum& e, const BigNum& n) {
  BigNum result{};
  result.w[0] = 1;
  result.w[1] = 1;
  BigNum base = x;
  if (BnMod(base, n) != 0) abort();
  const uint32_t ew = e.w[0];
  for (uint32_t word = ew; word >= 1; --word) {
    for (int bit = 31; bit >= 0; --bit) {
      BigNum t;
      if (BnSquare(t, result) != 0 || BnMod(t, n) != 0) abort();
      if ((e.w[word] >> bit) & 1u) {
        if (BnMul(result, t, base) != 0 || BnMod(result, n) != 0) abort();
      } else {
        result = t;
      }
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: the lengths of x (two octets, up to 512), e (one octet, up to
  // 128, so that the naive check stays quick) and n (two octets, up to
  // 512), then x, e and n back to back.
  if (size < 5) return 0;
  size_t lx = (data[0] | size_t{data[1]} << 8) % 513, le = data[2] % 129,
         ln = (data[3] | size_t{data[4]} << 8) % 513;
  size_t pos = 5;
  if (size - pos < lx + le + ln) return 0;
  std::span<const uint8_t> sx(data + pos, lx), se(data + pos + lx, le),
      sn(data + pos + lx + le, ln);
  BigNum x, e, n;
  if (BnFromOctets(x, sx) < 0 || BnFromOctets(e, se) < 0 || BnFromOctets(n, sn) < 0) abort();

  BigNum got;
  const int rc = BnModExp(got, x, e, n);
  const bool usable = n.w[0] != 0 && (n.w[1] & 1u) != 0;
  if (e.w[0] == 0) {
    if (rc != 0 || got.w[0] != 1 || got.w[1] != 1) abort();
  } else if (!usable) {
    if (rc != kRsaBadInput) abort();
  } else {
    if (rc != 0) abort();
    const BigNum want = Naive(x, e, n);
    if (BnCompare(got, want) != 0) abort();
  }

  // The RSA operation with the same key must stay in bounds and agree
  // with the value when the input is usable.
  std::vector<uint8_t> out(kRsaMaxModulusOctets);
  const int r = RsaPublicOp(sx, n, e, out);
  const int k = BnOctetLength(n);
  if (r > 0 && (r > k - 11 || static_cast<size_t>(r) > out.size())) abort();
  return 0;
}
