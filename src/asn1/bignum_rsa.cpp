#include "asn1/bignum_rsa.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tallowmark::asn1 {
namespace {

// Word kernels. A value here is a plain array of words, least significant
// first, with an explicit length; the BigNum wrappers below check the sizes
// before calling in, so the kernels do not.

struct Wide {
  uint32_t lo;
  uint32_t hi;
};

#if defined(TALLOWMARK_BN_HALF_PRODUCTS)
// MulAdd2 = a * b + c + d, assembled from four 16 x 16-bit products with
// explicit carries, using 32-bit operations only. Kept so that the
// arithmetic can be built and measured in this form; it gives the same
// words as the native product.
inline Wide MulAdd2(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint32_t al = a & 0xFFFFu, ah = a >> 16, bl = b & 0xFFFFu, bh = b >> 16;
  const uint32_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  uint32_t mid = lh + hl;
  uint32_t hi = hh + (mid < lh ? 0x10000u : 0u);
  uint32_t lo = ll + (mid << 16);
  hi += (mid >> 16) + (lo < ll ? 1u : 0u);
  lo += c;
  hi += lo < c ? 1u : 0u;
  lo += d;
  hi += lo < d ? 1u : 0u;
  return {lo, hi};
}
#else
inline Wide MulAdd2(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint64_t t = uint64_t{a} * b + c + d;
  return {static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
}
#endif

// r[0..n) += a[0..n) * b; returns the carry word.
inline uint32_t MulAddRow(uint32_t* r, const uint32_t* a, size_t n, uint32_t b) {
  uint32_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const Wide t = MulAdd2(a[i], b, r[i], carry);
    r[i] = t.lo;
    carry = t.hi;
  }
  return carry;
}

// r[0..n) -= a[0..n) * q; returns the borrow word.
inline uint32_t SubMulRow(uint32_t* r, const uint32_t* a, size_t n, uint32_t q) {
  uint32_t borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    const Wide p = MulAdd2(a[i], q, borrow, 0);
    const uint32_t before = r[i];
    r[i] = before - p.lo;
    borrow = p.hi + (before < p.lo ? 1u : 0u);
  }
  return borrow;
}

// r[0..n) -= a[0..n); returns the borrow bit.
inline uint32_t SubWords(uint32_t* r, const uint32_t* a, size_t n) {
  uint32_t borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = r[i], y = a[i];
    const uint32_t d = x - y;
    const uint32_t out = d - borrow;
    borrow = (x < y) | (d < borrow);
    r[i] = out;
  }
  return borrow;
}

