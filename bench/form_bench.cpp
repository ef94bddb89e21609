// Building a form record one field per call (AddSourceField) and taking it
// apart one field per call (TakeResultField) through the control's methods,
// beside the anchor of the same run: the record writer and reader making or
// reading the whole record in one go.
//
// items_per_second counts fields. record_bytes is the record's size;
// capacity_over_record is the source buffer's allocation over the record
// (the building's peak for the record itself); peak_rss_over_record is the
// growth of the process's peak resident memory while a fresh process builds
// or takes apart the record, over the record's size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "control/control.h"
#include "forms/form_record.h"
#include "ui/ui.h"

namespace tallowmark {
namespace {

class NoUi : public ui::UserInterface {
 public:
  ui::BoxAnswer Box(const ui::BoxRequest&) override { return ui::kAnswerOk; }
  int RunDialog(int, ui::DialogHandler&) override { return -1; }
  ui::FileDialogResult OpenFile(const ui::FileDialogRequest&) override { return {}; }
  ui::FileDialogResult SaveFile(const ui::FileDialogRequest&) override { return {}; }
};

// The fields: "field 0", "field 1", ... (or "x" each, with `one_byte`).
const std::vector<Bstr>& Fields(int count, bool one_byte) {
  static std::vector<Bstr> fields;
  static int made = -1;
  static bool made_one_byte = false;
  if (made != count || made_one_byte != one_byte) {
    fields.clear();
    fields.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      fields.push_back(Bstr::FromUtf8(one_byte ? std::string("x") : "field " + std::to_string(i)));
    }
    made = count;
    made_one_byte = one_byte;
  }
  return fields;
}

void Build(Control& control, const std::vector<Bstr>& fields) {
  for (const Bstr& field : fields) {
    if (control.AddSourceField(field) != 0) std::abort();
  }
}

std::string BuildRecord(Control& control, const std::vector<Bstr>& fields) {
  Build(control, fields);
  return std::string(control.state().source.View());
}

void TakeApart(Control& control, const std::string& record, int count) {
  control.state().result = ByteBuf(record);
  Bstr out;
  for (int i = 0; i < count; ++i) {
    if (control.TakeResultField(out) != 0 || out.IsNull()) std::abort();
  }
  if (!control.state().result.IsEmpty()) std::abort();
}

long MaxRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

// PeakGrowth: how much a fresh process's peak resident memory grows while
// it runs `work` (measured in a child, so earlier benchmarks do not count).
template <class Work>
double PeakGrowth(Work&& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const long before = MaxRssBytes();
    work();
    const long growth = MaxRssBytes() - before;
    if (write(fds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<double>(growth);
}

void BM_BuildByFieldCalls(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool one_byte = state.range(1) != 0;
  const std::vector<Bstr>& fields = Fields(count, one_byte);
  NoUi ui;
  std::size_t size = 0, capacity = 0;
  for (auto _ : state) {
    Control control(ui, {});
    Build(control, fields);
    size = control.state().source.View().size();
    capacity = control.state().source.Storage().capacity();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["record_bytes"] = static_cast<double>(size);
  state.counters["capacity_over_record"] =
      static_cast<double>(capacity) / static_cast<double>(size);
  state.counters["peak_rss_over_record"] = PeakGrowth([&] {
                                             Control control(ui, {});
                                             Build(control, fields);
                                           }) /
                                           static_cast<double>(size);
}
BENCHMARK(BM_BuildByFieldCalls)
    ->Args({20'000, 0})
    ->Args({100'000, 0})
    ->Args({4'000'000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_TakeApartByFieldCalls(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool one_byte = state.range(1) != 0;
  NoUi ui;
  Control builder(ui, {});
  const std::string record = BuildRecord(builder, Fields(count, one_byte));
  for (auto _ : state) {
    Control control(ui, {});
    TakeApart(control, record, count);
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["record_bytes"] = static_cast<double>(record.size());
  state.counters["peak_rss_over_record"] = PeakGrowth([&] {
                                             Control control(ui, {});
                                             TakeApart(control, record, count);
                                           }) /
                                           static_cast<double>(record.size());
}
BENCHMARK(BM_TakeApartByFieldCalls)
    ->Args({20'000, 0})
    ->Args({100'000, 0})
    ->Args({4'000'000, 1})
    ->Unit(benchmark::kMillisecond);

// The anchor: the whole record written and read in one go.
void BM_WriteWholeRecord(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  forms::FormRecord record;
  for (int i = 0; i < count; ++i) {
    if (forms::FormAddField(record, "field " + std::to_string(i)) != 0) std::abort();
  }
  std::string bytes;
  for (auto _ : state) {
    if (forms::FormWrite(record, &bytes) != 0) std::abort();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WriteWholeRecord)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ReadWholeRecord(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  NoUi ui;
  Control builder(ui, {});
  const std::string bytes = BuildRecord(builder, Fields(count, false));
  forms::FormRecord record;
  for (auto _ : state) {
    if (forms::FormRead(record, bytes) != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadWholeRecord)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallowmark

BENCHMARK_MAIN();
