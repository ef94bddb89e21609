/*
 * Checks the word-based big numbers and the unpadded RSA public operation against OpenSSL. Values
 * cross between the two as big-endian octets: Ours turns an OpenSSL BIGNUM into a BigNum and
 * Octets turns either back, so most checks compare octet vectors. BigNum keeps its word count in
 * w[0] and its 32-bit words from the least significant upward from w[1] on, which several tests
 * set by hand. Keys come from OpenSSL's generator or from a given modulus and exponent, and
 * OpenSslPrivate builds the inputs from which RsaPublicOp must recover a chosen block.
 */
#include "asn1/bignum_rsa.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

namespace tallowmark::asn1 {
namespace {

// Deleters for the OpenSSL objects, so each unique_ptr alias frees through the matching OpenSSL
// call even when an ASSERT leaves a test early.
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using UniqueBn = std::unique_ptr<BIGNUM, BnFree>;
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using UniquePkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Two digits at a time with no separators allowed; an odd last digit is dropped, and "" gives an
// empty vector, which Bn turns into zero.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The value BnFromOctets returns is the number of words read; a negative value means refused and
// fails the test.
BigNum Bn(std::span<const uint8_t> octets) {
  BigNum b;
  EXPECT_GE(BnFromOctets(b, octets), 0);
  return b;
}
BigNum BnHex(std::string_view hex) { return Bn(FromHex(hex)); }

// Sized by BnOctetLength, so there are no leading zero octets and zero gives an empty vector, the
// same shape BN_bn2bin gives in the overload below.
std::vector<uint8_t> Octets(const BigNum& b) {
  std::vector<uint8_t> out(static_cast<size_t>(BnOctetLength(b)));
  EXPECT_GE(BnToOctets(out, b, static_cast<uint32_t>(out.size())), 0);
  return out;
}

std::vector<uint8_t> Octets(const BIGNUM* b) {
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}

// RandomBits: a value of exactly `bits` bits; odd when asked.
UniqueBn RandomBits(int bits, bool odd) {
  // BN_RAND_TOP_ONE sets the top bit, so 33 bits always make a two-word BigNum.
  UniqueBn r(BN_new());
  EXPECT_EQ(BN_rand(r.get(), bits, BN_RAND_TOP_ONE, odd ? BN_RAND_BOTTOM_ODD : BN_RAND_BOTTOM_ANY),
            1);
  return r;
}

BigNum Ours(const BIGNUM* b) { return Bn(Octets(b)); }

TEST(BigNum, OctetConversions) {
  struct Case {
    const char* name;
    const char* in_hex;
    int count;
    uint32_t k;
    const char* out_hex;
  };
  // count is the words read and the output is right-aligned in k octets: "0102030405" puts 0x01 in
  // the top word and 0x02030405 in the low one, and written into k = 3 only 030405 remains.
  const Case cases[] = {
      {"zero", "", 0, 4, "00000000"},
      {"leading zeros skipped", "0000000102", 1, 2, "0102"},
      {"top word takes the rest", "0102030405", 2, 5, "0102030405"},
      {"padded to k", "abcd", 1, 6, "00000000abcd"},
      {"high octets lost", "0102030405", 2, 3, "030405"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BigNum b;
    const auto in = FromHex(c.in_hex);
    EXPECT_EQ(BnFromOctets(b, in), c.count);
    EXPECT_EQ(b.w[0], static_cast<uint32_t>(c.count));
    std::vector<uint8_t> out(c.k);
    // Every case here returns (k + 3) / 4: k = 5 gives 2, k = 3 gives 1, k = 6 gives 2.
    EXPECT_EQ(BnToOctets(out, b, c.k), static_cast<int>((c.k + 3) / 4));
    EXPECT_EQ(out, FromHex(c.out_hex));
  }
  BigNum b;
  // 512 octets, 128 words, is the largest accepted input; 128 octets of 0xFF make 32 words.
  EXPECT_EQ(BnFromOctets(b, std::vector<uint8_t>(513, 0)), -1) << "513 octets are refused";
  EXPECT_EQ(BnFromOctets(b, std::vector<uint8_t>(512, 0xFF)), 128);
  EXPECT_EQ(BnFromOctets(b, std::vector<uint8_t>(128, 0xFF)), 32);
  std::vector<uint8_t> small(2);
  // out is checked against k: two octets for k = 3 give kRsaBadInput.
  EXPECT_EQ(BnToOctets(small, b, 3), kRsaBadInput) << "out shorter than k";
}

TEST(BigNum, Comparisons) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    int sign;
  };
  // Only the sign is checked; "ffffffff" is one word, so the five-octet value wins by its word
  // count.
  const Case cases[] = {
      {"equal", "0100000000", "0100000000", 0},
      {"longer is greater", "0100000000", "ffffffff", 1},
      {"top word decides", "0200000001", "0300000000", -1},
      {"low word decides", "0300000001", "0300000000", 1},
      {"zero", "", "01", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int r = BnCompare(BnHex(c.a), BnHex(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  // BnCompareSmall weighs a BigNum against one 32-bit word: two words beat 0xFFFFFFFF, and zero is
  // below 1.
  EXPECT_EQ(BnCompareSmall(BnHex("0100000000"), 0xFFFFFFFFu), 1);
  EXPECT_EQ(BnCompareSmall(BnHex("05"), 5), 0);
  EXPECT_EQ(BnCompareSmall(BnHex(""), 1), -1);
  // Leading zero octets are not counted: seven octets starting with 00 give 6.
  EXPECT_EQ(BnOctetLength(BnHex("")), 0);
  EXPECT_EQ(BnOctetLength(BnHex("00010203040506")), 6);
}

// Products, squares, shifts and remainders against OpenSSL's bignums, over
// sizes around the word limits.
TEST(BigNum, ArithmeticMatchesOpenSsl) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  // Bit sizes straddle the 32-bit word edges and reach 1024, whose products reach 2048 bits.
  const int sizes[] = {1, 31, 32, 33, 64, 65, 500, 992, 1024};
  for (int abits : sizes) {
    for (int bbits : sizes) {
      SCOPED_TRACE("bits " + std::to_string(abits) + " x " + std::to_string(bbits));
      const auto a = RandomBits(abits, false), b = RandomBits(bbits, false);
      const BigNum oa = Ours(a.get()), ob = Ours(b.get());
      UniqueBn expect(BN_new());

      BigNum prod;
      ASSERT_EQ(BnMul(prod, oa, ob), kRsaOk);
      BN_mul(expect.get(), a.get(), b.get(), ctx.get());
      EXPECT_EQ(Octets(prod), Octets(expect.get()));

      // BnMod works in place, so the product is copied first; the OpenSSL side reads a duplicate p
      // because expect is also its output.
      BigNum rem = prod;
      ASSERT_EQ(BnMod(rem, ob), kRsaOk);
      UniqueBn p(BN_dup(expect.get()));
      BN_mod(expect.get(), p.get(), b.get(), ctx.get());
      EXPECT_EQ(Octets(rem), Octets(expect.get()));

      BigNum r2 = oa;
      ASSERT_EQ(BnMod(r2, ob), kRsaOk);
      BN_mod(expect.get(), a.get(), b.get(), ctx.get());
      EXPECT_EQ(Octets(r2), Octets(expect.get()));
    }
    // Squares and shifts take one operand, so they run once per size, outside the inner loop.
    const auto a = RandomBits(abits, false);
    BigNum sq;
    ASSERT_EQ(BnSquare(sq, Ours(a.get())), kRsaOk);
    UniqueBn expect(BN_new());
    BN_sqr(expect.get(), a.get(), ctx.get());
    EXPECT_EQ(Octets(sq), Octets(expect.get())) << abits;
    // Shifts of 31, 32 and 33 bits land on each side of a word edge; 100 moves three words and 4
    // bits.
    for (uint32_t shift : {0u, 1u, 31u, 32u, 33u, 100u}) {
      BigNum left = Ours(a.get());
      ASSERT_EQ(BnShiftLeft(left, shift), kRsaOk);
      BN_lshift(expect.get(), a.get(), static_cast<int>(shift));
      EXPECT_EQ(Octets(left), Octets(expect.get())) << abits << " << " << shift;
      BigNum right = Ours(a.get());
      ASSERT_EQ(BnShiftRight(right, shift), kRsaOk);
      BN_rshift(expect.get(), a.get(), static_cast<int>(shift));
      EXPECT_EQ(Octets(right), Octets(expect.get())) << abits << " >> " << shift;
    }
  }
}

TEST(BigNum, SizeLimitsAndZeroModulus) {
  BigNum big;
  // 512 octets of 0xAB fill 128 words, the input maximum.
  ASSERT_EQ(BnFromOctets(big, std::vector<uint8_t>(512, 0xAB)), 128);
  BigNum out;
  BigNum word = BnHex("010000000000");      // two words
  // 128 + 128 words, and the test expects the product to take all 256.
  ASSERT_EQ(BnMul(out, big, big), kRsaOk);  // 256 words
  EXPECT_EQ(out.w[0], 256u);
  // Nine octets, 2^64, three words: multiplying by it moves the value up two words, so 256 words
  // become 258, while the limit is checked on the counts added, 256 + 3 = 259.
  BigNum three_words = BnHex("010000000000000000");
  EXPECT_EQ(BnMul(out, out, three_words), kRsaOk) << "counts of 259 together fit";
  EXPECT_EQ(out.w[0], 258u);
  // 258 + 2 = 260 is refused, though big times word, 128 + 2, passes.
  EXPECT_EQ(BnMul(out, out, word), kRsaBadInput) << "counts of 260 together do not";
  EXPECT_EQ(BnMul(out, big, word), kRsaOk);
  BigNum shifted = big;
  // 128 words moved up 132 words would be 260 and is refused; moved up 128 they make 256.
  EXPECT_EQ(BnShiftLeft(shifted, 132 * 32), kRsaBadInput) << "260 words do not fit";
  EXPECT_EQ(BnShiftLeft(shifted, 128 * 32), kRsaOk);
  EXPECT_EQ(shifted.w[0], 256u);
  BigNum zero;
  // A zero modulus returns 1 and leaves the value as it was.
  EXPECT_EQ(BnMod(shifted, zero), 1);
  EXPECT_EQ(shifted.w[0], 256u) << "untouched when n is zero";
  BigNum equal = big;
  EXPECT_EQ(BnMod(equal, big), kRsaOk);
  EXPECT_EQ(equal.w[0], 0u) << "a = n gives zero";
  BigNum over;
  // 128 words shifted up one word make 129 with a zero low word; setting bit 0 makes it odd, so
  // only its size can be why BnModExp refuses it.
  ASSERT_EQ(BnFromOctets(over, std::vector<uint8_t>(512, 0xAB)), 128);
  ASSERT_EQ(BnShiftLeft(over, 32), kRsaOk);
  over.w[1] |= 1;
  BigNum x = BnHex("1234");
  EXPECT_EQ(BnModExp(out, x, word, over), kRsaBadInput) << "a 129-word modulus is refused";
  BigNum bad;
  // A count of 260 written into w[0] is refused as an operand.
  bad.w[0] = 260;
  EXPECT_EQ(BnMul(out, bad, word), kRsaBadInput);
}

TEST(BigNum, MontgomeryRoundTrip) {
  // Montgomery form needs an odd modulus; multiplying the lowest word w[1] by -n' in wrapping
  // 32-bit arithmetic gives 1 only when n' is minus its inverse.
  const auto n_ssl = RandomBits(1024, true);
  const BigNum n = Ours(n_ssl.get());
  const uint32_t n_prime = MontSetup(n);
  EXPECT_EQ(n.w[1] * (0u - n_prime), 1u) << "n' = -n^-1 mod 2^32";
  // x has 1000 bits and n has its top bit at 1024, so x is already below n and must come back
  // unchanged.
  const auto x_ssl = RandomBits(1000, false);
  const BigNum x = Ours(x_ssl.get());
  BigNum entered, left, square, product, squared_plain;
  ASSERT_EQ(MontEnter(entered, x, n), kRsaOk);
  ASSERT_EQ(MontLeave(left, entered, n, n_prime), kRsaOk);
  EXPECT_EQ(BnCompare(left, x), 0);
  // MontSquare must agree with MontMul of a value by itself, and leaving the form must give x
  // squared reduced by BnMod.
  ASSERT_EQ(MontSquare(square, entered, n, n_prime), kRsaOk);
  ASSERT_EQ(MontMul(product, entered, entered, n, n_prime), kRsaOk);
  EXPECT_EQ(BnCompare(square, product), 0);
  ASSERT_EQ(MontLeave(left, square, n, n_prime), kRsaOk);
  ASSERT_EQ(BnSquare(squared_plain, x), kRsaOk);
  ASSERT_EQ(BnMod(squared_plain, n), kRsaOk);
  EXPECT_EQ(BnCompare(left, squared_plain), 0);
}

TEST(BigNum, ModExpMatchesOpenSsl) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  // Odd moduli from one word up to 4096 bits, the 128 words BnModExp takes at most.
  const int moduli[] = {32, 33, 64, 512, 520, 768, 1000, 1023, 1024, 2048, 3000, 4095, 4096};
  for (int bits : moduli) {
    const auto n = RandomBits(bits, true);
    UniqueBn big_e(BN_new());
    BN_rand_range(big_e.get(), n.get());
    struct Exponent {
      const char* name;
      UniqueBn e;
    };
    // Exponents cover a one-bit value, a small odd one, the even 2^16, a 41-bit value (2^40 + 33)
    // spanning two words and a random value below n; big_e is moved in, so it is empty after this.
    Exponent exponents[] = {
        {"3", UniqueBn(BN_new())},
        {"65537", UniqueBn(BN_new())},
        {"65536", UniqueBn(BN_new())},
        {"1", UniqueBn(BN_new())},
        {"2^40 + 2^5 + 1", UniqueBn(BN_new())},
        {"large", std::move(big_e)},
    };
    BN_set_word(exponents[0].e.get(), 3);
    BN_set_word(exponents[1].e.get(), 65537);
    BN_set_word(exponents[2].e.get(), 65536);
    BN_set_word(exponents[3].e.get(), 1);
    BN_set_word(exponents[4].e.get(), (1ull << 40) + 33);
    for (const auto& ex : exponents) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(std::to_string(bits) + " bits, e = " + ex.name);
        UniqueBn x(BN_new());
        BN_rand_range(x.get(), n.get());
        // The second of three rounds uses x = 0 in place of the random draw.
        if (round == 1) BN_zero(x.get());
        UniqueBn expect(BN_new());
        ASSERT_EQ(BN_mod_exp(expect.get(), x.get(), ex.e.get(), n.get(), ctx.get()), 1);
        BigNum got;
        ASSERT_EQ(BnModExp(got, Ours(x.get()), Ours(ex.e.get()), Ours(n.get())), kRsaOk);
        EXPECT_EQ(Octets(got), Octets(expect.get()));
      }
    }
  }
}

TEST(BigNum, ModExpSpecialCases) {
  const BigNum n = BnHex("c5a3e1f7b9d3");  // odd
  BigNum out;
  ASSERT_EQ(BnModExp(out, BnHex("1234"), BnHex(""), n), kRsaOk);
  EXPECT_EQ(Octets(out), FromHex("01")) << "e = 0 gives 1";
  // x above n is reduced first, whatever the exponent path.
  BigNum x_big = BnHex("ffffffffffffffffffff");
  // x_red is x_big reduced first; both must give the same power, below n, for 65537, 3 and a
  // 40-bit exponent.
  BigNum x_red = x_big;
  ASSERT_EQ(BnMod(x_red, n), kRsaOk);
  for (const char* e : {"010001", "03", "ffffffff01"}) {
    SCOPED_TRACE(e);
    BigNum a, b;
    ASSERT_EQ(BnModExp(a, x_big, BnHex(e), n), kRsaOk);
    ASSERT_EQ(BnModExp(b, x_red, BnHex(e), n), kRsaOk);
    EXPECT_EQ(BnCompare(a, b), 0);
    EXPECT_LT(BnCompare(a, n), 0);
  }
  // 27 = 3^3: 9^3 is 0 mod 27, which a reduction may leave as n itself.
  ASSERT_EQ(BnModExp(out, BnHex("09"), BnHex("03"), BnHex("1b")), kRsaOk);
  // A count of 0 means the value zero, not a result equal to n.
  EXPECT_EQ(out.w[0], 0u);
  // The modulus must be odd and nonzero: 28 and the empty value are refused.
  EXPECT_EQ(BnModExp(out, BnHex("09"), BnHex("03"), BnHex("1c")), kRsaBadInput) << "even n";
  EXPECT_EQ(BnModExp(out, BnHex("09"), BnHex("03"), BnHex("")), kRsaBadInput) << "zero n";
}

// An RSA key from OpenSSL, and its public half as our numbers.
struct Key {
  UniquePkey pkey;
  BigNum n, e;
  // Modulus length in octets: 128 for a 1024-bit key.
  uint32_t k = 0;
};

Key Generate(int bits, unsigned long e) {
  Key key;
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits), 1);
  UniqueBn pub(BN_new());
  BN_set_word(pub.get(), e);
  EXPECT_EQ(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), pub.get()), 1);
  EVP_PKEY* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &raw), 1);
  // The key is owned at once, so it is freed even if later checks fail; n and ee are new copies
  // that nn and en free on return.
  key.pkey.reset(raw);
  BIGNUM* n = nullptr;
  BIGNUM* ee = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(raw, OSSL_PKEY_PARAM_RSA_N, &n), 1);
  EXPECT_EQ(EVP_PKEY_get_bn_param(raw, OSSL_PKEY_PARAM_RSA_E, &ee), 1);
  UniqueBn nn(n), en(ee);
  key.n = Ours(n);
  key.e = Ours(ee);
  key.k = static_cast<uint32_t>(BN_num_bytes(n));
  return key;
}