// Compares a[0..n) with b[0..n) from the top.
inline int CompareWords(const uint32_t* a, const uint32_t* b, size_t n) {
  for (size_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

inline size_t Trim(const uint32_t* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

// r[0..2n) = a[0..n)^2: each cross product once, doubled, plus the squares.
void SquareWords(uint32_t* r, const uint32_t* a, size_t n) {
  std::fill(r, r + 2 * n, 0u);
  for (size_t i = 0; i + 1 < n; ++i) {
    r[i + n] = MulAddRow(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  }
  uint32_t top = 0;
  for (size_t i = 0; i < 2 * n; ++i) {
    const uint32_t v = r[i];
    r[i] = (v << 1) | top;
    top = v >> 31;
  }
  uint32_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const Wide sq = MulAdd2(a[i], a[i], r[2 * i], carry);
    r[2 * i] = sq.lo;
    const uint32_t hi = r[2 * i + 1] + sq.hi;
    carry = hi < sq.hi ? 1u : 0u;
    r[2 * i + 1] = hi;
  }
}

// Montgomery reduction of t[0..2w] (t[2w] is scratch and must be 0 on
// entry) into out[0..w): out = t R^-1 mod n, in [0, n]. t is destroyed.
void ReduceWords(uint32_t* out, uint32_t* t, const uint32_t* n, size_t w, uint32_t n_prime) {
  uint32_t top_carry = 0;
  for (size_t j = 0; j < w; ++j) {
    const uint32_t u = t[j] * n_prime;
    uint32_t carry = MulAddRow(t + j, n, w, u);
    // Propagate into the words above position j + w.
    for (size_t i = j + w; carry != 0 && i < 2 * w; ++i) {
      const uint32_t s = t[i] + carry;
      carry = s < carry ? 1u : 0u;
      t[i] = s;
    }
    top_carry += carry;
  }
  uint32_t* r = t + w;
  if (top_carry != 0 || CompareWords(r, n, w) > 0) SubWords(r, n, w);
  std::memcpy(out, r, w * sizeof(uint32_t));
}

// Product: the 64-bit product of two words (from 16-bit halves in that build).
inline uint64_t Product(uint32_t a, uint32_t b) {
  const Wide p = MulAdd2(a, b, 0, 0);
  return (uint64_t{p.hi} << 32) | p.lo;
}

// Column: a sum of 64-bit products, as three words (no product sum of a
// column of up to 256 products reaches 2^96).
struct Column {
  uint64_t low = 0;
  uint32_t high = 0;
  void Add(uint64_t p) {
    low += p;
    high += low < p ? 1u : 0u;
  }
  // AddColumn adds c.
  void AddColumn(const Column& c) {
    low += c.low;
    high += c.high + (low < c.low ? 1u : 0u);
  }
  // AddTwice adds 2 c.
  void AddTwice(const Column& c) {
    const uint64_t doubled = c.low << 1;
    low += doubled;
    high += (c.high << 1) + static_cast<uint32_t>(c.low >> 63) + (low < doubled ? 1u : 0u);
  }
  uint32_t Word() const { return static_cast<uint32_t>(low); }
  void Next() {
    low = (low >> 32) | (uint64_t{high} << 32);
    high = 0;
  }
};

// out[0..w) = a b R^-1 mod n, in [0, n], by product scanning: each column
// of the product a b + m n is summed at once, m's word chosen to clear the
// column while the low half is formed. The sums are independent products
// added into one column, so the processor overlaps the multiplications
// instead of waiting on a carry per word. out may be a or b.
void MontMulWords(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint32_t* n, size_t w,
                  uint32_t n_prime) {
  uint32_t m[kBnMaxModulusWords];
  uint32_t t[kBnMaxModulusWords + 1];
  Column column;
  for (size_t i = 0; i < w; ++i) {
    for (size_t j = 0; j < i; ++j) {
      column.Add(Product(a[j], b[i - j]));
      column.Add(Product(m[j], n[i - j]));
    }
    column.Add(Product(a[i], b[0]));
    m[i] = column.Word() * n_prime;
    column.Add(Product(m[i], n[0]));  // the column's low word is now zero
    column.Next();
  }
  for (size_t i = w; i < 2 * w; ++i) {
    for (size_t j = i - w + 1; j < w; ++j) {
      column.Add(Product(a[j], b[i - j]));
      column.Add(Product(m[j], n[i - j]));
    }
    t[i - w] = column.Word();
    column.Next();
  }
  t[w] = column.Word();
  if (t[w] != 0 || CompareWords(t, n, w) > 0) SubWords(t, n, w);
  std::memcpy(out, t, w * sizeof(uint32_t));
}

// MontSquareWords: a^2 R^-1 mod n; the cross products a[j] a[i - j] of a
// column appear twice and are formed once.
void MontSquareWords(uint32_t* out, const uint32_t* a, const uint32_t* n, size_t w,
                     uint32_t n_prime) {
  uint32_t m[kBnMaxModulusWords];
  uint32_t t[kBnMaxModulusWords + 1];
  Column column;
  auto add_square_column = [&](size_t i, size_t from, size_t to) {
    // The products a[j] a[i - j] for j in [from, to]: those below the
    // middle summed once and added twice, the middle one once.
    Column cross;
    const size_t end = std::min(to + 1, (i + 1) / 2);
    for (size_t j = from; j < end; ++j) cross.Add(Product(a[j], a[i - j]));
    column.AddTwice(cross);
    if (i % 2 == 0 && i / 2 >= from && i / 2 <= to) column.Add(Product(a[i / 2], a[i / 2]));
  };
  // The products m[j] n[i - j] go to two sums by the parity of j, so that
  // two chains of additions run side by side.
  auto add_reduction_column = [&](size_t i, size_t from, size_t to) {
    Column even, odd;
    size_t j = from;
    for (; j + 1 < to; j += 2) {
      even.Add(Product(m[j], n[i - j]));
      odd.Add(Product(m[j + 1], n[i - j - 1]));
    }
    if (j < to) even.Add(Product(m[j], n[i - j]));
    column.AddColumn(even);
    column.AddColumn(odd);
  };
  for (size_t i = 0; i < w; ++i) {
    add_square_column(i, 0, i);
    add_reduction_column(i, 0, i);
    m[i] = column.Word() * n_prime;
    column.Add(Product(m[i], n[0]));
    column.Next();
  }
  for (size_t i = w; i < 2 * w; ++i) {
    add_square_column(i, i - w + 1, w - 1);
    add_reduction_column(i, i - w + 1, w);
    t[i - w] = column.Word();
    column.Next();
  }
  t[w] = column.Word();
  if (t[w] != 0 || CompareWords(t, n, w) > 0) SubWords(t, n, w);
  std::memcpy(out, t, w * sizeof(uint32_t));
}

uint32_t Count(const BigNum& a) { return std::min<uint32_t>(a.w[0], kBnMaxWords); }
bool Valid(const BigNum& a) { return a.w[0] <= kBnMaxWords; }

void SetWords(BigNum& out, const uint32_t* words, size_t n) {
  n = Trim(words, n);
  std::memmove(out.w.data() + 1, words, n * sizeof(uint32_t));
  std::fill(out.w.begin() + 1 + static_cast<ptrdiff_t>(n), out.w.end(), 0u);
  out.w[0] = static_cast<uint32_t>(n);
}

void SetSmall(BigNum& out, uint32_t v) {
  out.w.fill(0);
  out.w[1] = v;
  out.w[0] = v != 0 ? 1u : 0u;
}

// Modulus checks shared by the Montgomery wrappers: 1..128 words.
bool MontModulusFits(const BigNum& n) { return n.w[0] >= 1 && n.w[0] <= kBnMaxModulusWords; }

// Copies a (at most w words, else false) into a zero-padded w-word array.
bool Widen(uint32_t* dst, const BigNum& a, size_t w) {
  if (!Valid(a) || a.w[0] > w) return false;
  std::fill(dst, dst + w, 0u);
  std::memcpy(dst, a.w.data() + 1, a.w[0] * sizeof(uint32_t));
  return true;
}

}  // namespace

std::string_view RsaErrorText(int code) {
  switch (code) {
    case kRsaOk: return "ok";
    case kRsaKeyGenerationFailed: return "RSA key generation failed";
    case kRsaBadInput: return "bad input argument(s)";
    case kRsaInvalidMpi: return "invalid MPI (length too large, etc.)";
    case kRsaCipherTooLarge: return "bad input cipher text (not less than modulus n)";
    case kRsaIncorrectFormat: return "incorrect format";
    case kRsaModulusTooShort: return "bad modulus (byte-length < 12)";
    case kRsaInvalidSignature: return "invalid signature string";
    case kRsaSignatureTooLarge: return "signature too large to be handled by this algorithm";
    case kRsaUnsupportedAlgorithm: return "unsupported algorithm";
    case kRsaBadAlgorithmParameter: return "bad algorithm parameter(s)";
    default: return "bad error code (FATAL ERROR)";
  }
}

int BnFromOctets(BigNum& out, std::span<const uint8_t> octets) {
  if (octets.size() > kRsaMaxModulusOctets) return -1;
  size_t start = 0;
  while (start < octets.size() && octets[start] == 0) ++start;
  const auto value = octets.subspan(start);
  out.w.fill(0);
  // The last octet is the lowest of word 1; the top word takes the rest.
  for (size_t i = 0; i < value.size(); ++i) {
    const size_t pos = value.size() - 1 - i;
    out.w[1 + i / 4] |= uint32_t{value[pos]} << (8 * (i % 4));
  }
  out.w[0] = static_cast<uint32_t>((value.size() + 3) / 4);
  return static_cast<int>(out.w[0]);
}

int BnToOctets(std::span<uint8_t> out, const BigNum& a, uint32_t k) {
  if (out.size() < k) return kRsaBadInput;
  const uint32_t count = Count(a);
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t word = i / 4;
    const uint8_t octet = word < count ? static_cast<uint8_t>(a.w[1 + word] >> (8 * (i % 4))) : 0;
    out[k - 1 - i] = octet;
  }
  return static_cast<int>((k + 3) / 4);
}

int BnCompare(const BigNum& a, const BigNum& b) {
  const uint32_t ca = Count(a), cb = Count(b);
  if (ca != cb) return ca > cb ? 1 : -1;
  return CompareWords(a.w.data() + 1, b.w.data() + 1, ca);
}

int BnCompareSmall(const BigNum& a, uint32_t v) {
  const uint32_t ca = Count(a);
  if (ca >= 2) return 1;
  const uint32_t x = ca == 1 ? a.w[1] : 0;
  return x > v ? 1 : (x < v ? -1 : 0);
}

int BnOctetLength(const BigNum& a) {
  const uint32_t ca = Count(a);
  if (ca == 0) return 0;
  const uint32_t top = a.w[ca];
  const int top_octets = top == 0 ? 0 : (32 - std::countl_zero(top) + 7) / 8;
  return static_cast<int>((ca - 1) * 4) + top_octets;
}

int BnMul(BigNum& out, const BigNum& a, const BigNum& b) {
  if (!Valid(a) || !Valid(b)) return kRsaBadInput;
  const size_t ca = a.w[0], cb = b.w[0];
  if (ca == 0 || cb == 0) {
    SetSmall(out, 0);
    return kRsaOk;
  }
  if (ca + cb > kBnMaxWords) return kRsaBadInput;
  uint32_t t[kBnMaxWords] = {};
  for (size_t i = 0; i < cb; ++i) t[i + ca] = MulAddRow(t + i, a.w.data() + 1, ca, b.w[1 + i]);
  SetWords(out, t, ca + cb);
  return kRsaOk;
}

int BnSquare(BigNum& out, const BigNum& a) {
  if (!Valid(a)) return kRsaBadInput;
  const size_t ca = a.w[0];
  if (2 * ca > kBnMaxWords) return kRsaBadInput;
  uint32_t t[kBnMaxWords + 1];
  SquareWords(t, a.w.data() + 1, ca);
  SetWords(out, t, 2 * ca);
  return kRsaOk;
}

int BnShiftLeft(BigNum& a, uint32_t bits) {
  if (!Valid(a)) return kRsaBadInput;
  const uint32_t ca = a.w[0];
  if (ca == 0) return kRsaOk;
  const uint32_t words = bits / 32, rest = bits % 32;
  const uint32_t spill = rest != 0 ? a.w[ca] >> (32 - rest) : 0;
  const uint64_t count = uint64_t{ca} + words + (spill != 0 ? 1 : 0);
  if (count > kBnMaxWords) return kRsaBadInput;
  uint32_t t[kBnMaxWords + 1] = {};
  for (uint32_t i = 0; i < ca; ++i) {
    const uint32_t v = a.w[1 + i];
    t[i + words] |= v << rest;
    if (rest != 0) t[i + words + 1] = v >> (32 - rest);
  }
  SetWords(a, t, static_cast<size_t>(count));
  return kRsaOk;
}

int BnShiftRight(BigNum& a, uint32_t bits) {
  if (!Valid(a)) return kRsaBadInput;
  const uint32_t ca = a.w[0];
  const uint32_t words = bits / 32, rest = bits % 32;
  if (words >= ca) {
    SetSmall(a, 0);
    return kRsaOk;
  }
  uint32_t t[kBnMaxWords] = {};
  const uint32_t n = ca - words;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t lo = a.w[1 + words + i];
    const uint32_t hi = i + 1 < n ? a.w[2 + words + i] : 0;
    t[i] = rest != 0 ? (lo >> rest) | (hi << (32 - rest)) : lo;
  }
  SetWords(a, t, n);
  return kRsaOk;
}

