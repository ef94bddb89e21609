// The per-call cost of the embedding library: tm_call with a 16-byte
// Base64Encode (parse the line, dispatch, write the reply, copy it out)
// beside the same method called directly on a C++ control, in the same run.
// The difference of the two per-call times is what the C boundary and the
// script line cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "control/control.h"
#include "tallowmark.h"
#include "ui/scripted_ui.h"

namespace tallowmark {
namespace {

constexpr char kText[] = "0123456789abcdef";  // 16 bytes

void NoSettings() { ::setenv("TALLOWMARK_SETTINGS", "/nonexistent/CtlSettings.reg", 1); }

void BM_DirectBase64Encode16(benchmark::State& state) {
  NoSettings();
  ui::ScriptedUi ui({}, ui::UiTranscript());
  Control control(ui, "/nonexistent/CtlSettings.reg");
  const Bstr text = Bstr::FromUtf8(kText);
  for (auto _ : state) {
    Bstr out;
    const int32_t status = control.Base64Encode(text, out);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DirectBase64Encode16);

void BM_TmCallBase64Encode16(benchmark::State& state) {
  NoSettings();
  ::unsetenv("TALLOWMARK_UI");
  ::unsetenv("TALLOWMARK_UI_LOG");
  tm_control* control = tm_control_create();
  if (control == nullptr) {
    state.SkipWithError("tm_control_create");
    return;
  }
  const std::string line = std::string(R"(["Base64Encode",")") + kText + R"("])";
  for (auto _ : state) {
    char* reply = tm_call(control, line.c_str());
    benchmark::DoNotOptimize(reply);
    tm_free(reply);
  }
  tm_control_destroy(control);
}
BENCHMARK(BM_TmCallBase64Encode16);

}  // namespace
}  // namespace tallowmark

BENCHMARK_MAIN();
