// SHA-1 (FIPS 180-1) of the own library.
//
// The context is a plain record: Sha1Init starts it, Sha1Update takes any
// number of pieces, Sha1Final writes the 20-octet digest and leaves the
// context all zeros. The message schedule of each block is wiped after use,
// so no input stays behind in memory. Where the processor has the SHA
// instructions they compress the blocks; the digests are the same.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tallowmark::asn1 {

inline constexpr size_t kSha1DigestOctets = 20;
inline constexpr size_t kSha1BlockOctets = 64;

struct Sha1Context {
  std::array<uint32_t, 5> state{};
  uint32_t bit_count_high = 0;
  uint32_t bit_count_low = 0;
  std::array<uint8_t, kSha1BlockOctets> block{};
};

void Sha1Init(Sha1Context& ctx);
void Sha1Update(Sha1Context& ctx, std::span<const uint8_t> octets);
void Sha1Final(std::span<uint8_t, kSha1DigestOctets> out, Sha1Context& ctx);

// Block compression, exposed so that tests can hold the two engines
// against each other. blocks.size() must be a multiple of 64.
void Sha1BlocksPortable(std::array<uint32_t, 5>& state, std::span<const uint8_t> blocks);
// Sha1BlocksHardware returns false, state untouched, when the processor
// lacks the SHA instructions.
[[nodiscard]] bool Sha1BlocksHardware(std::array<uint32_t, 5>& state,
                                      std::span<const uint8_t> blocks);

}  // namespace tallowmark::asn1