// Public-only key with any modulus and exponent (e below n).
UniquePkey PublicKey(const BIGNUM* n, const BIGNUM* e) {
  // Built from parameters so the exponent can be a random value as large as the modulus, which the
  // generated keys here never have.
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e);
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()), 1);
  return UniquePkey(raw);
}

// OpenSSL's public operation without padding: c^e mod n as k octets.
std::vector<uint8_t> OpenSslPublic(EVP_PKEY* pkey, std::span<const uint8_t> c) {
  // verify_recover with RSA_NO_PADDING returns c^e mod n unpadded; m is sized to c, the modulus
  // length, and trimmed to what OpenSSL wrote.
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  EXPECT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
  std::vector<uint8_t> m(c.size());
  size_t len = m.size();
  EXPECT_EQ(EVP_PKEY_verify_recover(ctx.get(), m.data(), &len, c.data(), c.size()), 1);
  m.resize(len);
  return m;
}

// OpenSSL's private operation without padding: turns a block into the
// input that our public operation takes back to it.
std::vector<uint8_t> OpenSslPrivate(EVP_PKEY* pkey, std::span<const uint8_t> em) {
  // sign with RSA_NO_PADDING computes em^d mod n, so the public operation on the result yields em
  // again.
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
  std::vector<uint8_t> c(em.size());
  size_t len = c.size();
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), c.data(), &len, em.data(), em.size()), 1);
  c.resize(len);
  return c;
}

