// SHA-256, SHA-384 and SHA-512 (FIPS 180-4) of the own library.
//
// The contexts are plain records used like Sha1Context: Init starts one,
// Update takes any number of pieces, Final writes the digest and leaves
// the context all zeros. Each block's message schedule is wiped after use.
// SHA-384 is SHA-512 with its own initial values, cut to 48 octets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tallowmark::asn1 {

inline constexpr size_t kSha256DigestOctets = 32;
inline constexpr size_t kSha384DigestOctets = 48;
inline constexpr size_t kSha512DigestOctets = 64;

struct Sha256Context {
  std::array<uint32_t, 8> state{};
  uint64_t byte_count = 0;
  std::array<uint8_t, 64> block{};
};

struct Sha512Context {
  std::array<uint64_t, 8> state{};
  // The message length in octets; the 128-bit bit count of the standard
  // is formed from it in Final (inputs stay below 2^64 octets).
  uint64_t byte_count = 0;
  std::array<uint8_t, 128> block{};
};

void Sha256Init(Sha256Context& ctx);
void Sha256Update(Sha256Context& ctx, std::span<const uint8_t> octets);
void Sha256Final(std::span<uint8_t, kSha256DigestOctets> out, Sha256Context& ctx);

void Sha384Init(Sha512Context& ctx);
void Sha512Init(Sha512Context& ctx);
void Sha512Update(Sha512Context& ctx, std::span<const uint8_t> octets);
// Sha384Final and Sha512Final differ only in how many state octets they write.
void Sha384Final(std::span<uint8_t, kSha384DigestOctets> out, Sha512Context& ctx);
void Sha512Final(std::span<uint8_t, kSha512DigestOctets> out, Sha512Context& ctx);

}  // namespace tallowmark::asn1
