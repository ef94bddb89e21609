/*
 * Tests the SHA-256, SHA-384 and SHA-512 code, and SHA-1 through the shared DigestOf entry point,
 * against fixed example digests and against OpenSSL. It covers one-shot hashing over many lengths
 * and streaming in pieces of many sizes. Ours and Openssl each turn one algorithm and message into
 * hex text, so the results compare as strings. The streaming part also checks that fields of each
 * context are zero after its Final call.
 */
#include "asn1/sha2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "asn1/asn1_test_util.h"
#include "asn1/digests.h"

namespace tallowmark::asn1 {
namespace {

using testing::ToHex;

std::vector<uint8_t> Octets(std::string_view text) { return {text.begin(), text.end()}; }

// DigestOf fills a buffer sized for the longest digest and returns how many octets it used. Only
// that prefix is hex-encoded, so a SHA-1 result compares as 20 octets rather than
// kMaxDigestOctets.
std::string Ours(DigestAlgorithm algorithm, std::span<const uint8_t> data) {
  std::array<uint8_t, kMaxDigestOctets> out{};
  size_t length = DigestOf(algorithm, data, out);
  return ToHex(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<ptrdiff_t>(length)));
}

std::string Openssl(DigestAlgorithm algorithm, std::span<const uint8_t> data) {
  // Any algorithm other than the first three falls through to SHA-512; that covers the four values
  // in kAll.
  const EVP_MD* md = algorithm == DigestAlgorithm::kSha1     ? EVP_sha1()
                     : algorithm == DigestAlgorithm::kSha256 ? EVP_sha256()
                     : algorithm == DigestAlgorithm::kSha384 ? EVP_sha384()
                                                             : EVP_sha512();
  // Sized for OpenSSL's largest digest, then cut down to the length that EVP_Digest reports.
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr), 1);
  out.resize(length);
  return ToHex(out);
}

constexpr DigestAlgorithm kAll[] = {DigestAlgorithm::kSha1, DigestAlgorithm::kSha256,
                                    DigestAlgorithm::kSha384, DigestAlgorithm::kSha512};

// The examples of FIPS 180-4 (the NIST example values): "abc", the two-block
// messages and one million 'a'.
TEST(Sha2Test, StandardExamples) {
  const std::string two_block_256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string two_block_512 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
      "pqrsmnopqrstnopqrstu";
  const std::string million(1000000, 'a');
  const struct {
    const char* name;
    DigestAlgorithm algorithm;
    const std::string* message;
    const char* digest;
  } cases[] = {
      {"SHA-256 abc", DigestAlgorithm::kSha256, nullptr,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA-256 two blocks", DigestAlgorithm::kSha256, &two_block_256,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"SHA-256 a million a", DigestAlgorithm::kSha256, &million,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"SHA-384 abc", DigestAlgorithm::kSha384, nullptr,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "8"
       "25a7"},
      {"SHA-384 two blocks", DigestAlgorithm::kSha384, &two_block_512,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa917"
       "46"
       "039"},
      {"SHA-384 a million a", DigestAlgorithm::kSha384, &million,
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3"
       "d8"
       "985"},
      {"SHA-512 abc", DigestAlgorithm::kSha512, nullptr,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eeb"
       "bd454d4423643ce80e2a9ac94fa54ca49f"},
      {"SHA-512 two blocks", DigestAlgorithm::kSha512, &two_block_512,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b"
       "5"
       "433ac7d329eeb6dd26545e96e55b874be909"},
      {"SHA-512 a million a", DigestAlgorithm::kSha512, &million,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce57"
       "7c"
       "31beb009c5c2c49aa2e4eadb217ad8cc09b"},
      {"SHA-256 empty", DigestAlgorithm::kSha256, nullptr, nullptr},
  };
  const std::string abc = "abc";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry with no digest hashes an empty span with its algorithm and checks the result
    // against a fixed value, without using the message field.
    if (c.digest == nullptr) {
      EXPECT_EQ(Ours(c.algorithm, {}),
                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
      continue;
    }
    // The reference points either at one of the strings above or at abc. All of them outlive the
    // loop.
    const std::string& message = c.message != nullptr ? *c.message : abc;
    EXPECT_EQ(Ours(c.algorithm, Octets(message)), c.digest);
  }
}

// Every length around the block and padding boundaries, and long messages,
// against OpenSSL; the same input in pieces gives the same digest.
TEST(Sha2Test, LengthsAndPiecesMatchOpenssl) {
  std::vector<uint8_t> data(300000);
  // The pattern is deterministic, so every run hashes the same bytes. i * 131 wraps modulo 256,
  // and i >> 9 shifts the pattern every 512 bytes: i = 512 gives (67072 + 1) mod 256 = 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  // The lengths sit on both sides of the points where padding spills into an extra block. For
  // 64-byte blocks these are 55/56 and 119/120; for 128-byte blocks they are 111/112 and 239/240.
  // Also included are the block sizes themselves, plus or minus one, and long inputs up to the
  // whole buffer.
  const size_t lengths[] = {0,   1,   55,  56,  63,  64,  65,  111,  112,  119,        120,
                            127, 128, 129, 239, 240, 255, 256, 1000, 4099, 65536 + 17, 300000};
  for (DigestAlgorithm algorithm : kAll) {
    for (size_t length : lengths) {
      SCOPED_TRACE(std::string(DigestAlgorithmName(algorithm)) + " " + std::to_string(length));
      std::span<const uint8_t> message(data.data(), length);
      const std::string expected = Openssl(algorithm, message);
      EXPECT_EQ(Ours(algorithm, message), expected);
    }
  }
  const size_t pieces[] = {1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129};
  for (size_t piece : pieces) {
    SCOPED_TRACE(piece);
    // For each piece size, the same first 5000 bytes are streamed into all three contexts at once.
    // The SHA-384 context here is a Sha512Context fed by Sha512Update; only its Init and Final
    // calls are SHA-384's own.
    std::span<const uint8_t> message(data.data(), 5000);
    Sha256Context c256;
    Sha256Init(c256);
    Sha512Context c384;
    Sha384Init(c384);
    Sha512Context c512;
    Sha512Init(c512);
    for (size_t at = 0; at < message.size(); at += piece) {
      auto part = message.subspan(at, std::min(piece, message.size() - at));
      Sha256Update(c256, part);
      Sha512Update(c384, part);
      Sha512Update(c512, part);
    }
    std::array<uint8_t, kSha256DigestOctets> d256{};
    std::array<uint8_t, kSha384DigestOctets> d384{};
    std::array<uint8_t, kSha512DigestOctets> d512{};
    Sha256Final(d256, c256);
    Sha384Final(d384, c384);
    Sha512Final(d512, c512);
    EXPECT_EQ(ToHex(d256), Openssl(DigestAlgorithm::kSha256, message));
    EXPECT_EQ(ToHex(d384), Openssl(DigestAlgorithm::kSha384, message));
    EXPECT_EQ(ToHex(d512), Openssl(DigestAlgorithm::kSha512, message));
    // The contexts are wiped.
    EXPECT_EQ(c256.byte_count, 0u);
    // These compare against value-initialised arrays, that is all zeros. One field is sampled per
    // context, plus the SHA-256 byte count.
    EXPECT_EQ(c256.state, (std::array<uint32_t, 8>{}));
    EXPECT_EQ(c512.state, (std::array<uint64_t, 8>{}));
    EXPECT_EQ(c384.block, (std::array<uint8_t, 128>{}));
  }
}

}  // namespace
}  // namespace tallowmark::asn1