// The block our public operation recovers from c, or its code.
int RecoverBlock(std::span<const uint8_t> c, const BigNum& n, const BigNum& e,
                 std::vector<uint8_t>& data) {
  // data starts k octets long so any block's data fits; a negative code leaves it empty, and
  // success keeps just the r data octets.
  data.assign(c.size(), 0);
  const int r = RsaPublicOp(c, n, e, data);
  data.resize(r > 0 ? static_cast<size_t>(r) : 0);
  return r;
}

// Random inputs: our decoded block must be OpenSSL's when it is a valid
// block, and refused otherwise; padded blocks made with the private key
// must come back with their data.
TEST(RsaPublicOp, MatchesOpenSsl) {
  struct KeyCase {
    const char* name;
    int bits;
    unsigned long e;
  };
  const KeyCase keys[] = {
      {"512 e=3", 512, 3},   {"768 e=65537", 768, 65537},   {"1000 e=65537", 1000, 65537},
      {"1024 e=3", 1024, 3}, {"1024 e=65537", 1024, 65537}, {"2048 e=65537", 2048, 65537},
      {"3072 e=3", 3072, 3}, {"4096 e=65537", 4096, 65537},
  };
  for (const auto& kc : keys) {
    SCOPED_TRACE(kc.name);
    const Key key = Generate(kc.bits, kc.e);
    for (int round = 0; round < 8; ++round) {
      // A signature-like input of type 1 with 20 octets of data.
      std::vector<uint8_t> em(key.k, 0xFF);
      em[0] = 0x00;
      em[1] = 0x01;
      em[key.k - 21] = 0x00;
      RAND_bytes(em.data() + key.k - 20, 20);
      const auto c = OpenSslPrivate(key.pkey.get(), em);
      // OpenSSL must give em back first, so a wrong data result points at RsaPublicOp rather than
      // at the input.
      ASSERT_EQ(OpenSslPublic(key.pkey.get(), c), em);
      std::vector<uint8_t> data;
      ASSERT_EQ(RecoverBlock(c, key.n, key.e, data), 20);
      EXPECT_EQ(data, std::vector<uint8_t>(em.end() - 20, em.end()));

      // Random input below n: OpenSSL's block decides the outcome.
      std::vector<uint8_t> r(key.k);
      RAND_bytes(r.data(), static_cast<int>(r.size()));
      // A zero top octet keeps r below n, whose top octet is nonzero.
      r[0] = 0;
      const auto m = OpenSslPublic(key.pkey.get(), r);
      // Only a zero first octet with type 0 or 1 can pass; anything else must give
      // kRsaIncorrectFormat, and a block that may be valid is not checked.
      const bool block_ok = m[0] == 0 && m[1] <= 1;  // random blocks are almost never valid
      if (!block_ok) {
        EXPECT_EQ(RecoverBlock(r, key.n, key.e, data), kRsaIncorrectFormat);
      }
    }
  }
}

