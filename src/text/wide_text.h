// Kernels for the long plain runs of large texts: ASCII bytes to UTF-16
// units and back, and the same for the plain characters of JSON strings.
//
// Each kernel converts from the front of its input while the elements
// qualify and gives how many it converted; the caller handles the element
// that stopped it. The output must have room for all `n` elements: a
// kernel may write (but never counts) units past the stopping point.
// The vector forms (SSE2, AVX2) are chosen once at run time by what the
// processor offers; the portable forms give the same results everywhere.
#pragma once

#include <cstddef>

namespace tallowmark::wide {

// WidenAscii: bytes below 0x80.
std::size_t WidenAscii(const char* in, std::size_t n, char16_t* out);
// NarrowAscii: units below 0x80.
std::size_t NarrowAscii(const char16_t* in, std::size_t n, char* out);
// WidenJsonPlain: bytes 0x20-0x7F except '"' and '\\' (what a JSON string
// holds without escape and without a multi-byte sequence).
std::size_t WidenJsonPlain(const char* in, std::size_t n, char16_t* out);
// NarrowJsonPlain: units 0x20-0x7E except '"' and '\\' (what a JSON reply
// writes as they are).
std::size_t NarrowJsonPlain(const char16_t* in, std::size_t n, char* out);

// ReleasePages gives the whole memory pages inside [begin, end) back to the
// system. Only for memory its owner reads no more: the pages read as zeros
// afterwards. Ranges smaller than a page are left alone.
void ReleasePages(const void* begin, const void* end);

// AdviseHugePages asks the system to back the whole 2 MiB blocks inside a
// large buffer that is about to be filled with huge pages: a first touch
// then costs one fault per 2 MiB instead of one per page. Call it before
// the buffer is written; buffers under a few MiB are left alone.
void AdviseHugePages(const void* begin, std::size_t bytes);

// The kernel sets, for tests that compare them with the portable one.
enum class Isa { kPortable, kSse2, kAvx2 };
// Available: whether this processor runs the set.
bool Available(Isa isa);
// ForceIsa makes the functions above use `isa` (when available); for tests.
void ForceIsa(Isa isa);
// BestIsa: what the functions use unless forced.
Isa BestIsa();
// CurrentIsa: what they use now (other vector code of the control follows it).
Isa CurrentIsa();

}  // namespace tallowmark::wide
