// Times the reading of large model texts through File::readFile: a model of N declarations
// and a garbled text of N stray brackets (each a top-level item). Both grow linearly in N.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <string>

#include "language/file.h"
#include "language/str_stream.h"
#include "language/work_space.h"

namespace {

std::string declarations(int n) {
  std::string text = "Model Big\n  PARAMETERS\n";
  for (int i = 0; i < n; ++i) text += "    p" + std::to_string(i) + " as Real;\n";
  return text + "end\n";
}

void read(benchmark::State& state, const std::string& text) {
  KUTA::WorkSpace workspace("", "");
  for (auto _ : state) {
    KUTA::File file(&workspace, "big.ktl");
    KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
    file.readFile(stream);
    benchmark::DoNotOptimize(file.declarationsBegin());
  }
  state.SetComplexityN(state.range(0));
}

void BM_ManyDeclarations(benchmark::State& state) {
  read(state, declarations(static_cast<int>(state.range(0))));
}

void BM_StrayBrackets(benchmark::State& state) {
  read(state, std::string(static_cast<std::size_t>(state.range(0)), ')'));
}

BENCHMARK(BM_ManyDeclarations)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_StrayBrackets)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

int main(int argc, char** argv) { return bench_main(argc, argv); }
