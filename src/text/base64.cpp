#include "text/base64.h"

#include <array>
#include <cstring>
#include <limits>

#include "text/wide_text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tallowmark {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kPad = '=';
constexpr int kLineChars = 64;
constexpr int kLineBytes = 48;  // input bytes of one full line

// Values of the decoding table besides 0-63.
constexpr uint8_t kPadValue = 64;
constexpr uint8_t kSkip = 0xFF;

struct Tables {
  // Two characters for every 12-bit value: the encoder turns 3 bytes into
  // 4 characters with two lookups.
  std::array<std::array<char, 2>, 4096> pairs{};
  // Byte -> 0-63, kPadValue for "=", kSkip for everything else.
  std::array<uint8_t, 256> values{};
  // The fast decoder's tables: byte -> value shifted to its place in a
  // group of four (18, 12, 6, 0), or kBad for any byte that is not in the
  // alphabet ("=" included), which sends the group to the careful path.
  std::array<std::array<uint32_t, 256>, 4> placed{};
};

constexpr uint32_t kBad = 0x80000000u;

constexpr Tables MakeTables() {
  Tables t;
  for (int v = 0; v < 4096; ++v) t.pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  for (int b = 0; b < 256; ++b) {
    t.values[b] = kSkip;
    for (auto& place : t.placed) place[b] = kBad;
  }
  t.values[kPad] = kPadValue;
  for (int v = 0; v < 64; ++v) {
    const auto c = static_cast<uint8_t>(kAlphabet[v]);
    t.values[c] = static_cast<uint8_t>(v);
    for (int k = 0; k < 4; ++k) t.placed[k][c] = static_cast<uint32_t>(v) << (18 - 6 * k);
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// Writes the 4 characters of one group of 3 bytes.
inline void EncodeGroup(uint32_t group, uint8_t* out) {
  std::memcpy(out, kTables.pairs[group >> 12].data(), 2);
  std::memcpy(out + 2, kTables.pairs[group & 0xFFF].data(), 2);
}

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// Encodes `groups` groups of 3 bytes from `in`; reads 2 bytes beyond the
// last group when `may_overread` (the 8-byte loads), which the caller
// guarantees are inside its input.
inline void EncodeGroups(const uint8_t* in, std::size_t groups, uint8_t* out, bool may_overread) {
  std::size_t g = 0;
  if (may_overread) {
    for (; g + 2 <= groups; g += 2, in += 6, out += 8) {
      const uint64_t six = LoadBigEndian64(in) >> 16;
      EncodeGroup(static_cast<uint32_t>(six >> 24), out);
      EncodeGroup(static_cast<uint32_t>(six & 0xFFFFFF), out + 4);
    }
  }
  for (; g < groups; ++g, in += 3, out += 4) {
    EncodeGroup(static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2],
                out);
  }
}

// Encodes the final 1 or 2 bytes with their pads.
inline void EncodeTail(const uint8_t* in, std::size_t rest, uint8_t* out) {
  const uint32_t b0 = in[0];
  const uint32_t b1 = rest == 2 ? in[1] : 0;
  out[0] = static_cast<uint8_t>(kAlphabet[b0 >> 2]);
  out[1] = static_cast<uint8_t>(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
  out[2] = rest == 2 ? static_cast<uint8_t>(kAlphabet[(b1 & 15) << 2]) : kPad;
  out[3] = kPad;
}

// Encodes `in` on one line; `out` holds 4 * ceil(in.size() / 3) bytes.
// Gives the number of characters.
std::size_t EncodeOneLine(std::span<const uint8_t> in, uint8_t* out) {
  const std::size_t groups = in.size() / 3;
  // The 8-byte loads may run while 2 bytes follow the group pair.
  const std::size_t safe = in.size() >= 8 ? (in.size() - 2) / 3 : 0;
  const std::size_t fast = std::min(groups, safe) & ~std::size_t{1};
  EncodeGroups(in.data(), fast, out, true);
  EncodeGroups(in.data() + 3 * fast, groups - fast, out + 4 * fast, false);
  const std::size_t rest = in.size() - 3 * groups;
  if (rest != 0) EncodeTail(in.data() + 3 * groups, rest, out + 4 * groups);
  return 4 * groups + (rest != 0 ? 4 : 0);
}

// A group of four collected by the careful decoder.
struct Group {
  uint8_t v[4];
  bool HasPad() const {
    return v[0] == kPadValue || v[1] == kPadValue || v[2] == kPadValue || v[3] == kPadValue;
  }
  // Bytes a padded group yields: 2 for "xxx=", 1 for "xx==", 0 otherwise.
  int PaddedBytes() const {
    if (v[0] == kPadValue || v[1] == kPadValue) return 0;
    if (v[2] == kPadValue) return v[3] == kPadValue ? 1 : 0;
    return 2;
  }
  void Write(uint8_t* out, int bytes) const {
    const uint32_t bits = static_cast<uint32_t>(v[0] & 63) << 18 |
                          static_cast<uint32_t>(v[1] & 63) << 12 |
                          static_cast<uint32_t>(v[2] & 63) << 6 | (v[3] & 63);
    out[0] = static_cast<uint8_t>(bits >> 16);
    if (bytes > 1) out[1] = static_cast<uint8_t>(bits >> 8);
    if (bytes > 2) out[2] = static_cast<uint8_t>(bits);
  }
};

// Collects the next four non-skipped characters from `pos`; false (with
// `pos` at the end) when the text ends first, `count` then tells how many
// characters were collected.
inline bool CollectGroup(std::span<const uint8_t> in, std::size_t& pos, Group& group, int& count) {
  count = 0;
  while (pos < in.size()) {
    const uint8_t value = kTables.values[in[pos++]];
    if (value == kSkip) continue;
    group.v[count++] = value;
    if (count == 4) return true;
  }
  return false;
}

#if defined(__x86_64__)
// Decodes 32 characters at a time while all 32 are in the alphabet, with
// the nibble tables of the vector Base64 decoders: the low and high nibble
// of a character select bit sets that share a bit only for characters
// outside the alphabet, and the high nibble (with "/" apart) selects what
// turns the character into its value. Writes exactly 24 bytes per step.
// Gives the new output position; `i` advances.
__attribute__((target("avx2"))) std::size_t DecodeVectorsAvx2(const uint8_t* s, std::size_t n,
                                                              std::size_t& i, uint8_t* out,
                                                              std::size_t w, std::size_t cap) {
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  const __m256i pack_order =
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                       9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes_together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  while (i + 32 <= n && w + 24 <= cap) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(chars, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(chars, mask_2f);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i is_slash = _mm256_cmpeq_epi8(chars, mask_2f);
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles));
    const __m256i values = _mm256_add_epi8(chars, roll);
    // Four 6-bit values to 24 bits per 32-bit lane, then the 3 bytes of
    // each lane in order, 12 per 128-bit half, then the halves together.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, pack_order), lanes_together);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + w + 16), _mm256_extracti128_si256(bytes, 1));
    i += 32;
    w += 24;
  }
  return w;
}
#endif

