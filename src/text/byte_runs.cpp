// The vector forms test a whole vector before they store it: a vector that
// holds the stopping byte is finished one byte at a time, so no byte at or
// after the stop is ever written (the input there may be read next).
#include "text/byte_runs.h"

#include <cstdint>
#include <cstring>

#include "text/wide_text.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TALLOWMARK_BYTES_X86 1
#endif

namespace tallowmark::bytes {
namespace {

bool Ascii(unsigned char b) { return b < 0x80; }
bool JsonPlain(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

template <bool (*Qualifies)(unsigned char)>
std::size_t MoveTail(const char* in, std::size_t i, std::size_t n, char* out) {
  if (out == in) {
    while (i < n && Qualifies(static_cast<unsigned char>(in[i]))) ++i;
    return i;
  }
  while (i < n && Qualifies(static_cast<unsigned char>(in[i]))) {
    out[i] = in[i];
    ++i;
  }
  return i;
}

// Portable: eight bytes at a time while all of them qualify.
std::size_t MoveAsciiPortable(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    if (out != in) std::memcpy(out + i, &word, 8);
  }
  return MoveTail<Ascii>(in, i, n, out);
}

std::size_t MoveJsonPlainPortable(const char* in, std::size_t n, char* out) {
  return MoveTail<JsonPlain>(in, 0, n, out);
}

#if defined(TALLOWMARK_BYTES_X86)

__attribute__((target("sse2"))) inline unsigned StopAscii16(__m128i x) {
  return static_cast<unsigned>(_mm_movemask_epi8(x));
}
__attribute__((target("sse2"))) inline unsigned StopJson16(__m128i x) {
  // As signed bytes, everything from 0x80 up is below 0x20 too.
  const __m128i stop = _mm_or_si128(
      _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
__attribute__((target("avx2"))) inline unsigned StopAscii32(__m256i x) {
  return static_cast<unsigned>(_mm256_movemask_epi8(x));
}
__attribute__((target("avx2"))) inline unsigned StopJson32(__m256i x) {
  const __m256i stop =
      _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), x),
                      _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('"')),
                                      _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm256_movemask_epi8(stop));
}

template <unsigned (*Stop)(__m128i), bool (*Qualifies)(unsigned char)>
__attribute__((target("sse2"))) std::size_t MoveSse2(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (Stop(x) != 0) break;
    if (out != in) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
  }
  return MoveTail<Qualifies>(in, i, n, out);
}

template <unsigned (*Stop)(__m256i), bool (*Qualifies)(unsigned char)>
__attribute__((target("avx2"))) std::size_t MoveAvx2(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if (Stop(x) != 0) break;
    if (out != in) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), x);
  }
  return MoveTail<Qualifies>(in, i, n, out);
}

#endif  // TALLOWMARK_BYTES_X86

}  // namespace

std::size_t MoveAscii(const char* in, std::size_t n, char* out) {
#if defined(TALLOWMARK_BYTES_X86)
  switch (wide::CurrentIsa()) {
    case wide::Isa::kAvx2: return MoveAvx2<StopAscii32, Ascii>(in, n, out);
    case wide::Isa::kSse2: return MoveSse2<StopAscii16, Ascii>(in, n, out);
    case wide::Isa::kPortable: break;
  }
#endif
  return MoveAsciiPortable(in, n, out);
}

std::size_t MoveJsonPlain(const char* in, std::size_t n, char* out) {
#if defined(TALLOWMARK_BYTES_X86)
  switch (wide::CurrentIsa()) {
    case wide::Isa::kAvx2: return MoveAvx2<StopJson32, JsonPlain>(in, n, out);
    case wide::Isa::kSse2: return MoveSse2<StopJson16, JsonPlain>(in, n, out);
    case wide::Isa::kPortable: break;
  }
#endif
  return MoveJsonPlainPortable(in, n, out);
}

std::size_t AsciiPrefix(const char* in, std::size_t n) {
  // Scanning is moving onto itself.
  return MoveAscii(in, n, const_cast<char*>(in));
}

}  // namespace tallowmark::bytes
