// In-process time of SignSource and VerifyToResult on a 50 MB text (code
// page 936 bytes), signed by the standard test PKI's Alice. The whole-
// command comparison with the openssl command is bench/message_compare.sh.
//
// SignSource's iteration includes refilling `source` with SetSourceText,
// which the method consumes; VerifyToResult's input is the signature made
// once at start. bytes_per_second counts the text's bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "control/control.h"
#include "platform/ui_factory.h"
#include "testing/test_pki.h"

namespace tallowmark {
namespace {

constexpr std::size_t kTextBytes = 50u * 1000 * 1000;

// The text: lines of ASCII with a two-character Chinese word in each, so
// that both conversion paths are used; exactly kTextBytes in code page 936.
const Bstr& Text() {
  static const Bstr text = [] {
    const std::u16string line = u"Tallowmark benchmark line of plain text 签名 0123456789abcdef\n";
    const std::size_t line_bytes = line.size() + 2;  // the two Chinese characters take 4 bytes
    const std::size_t lines = kTextBytes / line_bytes;
    std::u16string t;
    t.reserve(lines * line.size() + line_bytes);
    for (std::size_t i = 0; i < lines; ++i) t += line;
    t.append(kTextBytes - lines * line_bytes, u'x');
    return Bstr(std::move(t));
  }();
  return text;
}

struct Fixture {
  std::optional<testing::ScopedProfile> profile;
  std::unique_ptr<ui::UserInterface> ui;
  std::unique_ptr<Control> control;
  Bstr signature;
};

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->profile = testing::ScopedProfile::CreateWithStandardPki();
    if (!f->profile) std::abort();
    f->ui = platform::MakeUserInterface("none", std::nullopt);
    if (!f->ui) std::abort();
    f->control = std::make_unique<Control>(*f->ui, f->profile->path() / "no-settings.reg");
    if (f->control->SetSourceText(Text()) != 0) std::abort();
    if (f->control->SignSource(Bstr::FromUtf8("CN=Alice"), f->signature) != 0) std::abort();
    return f;
  }();
  return *fixture;
}

void BM_SignSource(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    if (f.control->SetSourceText(Text()) != 0) state.SkipWithError("SetSourceText failed");
    state.ResumeTiming();
    Bstr out;
    if (f.control->SignSource(Bstr::FromUtf8("CN=Alice"), out) != 0)
      state.SkipWithError("SignSource failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kTextBytes));
}
BENCHMARK(BM_SignSource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VerifyToResult(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    if (f.control->VerifyToResult(f.signature) != 0) state.SkipWithError("VerifyToResult failed");
    benchmark::DoNotOptimize(f.control->state().result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kTextBytes));
}
BENCHMARK(BM_VerifyToResult)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tallowmark

BENCHMARK_MAIN();
