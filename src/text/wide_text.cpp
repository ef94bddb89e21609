// The plain-run kernels in three forms. The vector forms test a whole
// vector at a time; at a vector holding a stopping element they still store
// the whole converted vector (the caller's output has room for every
// element) and count only up to that element.
#include "text/wide_text.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "text/byte_stops.h"
// Defined only on x86 builds; it gates the SSE2 and AVX2 kernels below, and KernelsFor and
// Available fall back to the portable form without it.
#define TALLOWMARK_WIDE_X86 1
#endif

namespace tallowmark::wide {
namespace {

// --- portable ----------------------------------------------------------------

bool JsonPlainByte(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }
// A unit is plain from 0x20 through 0x7E except the quote and the backslash; unlike JsonPlainByte,
// 0x7F stops a run here.
bool JsonPlainUnit(char16_t u) { return u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\'; }

// Takes eight bytes at a time while none has its top bit set; a word holding such a byte is left
// to the byte loop, which finds the exact stopping position.
std::size_t WidenAsciiPortable(const char* in, std::size_t n, char16_t* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    // One top bit anywhere in the word means a byte of 0x80 or more.
    if ((word & 0x8080808080808080ull) != 0) break;
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<unsigned char>(in[i + k]);
  }
  while (i < n && static_cast<unsigned char>(in[i]) < 0x80) {
    out[i] = static_cast<unsigned char>(in[i]);
    ++i;
  }
  return i;
}

// Copies units below 0x80 one by one and gives the count copied, which is also the index of the
// first stopping unit (n when none stops).
std::size_t NarrowAsciiPortable(const char16_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  while (i < n && in[i] < 0x80) {
    out[i] = static_cast<char>(in[i]);
    ++i;
  }
  return i;
}

// Widens bytes until JsonPlainByte refuses one; the count returned is the length of the plain
// prefix.
std::size_t WidenJsonPlainPortable(const char* in, std::size_t n, char16_t* out) {
  std::size_t i = 0;
  while (i < n && JsonPlainByte(static_cast<unsigned char>(in[i]))) {
    out[i] = static_cast<unsigned char>(in[i]);
    ++i;
  }
  return i;
}

// Narrows units until JsonPlainUnit refuses one, so output up to the returned count holds only
// plain JSON characters.
std::size_t NarrowJsonPlainPortable(const char16_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  while (i < n && JsonPlainUnit(in[i])) {
    out[i] = static_cast<char>(in[i]);
    ++i;
  }
  return i;
}

#if defined(TALLOWMARK_WIDE_X86)

// --- SSE2 --------------------------------------------------------------------

// Masks of the 16 bytes (one bit each) that stop a run.
constexpr auto kStopAsciiBytes16 = byte_stops::Ascii16;
constexpr auto kStopJsonBytes16 = byte_stops::Json16;
// 16-bit lanes: all ones where a unit stops a run.
__attribute__((target("sse2"))) inline __m128i StopAsciiUnits8(__m128i u) {
  // u < 0x80 (unsigned) as a signed compare after flipping the top bit.
  const __m128i flipped = _mm_xor_si128(u, _mm_set1_epi16(static_cast<short>(0x8000)));
  // After the flip, units 0x0000 to 0x007F become 0x8000 to 0x807F, the lowest signed values, so
  // they alone compare below 0x8080; e.g. 0x80 flips to 0x8080 and 0xFFFF to 0x7FFF, and both
  // stop.
  return _mm_cmpeq_epi16(_mm_cmplt_epi16(flipped, _mm_set1_epi16(static_cast<short>(0x8080))),
                         _mm_setzero_si128());
}
__attribute__((target("sse2"))) inline __m128i StopJsonUnits8(__m128i u) {
  // 0x20 <= u < 0x7F as (u - 0x20) < 0x5F unsigned.
  const __m128i shifted = _mm_xor_si128(_mm_sub_epi16(u, _mm_set1_epi16(0x20)),
                                        _mm_set1_epi16(static_cast<short>(0x8000)));
  // Traced: u = 0x1F gives 0xFFFF, flipped 0x7FFF, not below 0x805F, so it stops; u = 0x41 gives
  // 0x0021, flipped 0x8021, in range.
  const __m128i in_range = _mm_cmplt_epi16(shifted, _mm_set1_epi16(static_cast<short>(0x805F)));
  const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(u, _mm_set1_epi16('"')),
                                       _mm_cmpeq_epi16(u, _mm_set1_epi16('\\')));
  return _mm_or_si128(_mm_cmpeq_epi16(in_range, _mm_setzero_si128()), special);
}

// `Stop` turns 16 bytes into a mask with one bit a byte; the lowest set bit is the first stopping
// byte, added to the vector's start to give the run length.
template <unsigned (*Stop)(__m128i)>
__attribute__((target("sse2"))) std::size_t WidenSse2(const char* in, std::size_t n,
                                                      char16_t* out) {
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Interleaving with zero bytes widens each byte to a 16-bit unit; both halves are stored
    // before the test, as the output has room for every element.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(x, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(x, zero));
    const unsigned stop = Stop(x);
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(stop));
  }
  return i;
}

