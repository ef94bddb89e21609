// Multi-precision arithmetic of the own library and the RSA public-key
// operation built on it.
//
// A BigNum is a fixed array of 260 32-bit words: w[0] is the count of
// significant words, w[1..count] the value, least significant word first,
// with no leading zero word; zero has count 0. Values read from outside are
// at most 512 octets (4096 bits, 128 words); the 259 value words hold the
// product of two 129-word values with a word to spare. Nothing here allocates or keeps state: every
// result goes into a BigNum of the caller, and the caller may pass the same BigNum as an input and
// the output of any operation.
//
// A BigNum whose count exceeds kBnMaxWords is malformed: comparisons read
// at most kBnMaxWords words of it, and the arithmetic refuses it with
// kRsaBadInput. The Montgomery operations need an odd modulus; with an even
// one they still stay in bounds but their results mean nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tallowmark::asn1 {

struct BigNum {
  std::array<uint32_t, 260> w{};
};

// kBnMaxWords: the most value words a BigNum can hold.
inline constexpr uint32_t kBnMaxWords = 259;
// kBnMaxModulusWords: the longest modulus of the Montgomery arithmetic.
inline constexpr uint32_t kBnMaxModulusWords = 128;
// kRsaMaxModulusOctets: keys are limited to 4096 bits.
inline constexpr uint32_t kRsaMaxModulusOctets = 4 * kBnMaxModulusWords;
inline constexpr uint32_t kRsaMinModulusOctets = 12;

// Result codes of the library's RSA code. RsaPublicOp returns only
// kRsaInvalidMpi, kRsaCipherTooLarge, kRsaIncorrectFormat and
// kRsaModulusTooShort; the arithmetic returns kRsaBadInput when a result
// would not fit its array.
inline constexpr int kRsaOk = 0;
inline constexpr int kRsaKeyGenerationFailed = -1;
inline constexpr int kRsaBadInput = -2;
inline constexpr int kRsaInvalidMpi = -3;
inline constexpr int kRsaCipherTooLarge = -4;
inline constexpr int kRsaIncorrectFormat = -5;
inline constexpr int kRsaModulusTooShort = -6;
inline constexpr int kRsaInvalidSignature = -7;
inline constexpr int kRsaSignatureTooLarge = -8;
inline constexpr int kRsaUnsupportedAlgorithm = -9;
inline constexpr int kRsaBadAlgorithmParameter = -10;

// RsaErrorText returns the fixed text of a code; unknown codes share one text.
std::string_view RsaErrorText(int code);

// --- Conversions and comparisons ---

// BnFromOctets reads big-endian octets (leading zero octets skipped) and
// returns the word count, or -1 (out untouched) for more than 512 octets.
[[nodiscard]] int BnFromOctets(BigNum& out, std::span<const uint8_t> octets);

// BnToOctets writes a as exactly k big-endian octets into out, zeros in
// front when a is shorter; a longer value loses its high octets. Returns
// ceil(k / 4), or kRsaBadInput (nothing written) when out is shorter than k.
[[nodiscard]] int BnToOctets(std::span<uint8_t> out, const BigNum& a, uint32_t k);

// BnCompare: positive, 0 or negative as a is above, equal to or below b.
int BnCompare(const BigNum& a, const BigNum& b);
// BnCompareSmall: 1, 0 or -1 comparing a with a one-word value.
int BnCompareSmall(const BigNum& a, uint32_t v);
// BnOctetLength: octets of the value, 0 for zero.
int BnOctetLength(const BigNum& a);

// --- Arithmetic; each returns kRsaOk or kRsaBadInput (out untouched) ---

// BnMul: out = a * b. Refused when the counts of a and b exceed 259 together.
[[nodiscard]] int BnMul(BigNum& out, const BigNum& a, const BigNum& b);
// BnSquare: out = a * a, each cross product formed once and doubled.
[[nodiscard]] int BnSquare(BigNum& out, const BigNum& a);
// BnShiftLeft / BnShiftRight shift a in place. A left shift that would
// carry past 259 words is refused; a right shift past the value gives zero.
[[nodiscard]] int BnShiftLeft(BigNum& a, uint32_t bits);
[[nodiscard]] int BnShiftRight(BigNum& a, uint32_t bits);
// BnMod: a = a mod n in place. Returns 0, 1 when n is zero (a untouched),
// or kRsaBadInput for a malformed operand.
[[nodiscard]] int BnMod(BigNum& a, const BigNum& n);

// --- Montgomery arithmetic, R = 2^(32 w) with w the word count of n ---

// MontSetup returns n' = -n^-1 mod 2^32 from n's lowest word (n odd).
uint32_t MontSetup(const BigNum& n);
// MontReduce: out = t * R^-1 mod n for t < n R. The result lies in [0, n];
// n itself stands for zero. Refused when n has more than 128 words or t
// more than 2 w.
[[nodiscard]] int MontReduce(BigNum& out, const BigNum& t, const BigNum& n, uint32_t n_prime);
// MontMul: out = a b R^-1 mod n; MontSquare: out = a^2 R^-1 mod n. The
// operands must not exceed n.
[[nodiscard]] int MontMul(BigNum& out, const BigNum& a, const BigNum& b, const BigNum& n,
                          uint32_t n_prime);
[[nodiscard]] int MontSquare(BigNum& out, const BigNum& a, const BigNum& n, uint32_t n_prime);
// MontEnter: out = x R mod n. MontLeave: out = x R^-1 mod n.
[[nodiscard]] int MontEnter(BigNum& out, const BigNum& x, const BigNum& n);
[[nodiscard]] int MontLeave(BigNum& out, const BigNum& x, const BigNum& n, uint32_t n_prime);

// BnModExp: out = x^e mod n, below n; e = 0 gives 1 whatever n is.
// e = 65537 takes sixteen squarings and one multiplication, any other
// exponent a 5-bit window. n must be odd and at most 128 words; a zero,
// even or longer modulus is refused with kRsaBadInput.
[[nodiscard]] int BnModExp(BigNum& out, const BigNum& x, const BigNum& e, const BigNum& n);

// --- RSA ---

// RsaPublicOp applies the public key (n, e) to the first k input octets
// (k = octet length of n) and removes the PKCS #1 v1.5 padding of block
// type 0 or 1. Returns the data length written to out, or kRsaInvalidMpi
// (n over 512 octets), kRsaModulusTooShort (n under 12 octets),
// kRsaBadInput (input shorter than k, out shorter than the data, or a
// zero, even or malformed key), kRsaCipherTooLarge (input not below n) or
// kRsaIncorrectFormat (no valid block). An out of k - 11 octets always
// suffices. Nothing is allocated.
[[nodiscard]] int RsaPublicOp(std::span<const uint8_t> input, const BigNum& n, const BigNum& e,
                              std::span<uint8_t> out);

}  // namespace tallowmark::asn1
