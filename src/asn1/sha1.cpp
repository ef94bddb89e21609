/*
 * Computes SHA-1 digests incrementally. Sha1Update buffers partial 64-octet blocks in the context
 * and hands whole blocks to CompressBlocks, which uses the x86 SHA instructions when the processor
 * reports them and the portable compression otherwise. Sha1Final feeds the padding and the 64-bit
 * bit count through Sha1Update itself, writes the five state words big-endian and wipes the
 * context. Both block engines are also reachable through Sha1BlocksPortable and
 * Sha1BlocksHardware.
 */
#include "asn1/sha1.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TALLOWMARK_SHA1_X86 1
#endif

namespace tallowmark::asn1 {
namespace {

// WipeBytes clears memory in a way the optimiser may not drop as a dead
// store: the empty asm claims to read it afterwards.
void WipeBytes(void* p, size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

constexpr std::array<uint32_t, 5> kInitialState = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu,
                                                   0x10325476u, 0xC3D2E1F0u};

// Rotate left; callers pass n of 1, 5 or 30, so neither shift reaches 32.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Compresses one 64-octet block into state. It expands the 16 big-endian words into an 80-word
// schedule, then runs 80 rounds in four groups of 20 that differ only in round function and
// constant. Finally it adds the working variables back into state.
void CompressPortable(uint32_t* state, const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBe32(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  auto step = [&](uint32_t f, uint32_t k, uint32_t wt) {
    const uint32_t temp = Rol(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = temp;
  };
  for (int t = 0; t < 20; ++t) step((b & c) | (~b & d), 0x5A827999u, w[t]);
  for (int t = 20; t < 40; ++t) step(b ^ c ^ d, 0x6ED9EBA1u, w[t]);
  for (int t = 40; t < 60; ++t) step((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, w[t]);
  for (int t = 60; t < 80; ++t) step(b ^ c ^ d, 0xCA62C1D6u, w[t]);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  WipeBytes(w, sizeof w);
}

#if defined(TALLOWMARK_SHA1_X86)
template <int F>
__attribute__((target("sha,ssse3,sse4.1"))) inline __m128i Rounds4(__m128i abcd, __m128i e) {
  return _mm_sha1rnds4_epu32(abcd, e, F);
}

// The schedule lives in four registers, m[g % 4] holding the words of
// rounds 4g..4g+3; each group of four rounds prepares the next words.
__attribute__((target("sha,ssse3,sse4.1"))) void CompressSha(uint32_t* state, const uint8_t* data,
                                                             size_t blocks) {
  // Shuffle mask that reverses the 16 octets of each loaded chunk, so the four big-endian message
  // words arrive as 32-bit lanes in the order the SHA instructions take.
  const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // Lane order is reversed so that a sits in the top lane; e sits alone in the top lane of e0.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i m[4];
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e0;
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              kByteSwap);
    }
    __m128i prev = abcd;
    __m128i e = _mm_add_epi32(e0, m[0]);
#pragma GCC unroll 20
    // Group g runs rounds 4g..4g+3 with round function g / 5. Word group k (4..19) is built in
    // three steps: sha1msg1 at g = k - 3, the xor at g = k - 2 and sha1msg2 at g = k - 1. Each
    // group is therefore complete just before it runs.
    for (int g = 0; g < 20; ++g) {
      // sha1nexte derives this group's e from the a of the previous group's input state and adds
      // the words; group 0 instead adds the words to e0 directly.
      if (g > 0) e = _mm_sha1nexte_epu32(prev, m[g % 4]);
      prev = abcd;
      switch (g / 5) {
        case 0: abcd = Rounds4<0>(abcd, e); break;
        case 1: abcd = Rounds4<1>(abcd, e); break;
        case 2: abcd = Rounds4<2>(abcd, e); break;
        default: abcd = Rounds4<3>(abcd, e); break;
      }
      if (g >= 3 && g <= 18) m[(g + 1) % 4] = _mm_sha1msg2_epu32(m[(g + 1) % 4], m[g % 4]);
      if (g >= 1 && g <= 16) m[(g + 3) % 4] = _mm_sha1msg1_epu32(m[(g + 3) % 4], m[g % 4]);
      if (g >= 2 && g <= 17) m[(g + 2) % 4] = _mm_xor_si128(m[(g + 2) % 4], m[g % 4]);
    }
    // The same derivation applied to the saved e gives the block's new e; abcd is then added to
    // its saved value.
    e0 = _mm_sha1nexte_epu32(prev, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
  for (auto& r : m) r = _mm_setzero_si128();
}

// SHA extensions: CPUID leaf 7 EBX bit 29; SSSE3 and SSE4.1 (for the byte
// shuffle and the lane extract): leaf 1 ECX bits 9 and 19.
bool DetectShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool sse = (c & (1u << 9)) != 0 && (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return sse && (b & (1u << 29)) != 0;
}

bool HaveShaInstructions() {
  static const bool have = DetectShaInstructions();
  return have;
}
#endif

void CompressBlocks(uint32_t* state, const uint8_t* data, size_t blocks) {
#if defined(TALLOWMARK_SHA1_X86)
  if (HaveShaInstructions()) {
    CompressSha(state, data, blocks);
    return;
  }
#endif
  for (; blocks > 0; --blocks, data += 64) CompressPortable(state, data);
}

}  // namespace

// Octets past the last whole 64-octet block are ignored.
void Sha1BlocksPortable(std::array<uint32_t, 5>& state, std::span<const uint8_t> blocks) {
  for (size_t i = 0; i + 64 <= blocks.size(); i += 64)
    CompressPortable(state.data(), blocks.data() + i);
}

bool Sha1BlocksHardware(std::array<uint32_t, 5>& state, std::span<const uint8_t> blocks) {
#if defined(TALLOWMARK_SHA1_X86)
  if (!HaveShaInstructions()) return false;
  CompressSha(state.data(), blocks.data(), blocks.size() / 64);
  return true;
#else
  return false;
#endif
}

void Sha1Init(Sha1Context& ctx) {
  ctx.state = kInitialState;
  ctx.bit_count_high = 0;
  ctx.bit_count_low = 0;
  ctx.block.fill(0);
}

void Sha1Update(Sha1Context& ctx, std::span<const uint8_t> octets) {
  if (octets.empty()) return;
  // used is taken before the count grows and is the number of octets already waiting in ctx.block.
  // For example, 100 octets so far means 800 bits, so used = 36.
  const size_t used = (ctx.bit_count_low >> 3) & 63u;
  const uint64_t bits = uint64_t{octets.size()} * 8u;  // the count is modulo 2^64 bits
  const uint32_t low = ctx.bit_count_low + static_cast<uint32_t>(bits);
  // Carry into the high word when the low word wraps: low 0xFFFFFFF8 plus 16 bits gives low 8 and
  // high + 1. Inputs of 2^29 octets or more also add bits >> 32.
  ctx.bit_count_high += static_cast<uint32_t>(bits >> 32) + (low < ctx.bit_count_low ? 1u : 0u);
  ctx.bit_count_low = low;

  const uint8_t* p = octets.data();
  size_t left = octets.size();
  if (used != 0) {
    const size_t take = std::min(left, 64 - used);
    std::memcpy(ctx.block.data() + used, p, take);
    p += take;
    left -= take;
    if (used + take < 64) return;
    CompressBlocks(ctx.state.data(), ctx.block.data(), 1);
  }
  if (left >= 64) {
    CompressBlocks(ctx.state.data(), p, left / 64);
    p += left / 64 * 64;
    left %= 64;
  }
  std::memcpy(ctx.block.data(), p, left);
}

void Sha1Final(std::span<uint8_t, kSha1DigestOctets> out, Sha1Context& ctx) {
  // The count is read before padding because the two Sha1Update calls below advance it.
  const uint32_t high = ctx.bit_count_high, low = ctx.bit_count_low;
  const size_t used = (low >> 3) & 63u;
  uint8_t pad[72] = {0x80};
  // Pads to 56 octets into a block so that the 8 length octets finish it. With used 60 it pads 60
  // octets, reaching 120, and the length makes 128, two blocks; at most 64 octets of pad are
  // taken.
  const size_t pad_len = used < 56 ? 56 - used : 120 - used;
  const uint8_t length[8] = {static_cast<uint8_t>(high >> 24), static_cast<uint8_t>(high >> 16),
                             static_cast<uint8_t>(high >> 8),  static_cast<uint8_t>(high),
                             static_cast<uint8_t>(low >> 24),  static_cast<uint8_t>(low >> 16),
                             static_cast<uint8_t>(low >> 8),   static_cast<uint8_t>(low)};
  Sha1Update(ctx, std::span<const uint8_t>(pad, pad_len));
  Sha1Update(ctx, length);
  for (int i = 0; i < 5; ++i) {
    const uint32_t v = ctx.state[static_cast<size_t>(i)];
    out[4 * i] = static_cast<uint8_t>(v >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(v >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(v >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(v);
  }
  // Leaves the context all zeros, so it needs Sha1Init before hashing again.
  WipeBytes(&ctx, sizeof ctx);
}

}  // namespace tallowmark::asn1