// Decodes groups of four alphabet characters from `pos` while they come
// without skipped bytes or pads, 8 characters at a time; single line feeds
// between groups are stepped over. Stops at anything else, leaving `pos`
// at the start of the group that needs the careful path. `o` advances by
// the bytes written; it never passes `cap`.
inline void DecodeFast(std::span<const uint8_t> in, std::size_t& pos, uint8_t* out, std::size_t& o,
                       std::size_t cap) {
  const uint8_t* const s = in.data();
  const std::size_t n = in.size();
  const auto& p = kTables.placed;
  std::size_t i = pos;
  std::size_t w = o;
#if defined(__x86_64__)
  const bool vectors = wide::CurrentIsa() == wide::Isa::kAvx2;
#endif
  for (;;) {
#if defined(__x86_64__)
    if (vectors) w = DecodeVectorsAvx2(s, n, i, out, w, cap);
#endif
    while (i + 8 <= n && w + 6 <= cap) {
      const uint32_t a = p[0][s[i]] | p[1][s[i + 1]] | p[2][s[i + 2]] | p[3][s[i + 3]];
      const uint32_t b = p[0][s[i + 4]] | p[1][s[i + 5]] | p[2][s[i + 6]] | p[3][s[i + 7]];
      if ((a | b) & kBad) break;
      out[w] = static_cast<uint8_t>(a >> 16);
      out[w + 1] = static_cast<uint8_t>(a >> 8);
      out[w + 2] = static_cast<uint8_t>(a);
      out[w + 3] = static_cast<uint8_t>(b >> 16);
      out[w + 4] = static_cast<uint8_t>(b >> 8);
      out[w + 5] = static_cast<uint8_t>(b);
      i += 8;
      w += 6;
    }
    if (i + 4 <= n && w + 3 <= cap) {
      const uint32_t a = p[0][s[i]] | p[1][s[i + 1]] | p[2][s[i + 2]] | p[3][s[i + 3]];
      if ((a & kBad) == 0) {
        out[w] = static_cast<uint8_t>(a >> 16);
        out[w + 1] = static_cast<uint8_t>(a >> 8);
        out[w + 2] = static_cast<uint8_t>(a);
        i += 4;
        w += 3;
        continue;
      }
    }
    // A line feed between two groups is skipped like any skipped byte.
    if (i < n && s[i] == '\n') {
      ++i;
      continue;
    }
    break;
  }
  pos = i;
  o = w;
}

// Clears the `written` bytes of a failed result; gives 0.
inline std::size_t Cleared(uint8_t* out, std::size_t written) {
  std::memset(out, 0, written);
  return 0;
}

}  // namespace