template <__m128i (*Stop)(__m128i)>
__attribute__((target("sse2"))) std::size_t NarrowSse2(const char16_t* in, std::size_t n,
                                                       char* out) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    // Unsigned saturation makes any unit of 0x100 or more 0xFF; such units are stops, so only
    // bytes before the returned count matter.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    const unsigned stop =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(Stop(a), Stop(b))));
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(stop));
  }
  return i;
}

// --- AVX2 --------------------------------------------------------------------

constexpr auto kStopAsciiBytes32 = byte_stops::Ascii32;
constexpr auto kStopJsonBytes32 = byte_stops::Json32;
// The same test as StopAsciiUnits8, written with greater-than since AVX2 has no signed less-than
// compare for 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i StopAsciiUnits16(__m256i u) {
  const __m256i flipped = _mm256_xor_si256(u, _mm256_set1_epi16(static_cast<short>(0x8000)));
  // Stops where flipped >= 0x8080 (signed): not (0x8080 > flipped).
  return _mm256_cmpeq_epi16(
      _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(0x8080)), flipped),
      _mm256_setzero_si256());
}
__attribute__((target("avx2"))) inline __m256i StopJsonUnits16(__m256i u) {
  const __m256i shifted = _mm256_xor_si256(_mm256_sub_epi16(u, _mm256_set1_epi16(0x20)),
                                           _mm256_set1_epi16(static_cast<short>(0x8000)));
  const __m256i in_range =
      _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(0x805F)), shifted);
  const __m256i special = _mm256_or_si256(_mm256_cmpeq_epi16(u, _mm256_set1_epi16('"')),
                                          _mm256_cmpeq_epi16(u, _mm256_set1_epi16('\\')));
  return _mm256_or_si256(_mm256_cmpeq_epi16(in_range, _mm256_setzero_si256()), special);
}

// Same scheme as WidenSse2 over 32 bytes: the low and high 128-bit halves are zero-extended to 16
// units each.
template <unsigned (*Stop)(__m256i)>
__attribute__((target("avx2"))) std::size_t WidenAvx2(const char* in, std::size_t n,
                                                      char16_t* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(x, 1)));
    const unsigned stop = Stop(x);
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(stop));
  }
  return i;
}

template <__m256i (*Stop)(__m256i)>
__attribute__((target("avx2"))) std::size_t NarrowAvx2(const char16_t* in, std::size_t n,
                                                       char* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16));
    // The packs work within 128-bit lanes; the permute puts the quarters in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    // The stop lanes go through the same pack and quarter permute as the data, so bit k of the
    // mask still belongs to unit k.
    const __m256i stops = _mm256_permute4x64_epi64(_mm256_packs_epi16(Stop(a), Stop(b)), 0xD8);
    const unsigned stop = static_cast<unsigned>(_mm256_movemask_epi8(stops));
    if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(stop));
  }
  return i;
}

#endif  // TALLOWMARK_WIDE_X86

// One entry per operation; every entry returns how many leading elements it converted before the
// first stopping element.
struct Kernels {
  std::size_t (*widen_ascii)(const char*, std::size_t, char16_t*);
  std::size_t (*narrow_ascii)(const char16_t*, std::size_t, char*);
  std::size_t (*widen_json)(const char*, std::size_t, char16_t*);
  std::size_t (*narrow_json)(const char16_t*, std::size_t, char*);
};

// The vector loop stops at a stopping element or when less than one
// vector is left; the portable form then finishes (at a stopping element it
// converts nothing).
template <auto Vector, auto Portable, class In, class Out>
std::size_t WithTail(const In* in, std::size_t n, Out* out) {
  // Example with SSE2 and n = 20: the vector loop covers 16 units and the portable form the last
  // 4; when the vector loop stopped early, the portable call sees a stopping element first and
  // adds 0.
  const std::size_t done = Vector(in, n, out);
  return done < n ? done + Portable(in + done, n - done, out + done) : done;
}

constexpr Kernels kPortable = {WidenAsciiPortable, NarrowAsciiPortable, WidenJsonPlainPortable,
                               NarrowJsonPlainPortable};
