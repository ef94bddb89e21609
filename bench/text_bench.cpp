// Throughput of the Base64 codecs and the code page 936 conversions, beside
// the same work done by OpenSSL (EVP_EncodeBlock / EVP_DecodeBlock) and by
// the C library's iconv (UTF-16LE <-> CP936, UTF-8 -> UTF-16LE and CP936,
// UTF-16LE -> UTF-8) in the same run.
//
// Inputs are 64 MiB. bytes_per_second counts input bytes; for the code page
// conversions items_per_second counts characters. On a shared machine,
// compare with the repetitions interleaved, so that ours and the anchor see
// the same load: text_bench --benchmark_repetitions=7
// --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "text/base64.h"
#include "text/cp936.h"

namespace tallowmark {
namespace {

// 64 << 20 = 67,108,864 bytes.
constexpr std::size_t kInputBytes = 64u << 20;

const std::vector<uint8_t>& RandomBytes() {
  // Built once, with a fixed seed, so every run and every benchmark sees the same bytes; each
  // 64-bit draw fills eight bytes, low byte first, and because kInputBytes is a multiple of 8, `i
  // + k` stays in range.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kInputBytes);
    std::mt19937_64 rng(64);
    for (std::size_t i = 0; i < b.size(); i += 8) {
      const uint64_t v = rng();
      for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return b;
  }();
  return bytes;
}

// The line codec's text of the random bytes (64-character lines).
const std::vector<uint8_t>& LinesText() {
  static const std::vector<uint8_t> text = [] {
    // The first call, with an empty output, is used only for the length it writes into `size`; the
    // second fills a buffer of exactly that length. Either nonzero return aborts.
    int32_t size = 0;
    if (EncodeBase64Lines(RandomBytes(), {}, size) != 0) std::abort();
    std::vector<uint8_t> t(static_cast<std::size_t>(size));
    if (EncodeBase64Lines(RandomBytes(), t, size) != 0) std::abort();
    return t;
  }();
  return text;
}

// The same Base64 on one line, as OpenSSL's block decoder takes it.
const std::vector<uint8_t>& PlainText() {
  static const std::vector<uint8_t> text = [] {
    // The buffer is sized by the capacity, then trimmed to the count actually written; for 64 MiB
    // that is 4 * ceil(67,108,864 / 3) = 89,478,488 characters.
    std::vector<uint8_t> t(static_cast<std::size_t>(EncodedPlainCapacity(kInputBytes)));
    const int32_t n = EncodeBase64Plain(RandomBytes(), t);
    if (n < 0) std::abort();
    t.resize(static_cast<std::size_t>(n));
    return t;
  }();
  return text;
}

// --- Base64 ---------------------------------------------------------------

void BM_Base64LinesEncode_Ours(benchmark::State& state) {
  const auto& in = RandomBytes();
  // Allocated once outside the loop, so only the encoding itself is timed.
  std::vector<uint8_t> out(static_cast<std::size_t>(EncodedLinesLength(in.size())) + 1);
  for (auto _ : state) {
    int32_t length = 0;
    // DoNotOptimize keeps the call from being dropped, and ClobberMemory makes the writes into
    // `out` count as observable.
    benchmark::DoNotOptimize(EncodeBase64Lines(in, out, length));
    benchmark::ClobberMemory();
  }
  // Bytes count the raw input, not the longer Base64 output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64LinesEncode_Ours)->Unit(benchmark::kMillisecond);

void BM_Base64PlainEncode_Ours(benchmark::State& state) {
  const auto& in = RandomBytes();
  std::vector<uint8_t> out(static_cast<std::size_t>(EncodedPlainCapacity(in.size())));
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeBase64Plain(in, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64PlainEncode_Ours)->Unit(benchmark::kMillisecond);

void BM_Base64Encode_OpenSSL(benchmark::State& state) {
  const auto& in = RandomBytes();
  std::vector<uint8_t> out(4 * ((in.size() + 2) / 3) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), in.data(), static_cast<int>(in.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64Encode_OpenSSL)->Unit(benchmark::kMillisecond);

void BM_Base64LinesDecode_Ours(benchmark::State& state) {
  const auto& in = LinesText();
  std::vector<uint8_t> out(in.size() + 1);
  for (auto _ : state) {
    int32_t length = 0;
    // Each iteration checks both the status and that the full 67,108,864 bytes came back.
    if (DecodeBase64Lines(in, out, length) != 0 || length != static_cast<int32_t>(kInputBytes)) {
      state.SkipWithError("decode failed");
    }
    benchmark::ClobberMemory();
  }
  // Decoders count the encoded text as input, e.g. 89,478,488 bytes per iteration for the plain
  // text, so their rates are on a different base from the encoders.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64LinesDecode_Ours)->Unit(benchmark::kMillisecond);

void BM_Base64PlainDecode_Ours(benchmark::State& state) {
  const auto& in = PlainText();
  std::vector<uint8_t> out(static_cast<std::size_t>(DecodedPlainCapacity(in.size())));
  for (auto _ : state) {
    if (DecodeBase64Plain(in, out) != static_cast<int32_t>(kInputBytes))
      state.SkipWithError("decode failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64PlainDecode_Ours)->Unit(benchmark::kMillisecond);

// EVP_DecodeBlock takes no line feeds, so it gets the one-line text.
void BM_Base64Decode_OpenSSL(benchmark::State& state) {
  const auto& in = PlainText();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    // Only a negative result counts as failure. EVP_DecodeBlock does not strip padding: 67,108,864
    // mod 3 = 1, so the text ends in "==", and the call returns 67,108,866, not kInputBytes.
    if (EVP_DecodeBlock(out.data(), in.data(), static_cast<int>(in.size())) < 0) {
      state.SkipWithError("decode failed");
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64Decode_OpenSSL)->Unit(benchmark::kMillisecond);

// --- code page 936 -----------------------------------------------------------

const std::u16string& AsciiWide() {
  // The 56-character line is appended while it fits in kInputBytes / 2 = 33,554,432 units: 599,186
  // lines give 33,554,416 units, each char widened to one char16_t.
  static const std::u16string text = [] {
    std::u16string t;
    t.reserve(kInputBytes / 2);
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
    while (t.size() + line.size() <= kInputBytes / 2) t.append(line.begin(), line.end());
    return t;
  }();
  return text;
}

// Chinese prose stand-in: GB2312 level-1 characters with a fullwidth comma
// now and then and a line feed every 40 characters.
const std::u16string& ChineseWide() {
  // Enough room for kInputBytes / 2 characters at up to two bytes each.
  static const std::u16string text = [] {
    std::string gbk;
    gbk.reserve(kInputBytes / 2 * 2);
    std::mt19937 rng(936);
    std::size_t chars = 0;
    while (chars < kInputBytes / 2) {
      // Every 40th character is a line feed; otherwise one draw in twelve picks the comma, and
      // that test consumes a draw even when it fails.
      if (chars % 40 == 39) {
        gbk += '\n';
      } else if (rng() % 12 == 0) {
        gbk += "\xA3\xAC";  // ，
      } else {
        gbk += static_cast<char>(0xB0 + rng() % 39);  // rows B0-D6: every position assigned
        gbk += static_cast<char>(0xA1 + rng() % 94);
      }
      ++chars;
    }
    // The GBK text is converted once. Later item counts use ChineseWide().size() as the number of
    // characters.
    return Utf16FromGbk(gbk);
  }();
  return text;
}

const std::string& AsciiGbk() {
  // The ASCII text is padded with 'x' to 64 MiB: 67,108,864 − 33,554,416 = 33,554,448 bytes,
  // assuming one output byte per ASCII unit. Being pure ASCII, it also serves as UTF-8 input
  // below.
  static const std::string text =
      GbkFromUtf16(AsciiWide()).append(kInputBytes - AsciiWide().size(), 'x');
  return text;
}

const std::string& ChineseGbk() {
  // Round-tripped from the wide text, so both directions convert the same characters.
  static const std::string text = GbkFromUtf16(ChineseWide());
  return text;
}

void ToGbkOurs(benchmark::State& state, const std::u16string& in) {
  std::string out;
  // Reserved before the loop; `clear()` keeps the capacity, so each iteration appends into the
  // same storage.
  out.reserve(in.size() * 2);
  for (auto _ : state) {
    out.clear();
    AppendGbkFromUtf16(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Bytes are UTF-16 input bytes, two per unit; items are units.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * 2));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void ToWideOurs(benchmark::State& state, const std::string& in, std::size_t chars) {
  std::u16string out;
  // Reserved once, like ToGbkOurs, so the loop times conversion without regrowth.
  out.reserve(in.size());
  for (auto _ : state) {
    out.clear();
    AppendUtf16FromGbk(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  // Items come from the caller because GBK byte counts differ from character counts for Chinese
  // text.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chars));
}

// iconv into a buffer allocated once, with the same input.
void Iconv(benchmark::State& state, const char* to, const char* from, const void* in,
           std::size_t in_bytes, std::size_t chars) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as `(iconv_t)-1`.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  std::vector<char> out(in_bytes * 2 + 16);
  for (auto _ : state) {
    // Calling with null input and output resets the conversion state, so each iteration starts
    // fresh.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv's input parameter is `char**` though it does not write the input bytes; pointers and
    // counts are reset each iteration because iconv advances them.
    char* ip = const_cast<char*>(static_cast<const char*>(in));
    std::size_t il = in_bytes;
    char* op = out.data();
    std::size_t ol = out.size();
    // iconv returns `(size_t)-1` on any error, including an output buffer that fills up.
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1))
      state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in_bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chars));
}

void BM_AsciiToGbk_Ours(benchmark::State& state) { ToGbkOurs(state, AsciiWide()); }
void BM_AsciiToGbk_Iconv(benchmark::State& state) {
  // UTF-16LE input bytes are two per unit, so the byte count doubles the string size.
  Iconv(state, "CP936", "UTF-16LE", AsciiWide().data(), AsciiWide().size() * 2, AsciiWide().size());
}
void BM_AsciiToUtf16_Ours(benchmark::State& state) {
  ToWideOurs(state, AsciiGbk(), AsciiGbk().size());
}
void BM_AsciiToUtf16_Iconv(benchmark::State& state) {
  // For the ASCII GBK text, bytes and characters are the same count.
  Iconv(state, "UTF-16LE", "CP936", AsciiGbk().data(), AsciiGbk().size(), AsciiGbk().size());
}
void BM_ChineseToGbk_Ours(benchmark::State& state) { ToGbkOurs(state, ChineseWide()); }
void BM_ChineseToGbk_Iconv(benchmark::State& state) {
  Iconv(state, "CP936", "UTF-16LE", ChineseWide().data(), ChineseWide().size() * 2,
        ChineseWide().size());
}
void BM_ChineseToUtf16_Ours(benchmark::State& state) {
  ToWideOurs(state, ChineseGbk(), ChineseWide().size());
}
void BM_ChineseToUtf16_Iconv(benchmark::State& state) {
  // Bytes are GBK bytes, and characters come from the wide text's length.
  Iconv(state, "UTF-16LE", "CP936", ChineseGbk().data(), ChineseGbk().size(), ChineseWide().size());
}

// The allocating forms the control calls, for comparison with Append into
// a reused buffer above.
void BM_ChineseToGbk_OursAllocating(benchmark::State& state) {
  // Each call returns a new string, so allocation and first-touch cost fall inside the timing.
  for (auto _ : state) benchmark::DoNotOptimize(GbkFromUtf16(ChineseWide()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ChineseWide().size() * 2));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ChineseWide().size()));
}

// The allocating conversion from code page 936: every call gets a fresh
// output and pays for its first touch.
void ToWideAllocating(benchmark::State& state, const std::string& in, std::size_t chars) {
  for (auto _ : state) benchmark::DoNotOptimize(Utf16FromGbk(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chars));
}
void BM_AsciiToUtf16_OursAllocating(benchmark::State& state) {
  ToWideAllocating(state, AsciiGbk(), AsciiGbk().size());
}
void BM_ChineseToUtf16_OursAllocating(benchmark::State& state) {
  ToWideAllocating(state, ChineseGbk(), ChineseWide().size());
}

// The Chinese text in UTF-8: three bytes a character, the comma (U+FF0C)
// outside the range the conversion to code page 936 reads in a run.
const std::string& ChineseUtf8() {
  // Built once from the wide text.
  static const std::string text = Utf8FromUtf16(ChineseWide());
  return text;
}

void BM_ChineseUtf8ToUtf16_Ours(benchmark::State& state) {
  const std::string& in = ChineseUtf8();
  // Items use the wide length because UTF-8 bytes outnumber characters here.
  for (auto _ : state) benchmark::DoNotOptimize(Utf16FromUtf8(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ChineseWide().size()));
}
void BM_ChineseUtf8ToUtf16_Iconv(benchmark::State& state) {
  Iconv(state, "UTF-16LE", "UTF-8", ChineseUtf8().data(), ChineseUtf8().size(),
        ChineseWide().size());
}
void BM_ChineseUtf8ToGbk_Ours(benchmark::State& state) {
  const std::string& in = ChineseUtf8();
  for (auto _ : state) benchmark::DoNotOptimize(GbkFromUtf8(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ChineseWide().size()));
}
void BM_ChineseUtf8ToGbk_Iconv(benchmark::State& state) {
  Iconv(state, "CP936", "UTF-8", ChineseUtf8().data(), ChineseUtf8().size(), ChineseWide().size());
}
void BM_ChineseUtf16ToUtf8_Ours(benchmark::State& state) {
  const std::u16string& in = ChineseWide();
  for (auto _ : state) benchmark::DoNotOptimize(Utf8FromUtf16(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * 2));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
void BM_ChineseUtf16ToUtf8_Iconv(benchmark::State& state) {
  Iconv(state, "UTF-8", "UTF-16LE", ChineseWide().data(), ChineseWide().size() * 2,
        ChineseWide().size());
}

void BM_AsciiUtf8ToUtf16_Ours(benchmark::State& state) {
  // The ASCII GBK bytes are valid UTF-8 as they stand; no item count is set.
  const std::string& in = AsciiGbk();
  for (auto _ : state) benchmark::DoNotOptimize(Utf16FromUtf8(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
void BM_AsciiUtf16ToUtf8_Ours(benchmark::State& state) {
  const std::u16string& in = AsciiWide();
  for (auto _ : state) benchmark::DoNotOptimize(Utf8FromUtf16(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * 2));
}

// Registration order sets the run order unless random interleaving is enabled.
BENCHMARK(BM_AsciiToGbk_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiToGbk_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiToUtf16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiToUtf16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseToGbk_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseToGbk_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseToUtf16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseToUtf16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseToGbk_OursAllocating)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiToUtf16_OursAllocating)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseToUtf16_OursAllocating)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiUtf8ToUtf16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiUtf16ToUtf8_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseUtf8ToUtf16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseUtf8ToUtf16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseUtf8ToGbk_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseUtf8ToGbk_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseUtf16ToUtf8_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseUtf16ToUtf8_Iconv)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallowmark

BENCHMARK_MAIN();