int64_t EncodedLinesLength(std::size_t length) {
  if (length == 0) return 1;
  if (length > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return -1;
  const int64_t chars = 4 * ((static_cast<int64_t>(length) + 2) / 3);
  const int64_t total = chars + (chars + kLineChars - 1) / kLineChars;
  return total > std::numeric_limits<int32_t>::max() ? -1 : total;
}

int32_t EncodeBase64Lines(std::span<const uint8_t> in, std::span<uint8_t> out,
                          int32_t& out_length) {
  const int64_t total = EncodedLinesLength(in.size());
  if (total < 0) return base64_status::kEncodeFailed;
  if (out.data() == nullptr) {
    out_length = static_cast<int32_t>(total);
    return base64_status::kOk;
  }
  if (out.size() < static_cast<std::size_t>(total)) return base64_status::kEncodeFailed;
  uint8_t* o = out.data();
  if (in.empty()) {
    *o = '\n';
    out_length = 1;
    return base64_status::kOk;
  }
  std::size_t i = 0;
  const std::size_t n = in.size();
  // Full lines; the 8-byte loads of a line's last group pair read 2 bytes
  // into the next line, so lines that end at the input's end go the slow way.
  for (; i + kLineBytes + 2 <= n; i += kLineBytes) {
    EncodeGroups(in.data() + i, kLineBytes / 3, o, true);
    o[kLineChars] = '\n';
    o += kLineChars + 1;
  }
  for (; i < n; i += kLineBytes) {
    const std::size_t chars =
        EncodeOneLine(in.subspan(i, std::min<std::size_t>(kLineBytes, n - i)), o);
    o[chars] = '\n';
    o += chars + 1;
  }
  out_length = static_cast<int32_t>(total);
  return base64_status::kOk;
}

int32_t DecodeBase64Lines(std::span<const uint8_t> in, std::span<uint8_t> out,
                          int32_t& out_length) {
  if (in.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return base64_status::kDecodeFailed;
  }
  if (out.data() == nullptr) {
    out_length = static_cast<int32_t>(in.size());
    return base64_status::kOk;
  }
  uint8_t* const dst = out.data();
  const std::size_t cap = out.size();
  std::size_t pos = 0;
  std::size_t o = 0;
  const auto fail = [&](int32_t status, std::size_t keep) {
    std::memset(dst + keep, 0, o - keep);
    out_length = static_cast<int32_t>(keep);
    return status;
  };
  for (;;) {
    DecodeFast(in, pos, dst, o, cap);
    Group group;
    int count = 0;
    if (!CollectGroup(in, pos, group, count)) {
      if (count != 0) return fail(base64_status::kDecodeFailed, 0);
      break;
    }
    const int bytes = group.HasPad() ? group.PaddedBytes() : 3;
    // A misplaced pad empties the whole result.
    if (bytes == 0) return fail(base64_status::kOk, 0);
    if (o + static_cast<std::size_t>(bytes) > cap) return fail(base64_status::kDecodeFailed, 0);
    group.Write(dst + o, bytes);
    o += static_cast<std::size_t>(bytes);
    if (group.HasPad()) break;  // nothing after the first padded group is read
  }
  out_length = static_cast<int32_t>(o);
  return base64_status::kOk;
}

int64_t EncodedPlainCapacity(std::size_t length) {
  return static_cast<int64_t>(length) * 4 / 3 + 8;
}

int32_t EncodeBase64Plain(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const uint64_t chars = 4 * ((static_cast<uint64_t>(in.size()) + 2) / 3);
  if (chars > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) || out.data() == nullptr ||
      out.size() < chars + 1) {
    return -1;
  }
  const std::size_t written = EncodeOneLine(in, out.data());
  out[written] = 0;
  return static_cast<int32_t>(written);
}

int64_t DecodedPlainCapacity(std::size_t length) {
  return static_cast<int64_t>(length) * 3 / 4 + 8;
}

int32_t DecodeBase64Plain(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (out.data() == nullptr) return 0;
  uint8_t* const dst = out.data();
  const std::size_t cap = std::min<std::size_t>(out.size(), std::numeric_limits<int32_t>::max());
  std::size_t pos = 0;
  std::size_t o = 0;
  for (;;) {
    DecodeFast(in, pos, dst, o, cap);
    Group group;
    int count = 0;
    if (!CollectGroup(in, pos, group, count)) {
      if (count != 0) o = Cleared(dst, o);  // a broken tail fails the whole text
      break;
    }
    // A misplaced pad makes its group give nothing; decoding goes on.
    const int bytes = group.HasPad() ? group.PaddedBytes() : 3;
    if (o + static_cast<std::size_t>(bytes) > cap) {
      o = Cleared(dst, o);
      break;
    }
    if (bytes != 0) group.Write(dst + o, bytes);
    o += static_cast<std::size_t>(bytes);
  }
  return static_cast<int32_t>(o);
}

}  // namespace tallowmark