TEST(RsaPublicOp, LargeExponentMatchesOpenSsl) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  // OpenSSL takes exponents of any size only up to 3072-bit moduli.
  for (int bits : {512, 1024, 3072}) {
    SCOPED_TRACE(bits);
    const Key key = Generate(bits, 65537);
    BIGNUM* n_raw = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n_raw), 1);
    UniqueBn n(n_raw);
    UniqueBn e(BN_new());
    // A random odd exponent below n; PublicKey carries it, since the generated key keeps 65537.
    BN_rand_range(e.get(), n.get());
    BN_set_bit(e.get(), 0);
    const auto pub = PublicKey(n.get(), e.get());
    for (int round = 0; round < 4; ++round) {
      UniqueBn x(BN_new());
      BN_rand_range(x.get(), n.get());
      // x padded with leading zeros to k octets, the input length the public operation takes.
      std::vector<uint8_t> c(key.k);
      BN_bn2binpad(x.get(), c.data(), static_cast<int>(c.size()));
      const auto m = OpenSslPublic(pub.get(), c);
      BigNum got;
      // The raw power is compared, written into k octets, because a random x makes no padded
      // block.
      ASSERT_EQ(BnModExp(got, Ours(x.get()), Ours(e.get()), key.n), kRsaOk);
      std::vector<uint8_t> mine(key.k);
      ASSERT_GE(BnToOctets(mine, got, key.k), 0);
      EXPECT_EQ(mine, m);
    }
  }
}

