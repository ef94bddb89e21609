// The vector forms test a whole vector before they store it: of a vector
// that holds the stopping byte only the bytes before it are moved, so no
// byte at or after the stop is ever written (the input there may be read
// next).
#include "text/byte_runs.h"

#include <cstdint>
#include <cstring>

#include "text/wide_text.h"

#if defined(__x86_64__) || defined(__i386__)
#include "text/byte_stops.h"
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

using byte_stops::Ascii16;
using byte_stops::Ascii32;
using byte_stops::Json16;
using byte_stops::Json32;

// Finish: the vector at `i` stops at its lowest set bit; the bytes before
// it are moved (memmove: `out` may overlap the input), none from it on.
inline std::size_t Finish(const char* in, std::size_t i, unsigned stop, char* out) {
  const auto k = static_cast<std::size_t>(__builtin_ctz(stop));
  if (out != in) std::memmove(out + i, in + i, k);
  return i + k;
}

template <unsigned (*Stop)(__m128i), bool (*Qualifies)(unsigned char)>
__attribute__((target("sse2"))) std::size_t MoveSse2(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (const unsigned stop = Stop(x); stop != 0) return Finish(in, i, stop, out);
    if (out != in) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
  }
  return MoveTail<Qualifies>(in, i, n, out);
}

template <unsigned (*Stop)(__m256i), bool (*Qualifies)(unsigned char)>
__attribute__((target("avx2"))) std::size_t MoveAvx2(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if (const unsigned stop = Stop(x); stop != 0) return Finish(in, i, stop, out);
    if (out != in) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), x);
  }
  return MoveTail<Qualifies>(in, i, n, out);
}

#endif  // TALLOWMARK_BYTES_X86

}  // namespace

std::size_t MoveAsciiRun(const char* in, std::size_t n, char* out) {
#if defined(TALLOWMARK_BYTES_X86)
  switch (wide::CurrentIsa()) {
    case wide::Isa::kAvx2: return MoveAvx2<Ascii32, Ascii>(in, n, out);
    case wide::Isa::kSse2: return MoveSse2<Ascii16, Ascii>(in, n, out);
    case wide::Isa::kPortable: break;
  }
#endif
  return MoveAsciiPortable(in, n, out);
}

std::size_t MoveJsonPlainRun(const char* in, std::size_t n, char* out) {
#if defined(TALLOWMARK_BYTES_X86)
  switch (wide::CurrentIsa()) {
    case wide::Isa::kAvx2: return MoveAvx2<Json32, JsonPlain>(in, n, out);
    case wide::Isa::kSse2: return MoveSse2<Json16, JsonPlain>(in, n, out);
    case wide::Isa::kPortable: break;
  }
#endif
  return MoveJsonPlainPortable(in, n, out);
}

std::size_t AsciiPrefix(const char* in, std::size_t n) {
  // Scanning is moving onto itself.
  return MoveAsciiRun(in, n, const_cast<char*>(in));
}

}  // namespace tallowmark::bytes