int BnMod(BigNum& a, const BigNum& n) {
  if (!Valid(a) || !Valid(n)) return kRsaBadInput;
  const size_t m = n.w[0];
  if (m == 0) return 1;
  const int cmp = BnCompare(a, n);
  if (cmp < 0) return kRsaOk;
  if (cmp == 0) {
    SetSmall(a, 0);
    return kRsaOk;
  }
  const size_t ca = a.w[0];
  // Normalise so that the divisor's top bit is set; the dividend may grow
  // by one word, which r has room for.
  const int s = std::countl_zero(n.w[m]);
  uint32_t d[kBnMaxWords];
  uint32_t r[kBnMaxWords + 2] = {};
  for (size_t i = 0; i < m; ++i) {
    d[i] = (n.w[1 + i] << s) | (s != 0 && i > 0 ? n.w[i] >> (32 - s) : 0);
  }
  for (size_t i = 0; i < ca; ++i) {
    r[i] = (a.w[1 + i] << s) | (s != 0 && i > 0 ? a.w[i] >> (32 - s) : 0);
  }
  r[ca] = s != 0 ? a.w[ca] >> (32 - s) : 0;
  const uint64_t divisor = uint64_t{d[m - 1]} + 1;  // 2^32 when the top word is all ones
  // Each window r[j .. j + m] stays below d * 2^32, so the estimate (which
  // never exceeds the true quotient word) fits in 32 bits and falls short
  // of it by at most a few; the loop after the subtraction makes up for it.
  for (size_t j = ca + 1 - m; j-- > 0;) {
    uint32_t* win = r + j;
    const uint64_t top2 = (uint64_t{win[m]} << 32) | win[m - 1];
    const uint32_t q = static_cast<uint32_t>(top2 / divisor);
    if (q != 0) win[m] -= SubMulRow(win, d, m, q);
    while (win[m] != 0 || CompareWords(win, d, m) >= 0) {
      win[m] -= SubWords(win, d, m);
    }
  }
  // Undo the normalisation on the remainder r[0..m).
  for (size_t i = 0; i < m; ++i) {
    r[i] = s != 0 ? (r[i] >> s) | (r[i + 1] << (32 - s)) : r[i];
  }
  SetWords(a, r, m);
  return kRsaOk;
}