TEST(RsaPublicOp, BlockFormatsAndCodes) {
  const Key key = Generate(1024, 65537);
  const uint32_t k = key.k;
  // block: the head octets, fill_len copies of fill, then letters A to Z by position up to k; the
  // letters are never zero, so only a zero a case sets can end the padding.
  auto block = [k](std::initializer_list<uint8_t> head, uint8_t fill, size_t fill_len) {
    std::vector<uint8_t> em(head);
    em.insert(em.end(), fill_len, fill);
    while (em.size() < k) em.push_back(static_cast<uint8_t>(0x41 + em.size() % 26));
    return em;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> em;
    int expect;
  };
  std::vector<Case> cases = {
      {"type 1, eight 0xFF",
       [&] {
         // 00 01, 0xFF at octets 2 to 9 and the zero at 10: the least padding accepted, leaving k
         // - 11 data octets.
         auto em = block({0, 1}, 0xFF, 8);
         em[10] = 0;
         return em;
       }(),
       static_cast<int>(k) - 11},
      {"type 1, seven 0xFF",
       [&] {
         // Seven 0xFF with the zero at octet 9 is one short and refused.
         auto em = block({0, 1}, 0xFF, 7);
         em[9] = 0;
         return em;
       }(),
       kRsaIncorrectFormat},
      {"type 1, no zero after padding", std::vector<uint8_t>(k, 0xFF), kRsaIncorrectFormat},
      {"type 1, zero octet data",
       [&] {
         // 0xFF fills octets 2 to k - 2 and the last octet is the zero, so the data is empty and
         // the result 0.
         auto em = block({0, 1}, 0xFF, k - 3);
         em[k - 1] = 0;
         return em;
       }(),
       0},
      {"type 2",
       [&] {
         // The first case's layout under type 2, which is refused.
         auto em = block({0, 2}, 0xFF, 8);
         em[10] = 0;
         return em;
       }(),
       kRsaIncorrectFormat},
      {"type 0, nine more zeros", block({0, 0}, 0x00, 9), static_cast<int>(k) - 11},
      {"type 0, eight more zeros", block({0, 0}, 0x00, 8), kRsaIncorrectFormat},
      {"all zero", std::vector<uint8_t>(k, 0), kRsaIncorrectFormat},
  };
  // The all-0xFF case gets its 00 01 head here; with no zero after the padding it is refused.
  cases[2].em[0] = 0;
  cases[2].em[1] = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.em.size(), k);
    const auto input = OpenSslPrivate(key.pkey.get(), c.em);
    // k - 11 is exactly the data the first case and type 0 with nine zeros give; with eight zeros
    // a letter sits at octet 10 and the block is refused.
    std::vector<uint8_t> out(k - 11);
    const int r = RsaPublicOp(input, key.n, key.e, out);
    EXPECT_EQ(r, c.expect);
    if (r > 0) {
      // The data must be the last r octets of the block.
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + r, c.em.end() - r));
    }
  }
}

