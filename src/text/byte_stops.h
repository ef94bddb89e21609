// Which bytes of a vector stop a plain run, shared by the kernels that widen
// bytes (wide_text.cpp) and those that copy them (byte_runs.cpp). Each gives
// one bit per byte, set where the byte stops the run. x86 only.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace tallowmark::byte_stops {

// Bytes from 0x80 up.
__attribute__((target("sse2"))) inline unsigned Ascii16(__m128i x) {
  return static_cast<unsigned>(_mm_movemask_epi8(x));
}
// Bytes below 0x20, from 0x80 up, '"' and '\\'.
__attribute__((target("sse2"))) inline unsigned Json16(__m128i x) {
  // As signed bytes, everything from 0x80 up is below 0x20 too.
  const __m128i stop = _mm_or_si128(
      _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
__attribute__((target("avx2"))) inline unsigned Ascii32(__m256i x) {
  return static_cast<unsigned>(_mm256_movemask_epi8(x));
}
__attribute__((target("avx2"))) inline unsigned Json32(__m256i x) {
  const __m256i stop =
      _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), x),
                      _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('"')),
                                      _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm256_movemask_epi8(stop));
}

}  // namespace tallowmark::byte_stops

#endif