uint32_t MontSetup(const BigNum& n) {
  const uint32_t n0 = n.w[0] != 0 ? n.w[1] : 0;
  // Newton's iteration doubles the correct low bits each step: 3, 6, 12, 24, 48.
  uint32_t x = n0;
  for (int i = 0; i < 4; ++i) x *= 2u - n0 * x;
  return 0u - x;
}

int MontReduce(BigNum& out, const BigNum& t, const BigNum& n, uint32_t n_prime) {
  if (!MontModulusFits(n) || !Valid(t)) return kRsaBadInput;
  const size_t w = n.w[0];
  if (t.w[0] > 2 * w) return kRsaBadInput;
  uint32_t tt[2 * kBnMaxModulusWords + 1] = {};
  std::memcpy(tt, t.w.data() + 1, t.w[0] * sizeof(uint32_t));
  uint32_t r[kBnMaxModulusWords];
  ReduceWords(r, tt, n.w.data() + 1, w, n_prime);
  SetWords(out, r, w);
  return kRsaOk;
}

int MontMul(BigNum& out, const BigNum& a, const BigNum& b, const BigNum& n, uint32_t n_prime) {
  if (!MontModulusFits(n)) return kRsaBadInput;
  const size_t w = n.w[0];
  uint32_t aw[kBnMaxModulusWords], bw[kBnMaxModulusWords], r[kBnMaxModulusWords];
  if (!Widen(aw, a, w) || !Widen(bw, b, w)) return kRsaBadInput;
  MontMulWords(r, aw, bw, n.w.data() + 1, w, n_prime);
  SetWords(out, r, w);
  return kRsaOk;
}

