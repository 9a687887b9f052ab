// Times the reading of measurement data files of N rows through readDataText: rows without a
// comment, and rows that each end in one. Both grow linearly in N; the Complexity line of each
// should read N.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <string>

#include "estimation/data_file.h"
#include "units/unit_table.h"

namespace {

// A dynamic data set of n rows: time, one input and one fitted column.
std::string dataText(int n, bool comments) {
  std::string text = "# reactor outlet, first run\n"
                     "name      time  feed.F  out.T\n"
                     "kind      time  input   fitted\n"
                     "unit      s     kmol/h  K\n"
                     "variance  0     0.01    0.25\n";
  for (int i = 0; i < n; ++i) {
    text += std::to_string(i) + "  " + std::to_string(100 + i % 7) + ".5  350." + std::to_string(i % 10);
    text += comments ? "  # ok\n" : "\n";
  }
  return text;
}

void read(benchmark::State& state, bool comments) {
  static const Mensura::UnitTable units;
  const std::string text = dataText(static_cast<int>(state.range(0)), comments);
  for (auto _ : state) {
    std::string error;
    SmartPtr<KUTA::Experiment> set = KUTA::readDataText(text, "run.dat", units, error);
    if (!set) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(set.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}

void BM_RowsWithoutComments(benchmark::State& state) { read(state, false); }
void BM_RowsWithComments(benchmark::State& state) { read(state, true); }

BENCHMARK(BM_RowsWithoutComments)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_RowsWithComments)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

int main(int argc, char** argv) { return bench_main(argc, argv); }
