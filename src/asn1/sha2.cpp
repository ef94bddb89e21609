/*
 * Computes SHA-256, SHA-384 and SHA-512 with one templated compression, parameterised by word
 * type, round constants and rotation amounts. Each update feeds octets through Absorb, which
 * buffers a partial block in the context and compresses whole blocks straight from the input. The
 * byte count kept in the context gives both the buffer offset and the final length field. SHA-384
 * and SHA-512 share the 128-octet context and Finish512, differing only in initial state and in
 * how many output octets are kept. Every final wipes the context.
 */
#include "asn1/sha2.h"

#include <algorithm>
#include <cstring>

namespace tallowmark::asn1 {
namespace {

// WipeBytes clears memory in a way the optimiser may not drop as a dead
// store: the empty asm claims to read it afterwards.
void WipeBytes(void* p, size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

constexpr std::array<uint32_t, 64> kK256 = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

constexpr std::array<uint64_t, 80> kK512 = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

constexpr std::array<uint32_t, 8> kInitial256 = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u,
                                                 0xa54ff53au, 0x510e527fu, 0x9b05688cu,
                                                 0x1f83d9abu, 0x5be0cd19u};
constexpr std::array<uint64_t, 8> kInitial384 = {
    0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
    0x67332667ffc00b31ull, 0x8eb44a8768581511ull, 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
constexpr std::array<uint64_t, 8> kInitial512 = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

template <typename Word>
constexpr Word Ror(Word x, int n) {
  // Callers pass n between 1 and the word width minus 1, as every amount in the tables below does,
  // so neither shift reaches the full width.
  return (x >> n) | (x << (8 * sizeof(Word) - n));
}

inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t LoadBe64(const uint8_t* p) {
  return (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4);
}

// The two compressions differ only in word size, round count, round
// constants and rotation amounts: {sigma0 rotations and shift, sigma1
// rotations and shift, Sigma0 rotations, Sigma1 rotations}.
struct Sha256Words {
  using Word = uint32_t;
  // kRoundConstants also fixes the round count: 64 here and 80 for the 64-bit words.
  static constexpr const auto& kRoundConstants = kK256;
  static constexpr int kSigma0[3] = {7, 18, 3};
  static constexpr int kSigma1[3] = {17, 19, 10};
  static constexpr int kBigSigma0[3] = {2, 13, 22};
  static constexpr int kBigSigma1[3] = {6, 11, 25};
  static Word Load(const uint8_t* p) { return LoadBe32(p); }
};

struct Sha512Words {
  using Word = uint64_t;
  static constexpr const auto& kRoundConstants = kK512;
  static constexpr int kSigma0[3] = {1, 8, 7};
  static constexpr int kSigma1[3] = {19, 61, 6};
  static constexpr int kBigSigma0[3] = {28, 34, 39};
  static constexpr int kBigSigma1[3] = {14, 18, 41};
  static Word Load(const uint8_t* p) { return LoadBe64(p); }
};

// Compresses one block of 16 words (64 octets for SHA-256, 128 for SHA-512). It loads the words
// big-endian, extends the schedule to one word per round, runs the rounds and adds the result into
// state. The schedule is wiped afterwards.
template <typename Words>
void Compress(typename Words::Word* state, const uint8_t* block) {
  using Word = typename Words::Word;
  constexpr size_t kRounds = Words::kRoundConstants.size();
  constexpr auto kS0 = Words::kSigma0;
  constexpr auto kS1 = Words::kSigma1;
  constexpr auto kB0 = Words::kBigSigma0;
  constexpr auto kB1 = Words::kBigSigma1;
  Word w[kRounds];
  for (size_t t = 0; t < 16; ++t) w[t] = Words::Load(block + sizeof(Word) * t);
  for (size_t t = 16; t < kRounds; ++t) {
    // Schedule word t mixes words t-16, t-15, t-7 and t-2 through the two small sigma functions.
    const Word s0 = Ror(w[t - 15], kS0[0]) ^ Ror(w[t - 15], kS0[1]) ^ (w[t - 15] >> kS0[2]);
    const Word s1 = Ror(w[t - 2], kS1[0]) ^ Ror(w[t - 2], kS1[1]) ^ (w[t - 2] >> kS1[2]);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  Word a = state[0], b = state[1], c = state[2], d = state[3];
  Word e = state[4], f = state[5], g = state[6], h = state[7];
  for (size_t t = 0; t < kRounds; ++t) {
    // t1 uses the choose function of e, f and g, and t2 the majority of a, b and c. Only e and a
    // take new values; the rest shift down one place.
    const Word t1 = h + (Ror(e, kB1[0]) ^ Ror(e, kB1[1]) ^ Ror(e, kB1[2])) + ((e & f) ^ (~e & g)) +
                    Words::kRoundConstants[t] + w[t];
    const Word t2 =
        (Ror(a, kB0[0]) ^ Ror(a, kB0[1]) ^ Ror(a, kB0[2])) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
  WipeBytes(w, sizeof w);
}

// Absorb feeds octets through a block buffer of N octets; used is how many
// the buffer holds already (byte_count before this update, modulo N).
template <size_t N, typename State, typename CompressFn>
void Absorb(State& state, std::array<uint8_t, N>& block, size_t used,
            std::span<const uint8_t> octets, CompressFn compress) {
  const uint8_t* p = octets.data();
  size_t left = octets.size();
  if (used != 0) {
    // Fill the partial block first. For example, with N = 64, used 50 and 30 new octets, it takes
    // 14 and compresses, and the remaining 16 are buffered by the tail copy.
    const size_t take = std::min(left, N - used);
    std::memcpy(block.data() + used, p, take);
    p += take;
    left -= take;
    if (used + take < N) return;
    compress(state.data(), block.data());
  }
  // Whole blocks compress directly from the input without copying.
  for (; left >= N; left -= N, p += N) compress(state.data(), p);
  // The leftover, fewer than N octets, waits at the front of the block; later octets in the block
  // are stale and are overwritten before the next compression reads them.
  if (left != 0) std::memcpy(block.data(), p, left);
}

void StoreBe64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

void Finish512(std::span<uint8_t> out, Sha512Context& ctx) {
  // Snapshot of the count, taken before the padding updates below advance it.
  const uint64_t bytes = ctx.byte_count;
  const size_t used = bytes % 128;
  uint8_t pad[128 + 16] = {0x80};
  // Pads to 112 octets into a block so that the 16 length octets end it. With used 112 it pads the
  // maximum of 128 octets, making two blocks in all.
  const size_t pad_len = used < 112 ? 112 - used : 240 - used;
  uint8_t length[16] = {};
  // The bit length is the byte count times 8 as a 128-bit big-endian number: the top three bits of
  // the count form the high half and the count shifted by three forms the low half.
  StoreBe64(length, bytes >> 61);
  StoreBe64(length + 8, bytes << 3);
  Sha512Update(ctx, std::span<const uint8_t>(pad, pad_len));
  Sha512Update(ctx, length);
  uint8_t full[64];
  for (size_t i = 0; i < 8; ++i) StoreBe64(full + 8 * i, ctx.state[i]);
  // out.size() is 48 for SHA-384 and 64 for SHA-512, so SHA-384 keeps only the first six state
  // words.
  std::memcpy(out.data(), full, out.size());
  WipeBytes(full, sizeof full);
  WipeBytes(&ctx, sizeof ctx);
}

}  // namespace

void Sha256Init(Sha256Context& ctx) {
  ctx.state = kInitial256;
  ctx.byte_count = 0;
  ctx.block.fill(0);
}

void Sha256Update(Sha256Context& ctx, std::span<const uint8_t> octets) {
  if (octets.empty()) return;
  // used is the buffered octet count before this update; byte_count wraps modulo 2^64.
  const size_t used = ctx.byte_count % 64;
  ctx.byte_count += octets.size();
  Absorb(ctx.state, ctx.block, used, octets, Compress<Sha256Words>);
}

void Sha256Final(std::span<uint8_t, kSha256DigestOctets> out, Sha256Context& ctx) {
  const uint64_t bytes = ctx.byte_count;
  const size_t used = bytes % 64;
  uint8_t pad[72] = {0x80};
  // Pads to 56 octets into a block, then appends a 64-bit bit length. An empty message gets 56
  // padding octets, which with the length fill exactly one block.
  const size_t pad_len = used < 56 ? 56 - used : 120 - used;
  uint8_t length[8];
  // bytes << 3 keeps the bit length modulo 2^64.
  StoreBe64(length, bytes << 3);
  Sha256Update(ctx, std::span<const uint8_t>(pad, pad_len));
  Sha256Update(ctx, length);
  for (size_t i = 0; i < 8; ++i) {
    const uint32_t v = ctx.state[i];
    out[4 * i] = static_cast<uint8_t>(v >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(v >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(v >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(v);
  }
  // The context ends all zeros and needs Sha256Init before reuse.
  WipeBytes(&ctx, sizeof ctx);
}

// SHA-384 differs from SHA-512 here only in its initial state; how many octets it keeps is set by
// the output span of Sha384Final.
void Sha384Init(Sha512Context& ctx) {
  ctx.state = kInitial384;
  ctx.byte_count = 0;
  ctx.block.fill(0);
}

void Sha512Init(Sha512Context& ctx) {
  ctx.state = kInitial512;
  ctx.byte_count = 0;
  ctx.block.fill(0);
}

void Sha512Update(Sha512Context& ctx, std::span<const uint8_t> octets) {
  if (octets.empty()) return;
  const size_t used = ctx.byte_count % 128;
  ctx.byte_count += octets.size();
  Absorb(ctx.state, ctx.block, used, octets, Compress<Sha512Words>);
}

// Both finals share Finish512; the fixed extent of out decides the truncation.
void Sha384Final(std::span<uint8_t, kSha384DigestOctets> out, Sha512Context& ctx) {
  Finish512(out, ctx);
}

void Sha512Final(std::span<uint8_t, kSha512DigestOctets> out, Sha512Context& ctx) {
  Finish512(out, ctx);
}

}  // namespace tallowmark::asn1
