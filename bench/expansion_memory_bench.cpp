// Memory of an expanded FlowSheet per element: the heap bytes in use (glibc's mallinfo2)
// before and after FlowSheet::expand of a generated model, divided by the elements.
//
//   variables  v(N) as Real: the value nodes of N variables and their derivative nodes
//   equations  v(N) with the element-wise equation v = 1: N equation nodes on top
//   loop       v(N) with "for i in 1:N  v(i) = i;": N scalar equations expanded one by one
//
// for N = 10^5 and 10^6. The counters are the bytes per element; the time is that of the
// expansion.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"

namespace {

std::string scratch() {
  static std::string dir;
  if (dir.empty()) {
    char name[] = "/tmp/expansion_memory_bench_XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("no scratch folder");
    dir = name;
    std::atexit([] { std::system(("rm -rf '" + dir + "'").c_str()); });
  }
  return dir;
}

long heapInUse() { return static_cast<long>(mallinfo2().uordblks); }

void expansionMemory(benchmark::State& state, const char* kind) {
  const long n = state.range(0);
  const std::string k = kind;
  std::string text = "FlowSheet M\n  VARIABLES\n    v(" + std::to_string(n) + ") as Real;\n  EQUATIONS\n";
  if (k == "equations") text += "    v = 1;\n";
  if (k == "loop") text += "    for i in 1:" + std::to_string(n) + "\n      v(i) = i;\n    end\n";
  text += "end\n";
  const std::string name = "m_" + k + "_" + std::to_string(n);
  std::ofstream(scratch() + "/" + name + ".ktl") << text;
  KUTA::WorkSpace workspace(scratch().c_str(), "");
  KUTA::File* file = workspace.getFile(name.c_str(), false);
  KUTA::Model* model = file ? file->findModel("M") : nullptr;
  if (!model) {
    state.SkipWithError("model not read");
    return;
  }
  long bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<KUTA::FlowSheet> fs(new KUTA::FlowSheet(model));
    const long before = heapInUse();
    fs->expand();
    bytes = heapInUse() - before;
    if (!fs->isOk()) state.SkipWithError("expansion failed");
  }
  state.counters["bytes_per_element"] = static_cast<double>(bytes) / static_cast<double>(n);
}

}  // namespace

BENCHMARK_CAPTURE(expansionMemory, variables, "variables")->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expansionMemory, equations, "equations")->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expansionMemory, loop, "loop")->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