TEST(RsaPublicOp, KeyAndInputChecks) {
  const Key key = Generate(1024, 65537);
  const uint32_t k = key.k;
  std::vector<uint8_t> out(k);
  std::vector<uint8_t> n_octets(k);
  // n written into k octets: an input equal to n, then all 0xFF above it.
  ASSERT_GE(BnToOctets(n_octets, key.n, k), 0);

  // Input equal to n, and above it.
  EXPECT_EQ(RsaPublicOp(n_octets, key.n, key.e, out), kRsaCipherTooLarge);
  EXPECT_EQ(RsaPublicOp(std::vector<uint8_t>(k, 0xFF), key.n, key.e, out), kRsaCipherTooLarge);
  // Only the first k octets are read.
  std::vector<uint8_t> longer(k + 5, 0xFF);
  longer[0] = 0;
  // Its first k octets, 00 then 0xFF, lie below n, so the block check refuses it; k - 1 octets are
  // too few.
  EXPECT_EQ(RsaPublicOp(longer, key.n, key.e, out), kRsaIncorrectFormat);
  EXPECT_EQ(RsaPublicOp(std::span(longer).first(k - 1), key.n, key.e, out), kRsaBadInput);

  // Moduli of 11 octets and of more than 512 octets.
  BigNum small = BnHex("c5a3e1f7b9d2c5a3e1f7b9");
  // An 11-octet modulus is too short; at 12 octets the length passes, the zero input powers to an
  // all-zero block, and that is refused.
  EXPECT_EQ(RsaPublicOp(std::vector<uint8_t>(11, 0), small, key.e, out), kRsaModulusTooShort);
  BigNum twelve = BnHex("c5a3e1f7b9d2c5a3e1f7b9d3");
  EXPECT_EQ(RsaPublicOp(std::vector<uint8_t>(12, 0), twelve, key.e, out), kRsaIncorrectFormat);
  BigNum huge;
  // 129 words, top and lowest word 1, so odd; 129 * 4 = 516 octets of input, past the 128-word
  // limit.
  huge.w[0] = 129;
  huge.w[129] = 1;
  huge.w[1] = 1;
  EXPECT_EQ(RsaPublicOp(std::vector<uint8_t>(516, 0), huge, key.e, out), kRsaInvalidMpi);

  // The data must fit out.
  std::vector<uint8_t> em(k, 0xFF);
  em[0] = 0;
  em[1] = 1;
  em[10] = 0;
  const auto input = OpenSslPrivate(key.pkey.get(), em);
  // The block carries k - 11 data octets; an out one octet shorter is refused.
  std::vector<uint8_t> short_out(k - 12);
  EXPECT_EQ(RsaPublicOp(input, key.n, key.e, short_out), kRsaBadInput);
}

TEST(RsaPublicOp, ErrorTexts) {
  struct Case {
    int code;
    const char* text;
  };
  // Codes 0 to -10 each have their own text; -11 and the positive 1 both get the fallback text.
  const Case cases[] = {
      {0, "ok"},
      {-1, "RSA key generation failed"},
      {-2, "bad input argument(s)"},
      {-3, "invalid MPI (length too large, etc.)"},
      {-4, "bad input cipher text (not less than modulus n)"},
      {-5, "incorrect format"},
      {-6, "bad modulus (byte-length < 12)"},
      {-7, "invalid signature string"},
      {-8, "signature too large to be handled by this algorithm"},
      {-9, "unsupported algorithm"},
      {-10, "bad algorithm parameter(s)"},
      {-11, "bad error code (FATAL ERROR)"},
      {1, "bad error code (FATAL ERROR)"},
  };
  for (const auto& c : cases) EXPECT_EQ(RsaErrorText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace tallowmark::asn1