int MontSquare(BigNum& out, const BigNum& a, const BigNum& n, uint32_t n_prime) {
  if (!MontModulusFits(n)) return kRsaBadInput;
  const size_t w = n.w[0];
  uint32_t aw[kBnMaxModulusWords], r[kBnMaxModulusWords];
  if (!Widen(aw, a, w)) return kRsaBadInput;
  MontSquareWords(r, aw, n.w.data() + 1, w, n_prime);
  SetWords(out, r, w);
  return kRsaOk;
}

int MontEnter(BigNum& out, const BigNum& x, const BigNum& n) {
  if (!MontModulusFits(n) || !Valid(x)) return kRsaBadInput;
  BigNum t = x;
  if (BnMod(t, n) != kRsaOk) return kRsaBadInput;  // keeps the shift below within 256 words
  if (BnShiftLeft(t, 32 * n.w[0]) != kRsaOk) return kRsaBadInput;
  if (BnMod(t, n) != kRsaOk) return kRsaBadInput;
  out = t;
  return kRsaOk;
}

int MontLeave(BigNum& out, const BigNum& x, const BigNum& n, uint32_t n_prime) {
  return MontReduce(out, x, n, n_prime);
}

int BnModExp(BigNum& out, const BigNum& x, const BigNum& e, const BigNum& n) {
  if (!Valid(x) || !Valid(e)) return kRsaBadInput;
  if (e.w[0] == 0) {
    SetSmall(out, 1);
    return kRsaOk;
  }
  if (!MontModulusFits(n) || (n.w[1] & 1u) == 0) return kRsaBadInput;
  const size_t w = n.w[0];
  const uint32_t* nw = n.w.data() + 1;
  const uint32_t n_prime = MontSetup(n);

  // x is reduced first so that the plain multiplication of the 65537 path
  // stays within the reduction's bounds whatever the caller passes.
  BigNum xr = x;
  if (BnMod(xr, n) != kRsaOk) return kRsaBadInput;
  BigNum entered;
  if (MontEnter(entered, xr, n) != kRsaOk) return kRsaBadInput;
  uint32_t plain[kBnMaxModulusWords], acc[kBnMaxModulusWords];
  Widen(plain, xr, w);
  Widen(acc, entered, w);

  if (e.w[0] == 1 && e.w[1] == 65537u) {
    for (int i = 0; i < 16; ++i) MontSquareWords(acc, acc, nw, w, n_prime);
    MontMulWords(acc, acc, plain, nw, w, n_prime);
  } else {
    // table[k] = x^k R for k = 1, 2, 4, 8 and 16..31.
    uint32_t table[32][kBnMaxModulusWords];
    std::memcpy(table[1], acc, w * sizeof(uint32_t));
    for (int k = 2; k <= 16; k *= 2) MontSquareWords(table[k], table[k / 2], nw, w, n_prime);
    for (int k = 17; k < 32; ++k) MontMulWords(table[k], table[k - 1], table[1], nw, w, n_prime);

    const size_t ew = Trim(e.w.data() + 1, e.w[0]);
    if (ew == 0) {
      SetSmall(out, 1);
      return kRsaOk;
    }
    const int top_bit = static_cast<int>(32 * ew - 1) - std::countl_zero(e.w[ew]);
    auto bit = [&e](int i) { return (e.w[1 + i / 32] >> (i % 32)) & 1u; };
    uint32_t window = 0;
    bool open = false;
    int i = top_bit - 1;
    for (; i >= 0; --i) {
      MontSquareWords(acc, acc, nw, w, n_prime);
      const uint32_t b = bit(i);
      if (open || b != 0) {
        window = (window << 1) | b;
        open = true;
      }
      if (window >= 16) {
        MontMulWords(acc, acc, table[window], nw, w, n_prime);
        window = 0;
        open = false;
        if (i <= 5) {
          // Too few bits left for another full window: one at a time.
          for (--i; i >= 0; --i) {
            MontSquareWords(acc, acc, nw, w, n_prime);
            if (bit(i) != 0) MontMulWords(acc, acc, table[1], nw, w, n_prime);
          }
          break;
        }
      }
    }
    // A window still open holds fewer than five bits whose squarings are
    // done; multiply by x^window from the powers of two in the table.
    if (open) {
      for (int k = 1; k <= 8; k *= 2) {
        if ((window & static_cast<uint32_t>(k)) != 0) {
          MontMulWords(acc, acc, table[k], nw, w, n_prime);
        }
      }
    }
    // Leave the Montgomery domain: multiply by plain 1.
    uint32_t one[kBnMaxModulusWords] = {1};
    MontMulWords(acc, acc, one, nw, w, n_prime);
  }
  // A reduction may leave n itself standing for zero; hand out x^e mod n.
  if (CompareWords(acc, nw, w) == 0) std::fill(acc, acc + w, 0u);
  SetWords(out, acc, w);
  return kRsaOk;
}