#if defined(TALLOWMARK_WIDE_X86)
constexpr Kernels kSse2 = {
    WithTail<WidenSse2<kStopAsciiBytes16>, WidenAsciiPortable, char, char16_t>,
    WithTail<NarrowSse2<StopAsciiUnits8>, NarrowAsciiPortable, char16_t, char>,
    WithTail<WidenSse2<kStopJsonBytes16>, WidenJsonPlainPortable, char, char16_t>,
    WithTail<NarrowSse2<StopJsonUnits8>, NarrowJsonPlainPortable, char16_t, char>};
constexpr Kernels kAvx2 = {
    WithTail<WidenAvx2<kStopAsciiBytes32>, WidenAsciiPortable, char, char16_t>,
    WithTail<NarrowAvx2<StopAsciiUnits16>, NarrowAsciiPortable, char16_t, char>,
    WithTail<WidenAvx2<kStopJsonBytes32>, WidenJsonPlainPortable, char, char16_t>,
    WithTail<NarrowAvx2<StopJsonUnits16>, NarrowJsonPlainPortable, char16_t, char>};
#endif

// A request for a vector set on a build without it gets the portable table.
const Kernels* KernelsFor(Isa isa) {
#if defined(TALLOWMARK_WIDE_X86)
  if (isa == Isa::kAvx2) return &kAvx2;
  if (isa == Isa::kSse2) return &kSse2;
#endif
  (void)isa;
  return &kPortable;
}

// Null until the first conversion or ForceIsa; g_isa holds -1 until then and otherwise the set
// whose table g_kernels points to.
std::atomic<const Kernels*> g_kernels{nullptr};
std::atomic<int> g_isa{-1};

// Picks the best set on first use and keeps it; each later call reads the stored table.
const Kernels& Current() {
  const Kernels* k = g_kernels.load(std::memory_order_relaxed);
  if (k == nullptr) {
    const Isa isa = BestIsa();
    k = KernelsFor(isa);
    g_isa.store(static_cast<int>(isa), std::memory_order_relaxed);
    g_kernels.store(k, std::memory_order_relaxed);
  }
  return *k;
}

}  // namespace

// On non-x86 builds the vector cases fall to default and report false.
bool Available(Isa isa) {
  switch (isa) {
    case Isa::kPortable: return true;
#if defined(TALLOWMARK_WIDE_X86)
    case Isa::kSse2: return __builtin_cpu_supports("sse2") != 0;
    case Isa::kAvx2: return __builtin_cpu_supports("avx2") != 0;
#endif
    default: return false;
  }
}

Isa BestIsa() {
  if (Available(Isa::kAvx2)) return Isa::kAvx2;
  if (Available(Isa::kSse2)) return Isa::kSse2;
  return Isa::kPortable;
}

// An unavailable set is replaced by the portable one, so a forced choice never runs instructions
// the processor lacks.
void ForceIsa(Isa isa) {
  const Isa used = Available(isa) ? isa : Isa::kPortable;
  g_isa.store(static_cast<int>(used), std::memory_order_relaxed);
  g_kernels.store(KernelsFor(used), std::memory_order_relaxed);
}

Isa CurrentIsa() {
  const int isa = g_isa.load(std::memory_order_relaxed);
  // Before any choice was made, Current() makes it and the second read finds g_isa set.
  if (isa < 0) return static_cast<void>(Current()), CurrentIsa();
  return static_cast<Isa>(isa);
}

// Only pages lying wholly inside [begin, end) are dropped: with 4096-byte pages, begin 0x1010 and
// end 0x3100 round to 0x2000 and 0x3000, releasing one page.
void ReleasePages(const void* begin, const void* end) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (last <= first) return;
  // Advice only: when it is refused the pages simply stay.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void AdviseHugePages(const void* begin, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // Four MiB guarantees the span holds at least one whole 2 MiB page once its start is rounded up
  // and its end rounded down.
  if (bytes < 2 * kHuge) return;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHuge - 1);
  // Advice only: without huge pages the buffer is filled page by page.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

// Each public kernel goes through Current(), so a ForceIsa call takes effect on the next
// conversion.
std::size_t WidenAscii(const char* in, std::size_t n, char16_t* out) {
  return Current().widen_ascii(in, n, out);
}
std::size_t NarrowAscii(const char16_t* in, std::size_t n, char* out) {
  return Current().narrow_ascii(in, n, out);
}
std::size_t WidenJsonPlain(const char* in, std::size_t n, char16_t* out) {
  return Current().widen_json(in, n, out);
}
std::size_t NarrowJsonPlain(const char16_t* in, std::size_t n, char* out) {
  return Current().narrow_json(in, n, out);
}

}  // namespace tallowmark::wide
