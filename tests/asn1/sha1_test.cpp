/*
 * Checks the SHA-1 code in three ways: against fixed example digests, against OpenSSL's digest of
 * random data fed in pieces of many sizes, and by checking that the hardware and portable block
 * functions agree. Sha1Pieces drives the streaming calls in the order they need: Sha1Init, then
 * Sha1Update over consecutive slices, then Sha1Final. A further test checks that Sha1Final leaves
 * every byte of the context zero.
 */
#include "asn1/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tallowmark::asn1 {
namespace {

// Two hex digits per byte, high nibble first, so the bytes 0xA9, 0x05 give "a905". Both the fixed
// digests and OpenSSL's output are compared in this lowercase form.
std::string Hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string Sha1Pieces(std::span<const uint8_t> data, size_t piece) {
  Sha1Context ctx;
  Sha1Init(ctx);
  for (size_t i = 0; i < data.size(); i += piece) {
    // The last slice is cut short by the min: 100 bytes in pieces of 64 give one slice of 64 and
    // one of 36.
    Sha1Update(ctx, data.subspan(i, std::min(piece, data.size() - i)));
  }
  std::array<uint8_t, 20> out{};
  Sha1Final(out, ctx);
  return Hex(out);
}

std::string OpenSslSha1(std::span<const uint8_t> data) {
  std::array<uint8_t, 20> out{};
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr), 1);
  return Hex(out);
}

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  if (n != 0) {
    EXPECT_EQ(RAND_bytes(v.data(), static_cast<int>(n)), 1);
  }
  return v;
}

TEST(Sha1, StandardVectors) {
  struct Case {
    const char* name;
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* p = reinterpret_cast<const uint8_t*>(c.input.data());
    const std::span<const uint8_t> data(p, c.input.size());
    // The max keeps the piece at least 1, because a piece of 0 would never advance i. For the
    // empty input the loop runs zero times, so only Init and Final are exercised.
    EXPECT_EQ(Sha1Pieces(data, std::max<size_t>(data.size(), 1)), c.digest);
    EXPECT_EQ(Sha1Pieces(data, 1), c.digest);
  }
}

// Pieces that end just before, at and after the padding and block limits.
TEST(Sha1, PiecesMatchOpenSsl) {
  const size_t pieces[] = {1, 55, 56, 63, 64, 65};
  const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 4099};
  for (size_t length : lengths) {
    const auto data = RandomBytes(length);
    const std::string expected = OpenSslSha1(data);
    for (size_t piece : pieces) {
      SCOPED_TRACE("length " + std::to_string(length) + " piece " + std::to_string(piece));
      EXPECT_EQ(Sha1Pieces(data, piece), expected);
    }
  }
}

TEST(Sha1, FinalLeavesOnlyZeros) {
  Sha1Context ctx;
  Sha1Init(ctx);
  const auto data = RandomBytes(100);
  Sha1Update(ctx, data);
  std::array<uint8_t, 20> out{};
  Sha1Final(out, ctx);
  const auto* raw = reinterpret_cast<const uint8_t*>(&ctx);
  // Reads the context as raw bytes, so the check covers every member and any padding inside
  // Sha1Context, not just the fields a test could name.
  EXPECT_TRUE(std::all_of(raw, raw + sizeof ctx, [](uint8_t b) { return b == 0; }));
}

TEST(Sha1, HardwareAndPortableAgree) {
  std::array<uint32_t, 5> probe{};
  // A call with no data serves as a probe. A false return skips the test, and a true one lets the
  // comparison go on.
  if (!Sha1BlocksHardware(probe, {})) GTEST_SKIP() << "no SHA instructions on this processor";
  for (size_t blocks : {1u, 2u, 7u, 64u}) {
    SCOPED_TRACE("blocks " + std::to_string(blocks));
    const auto data = RandomBytes(64 * blocks);
    // Both functions start from the same five words and process only whole 64-byte blocks, so no
    // padding or finalisation takes part. Equal states afterwards therefore show that the two
    // block functions agree.
    std::array<uint32_t, 5> portable = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                        0xC3D2E1F0u};
    auto hardware = portable;
    Sha1BlocksPortable(portable, data);
    ASSERT_TRUE(Sha1BlocksHardware(hardware, data));
    EXPECT_EQ(portable, hardware);
  }
}

}  // namespace
}  // namespace tallowmark::asn1