int RsaPublicOp(std::span<const uint8_t> input, const BigNum& n, const BigNum& e,
                std::span<uint8_t> out) {
  if (n.w[0] > kBnMaxModulusWords) return kRsaInvalidMpi;
  if (n.w[0] != 0 && n.w[n.w[0]] == 0) return kRsaBadInput;  // leading zero word
  const uint32_t k = static_cast<uint32_t>(BnOctetLength(n));
  if (k > kRsaMaxModulusOctets) return kRsaInvalidMpi;
  if (k < kRsaMinModulusOctets) return kRsaModulusTooShort;
  if ((n.w[1] & 1u) == 0 || !Valid(e) || input.size() < k) return kRsaBadInput;

  BigNum c;
  (void)BnFromOctets(c, input.first(k));  // k <= 512 octets always fits
  if (BnCompare(n, c) <= 0) return kRsaCipherTooLarge;
  BigNum m;
  if (BnModExp(m, c, e, n) != kRsaOk) return kRsaBadInput;
  std::array<uint8_t, kRsaMaxModulusOctets> em{};
  (void)BnToOctets(em, m, k);

  // PKCS #1 v1.5: 00 || BT || PS || 00 || D for block type 1 (PS all 0xFF),
  // 00 || 00 || PS || D for block type 0 (PS all 0x00, D not starting 0).
  if (em[0] != 0x00 || (em[1] != 0x00 && em[1] != 0x01)) return kRsaIncorrectFormat;
  uint32_t data_start = 0;
  if (em[1] == 0x01) {
    uint32_t i = 2;
    while (i < k && em[i] == 0xFF) ++i;
    if (i >= k || em[i] != 0x00 || i < 10) return kRsaIncorrectFormat;
    data_start = i + 1;
  } else {
    uint32_t i = 2;
    while (i < k && em[i] == 0x00) ++i;
    if (i >= k || i < 11) return kRsaIncorrectFormat;
    data_start = i;
  }
  const uint32_t length = k - data_start;
  if (out.size() < length) return kRsaBadInput;
  std::copy(em.begin() + data_start, em.begin() + k, out.begin());
  return static_cast<int>(length);
}

}  // namespace tallowmark::asn1
