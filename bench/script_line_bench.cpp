// A large text from the host's JSON line to code page 936, as `run` takes it
// (the line parsed in place, the argument converted in place), beside the C
// library's iconv converting the same text from UTF-8 to CP936 on its own,
// in the same run. Two texts of 16 MiB of code page 936: ASCII lines with
// two Chinese characters each, and Chinese only.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "host/script_line.h"
#include "text/cp936.h"

namespace tallowmark {
namespace {

constexpr std::size_t kTextBytes = 16u << 20;  // in code page 936

std::string Repeated(const std::string& utf8_line) {
  const std::size_t line_bytes = GbkFromUtf8(utf8_line).size();
  std::string text;
  for (std::size_t n = 0; n + line_bytes <= kTextBytes; n += line_bytes) text += utf8_line;
  return text;
}

const std::string& MixedText() {
  static const std::string text =
      Repeated("Tallowmark benchmark line of plain text 签名 0123456789abcdef\n");
  return text;
}
const std::string& ChineseText() {
  static const std::string text =
      Repeated("签名数据测试中文内容签名数据测试中文内容签名数据测试\n");
  return text;
}

// The JSON line: line feeds escaped, the rest as it is.
std::string LineOf(const std::string& text) {
  std::string line = "[\"SetSourceText\",\"";
  for (const char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line + "\"]";
}

void LineToCodePage(benchmark::State& state, const std::string& text) {
  const std::string line = LineOf(text);
  std::size_t converted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string given_up = line;
    state.ResumeTiming();
    std::string error;
    std::optional<host::ScriptCall> call = host::ParseScriptLineInPlace(std::move(given_up), error);
    Bstr& argument = std::get<Bstr>(call->args.at(0));
    argument.MarkDisposable();
    const MbText gbk = ConsumeToMb(argument);
    converted = gbk.size();
    benchmark::DoNotOptimize(gbk.View().data());
  }
  if (converted != GbkFromUtf8(text).size()) state.SkipWithError("wrong conversion");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void Iconv(benchmark::State& state, const std::string& text) {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  std::string out(text.size(), '\0');
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* to = out.data();
    std::size_t out_left = out.size();
    iconv(cd, &in, &in_left, &to, &out_left);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LineToCodePage_Mixed(benchmark::State& state) { LineToCodePage(state, MixedText()); }
void BM_Utf8ToCodePage_Mixed_Iconv(benchmark::State& state) { Iconv(state, MixedText()); }
void BM_LineToCodePage_Chinese(benchmark::State& state) { LineToCodePage(state, ChineseText()); }
void BM_Utf8ToCodePage_Chinese_Iconv(benchmark::State& state) { Iconv(state, ChineseText()); }

BENCHMARK(BM_LineToCodePage_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToCodePage_Mixed_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineToCodePage_Chinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToCodePage_Chinese_Iconv)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallowmark

BENCHMARK_MAIN();
