// Memory of an expanded FlowSheet per element: the heap bytes in use (glibc's mallinfo2)
// before and after FlowSheet::expand of a generated model, divided by the elements.
//
//   variables  v(N) as Real: the value nodes of N variables and their derivative nodes
//   equations  v(N) with the element-wise equation v = 1: N equation nodes on top
//   loop       v(N) with "for i in 1:N  v(i) = i;": N scalar equations expanded one by one
//
// for N = 10^5 and 10^6. The counters are the bytes per element; the time is that of the
// expansion.
//
//   tanks      the tanks in series of flowsheet_bench as the bridge uses them: checked with
//              "Dynamic" false, then the DAE's values set and its residuals taken (the first
//              evaluation, which compiles the equations), then dF/dy into a SparseMatrixDirect
//
// for N = 10^5 equations against 100, each in a process of its own started from this program
// with the allocator settings of the benchmarks: the peak resident set (what the system
// reports as the process's largest) after each of the three steps, in bytes per equation
// (peak at N - peak at 100) / (N - 100), and the heap in use at the end (mallinfo2) per
// equation. The peak after the Jacobian is the figure to hold against: 2.52 KiB on the
// commit before the equations were compiled into tapes. The time is that of both processes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_allocator.h"
#include "case_processes.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "solver/dae.h"
#include "solver/sparse_matrix_direct.h"
#include "model_files.h"
#include "tanks_model.h"

namespace {

std::string scratch() { return bench_scratch("expansion_memory_bench"); }

long heapInUse() { return static_cast<long>(mallinfo2().uordblks); }

void expansionMemory(benchmark::State& state, const char* kind) {
  const long n = state.range(0);
  const std::string k = kind;
  std::string text = "FlowSheet M\n  VARIABLES\n    v(" + std::to_string(n) + ") as Real;\n  EQUATIONS\n";
  if (k == "equations") text += "    v = 1;\n";
  if (k == "loop") text += "    for i in 1:" + std::to_string(n) + "\n      v(i) = i;\n    end\n";
  text += "end\n";
  const std::string name = "m_" + k + "_" + std::to_string(n);
  bench_write_model("expansion_memory_bench", name, text);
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

// The tanks process: the program started with EXPANSION_MEMORY_TANKS=N.
const char* const kTanksVariable = "EXPANSION_MEMORY_TANKS";

// The process's peak resident set in bytes.
double peakResident() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Builds the tanks of the given number of equations and prints the peak resident set after
// the check, the first evaluation and the Jacobian, and the heap in use at the end.
int tanksProcess(int equations) {
  const std::string name = "tanks" + std::to_string(equations);
  bench_write_model("expansion_memory_bench", name, tanksModel(equations / 2));
  KUTA::WorkSpace workspace(scratch().c_str(), "");
  KUTA::File* file = workspace.getFile(name.c_str(), false);
  KUTA::Model* model = file ? file->findModel("Tanks") : nullptr;
  if (!model) return 1;
  model->setAttribute("Dynamic", false);
  std::unique_ptr<KUTA::FlowSheet> fs(new KUTA::FlowSheet(model));
  std::ostringstream report;
  fs->checkConsistency(report);
  KUTA::DAE* dae = fs->isOk() ? fs->getDAE() : nullptr;
  if (!dae || dae->numberOfEquations() != equations) return 1;
  const double checked = peakResident();
  KUTA::SparseMatrixDirect jacobian(dae->patternY());
  const size_t n = static_cast<size_t>(dae->numberOfVariables());
  std::vector<double> y(n), yp(n), residuals(n);
  dae->getValues(y.data(), yp.data());
  for (double& v : yp) v = 0.0;
  const double t = 0.0;
  dae->setValues(&t, y.data(), yp.data());
  dae->getResiduals(residuals.data());
  const double evaluated = peakResident();
  dae->jacobianY(&jacobian);
  const double jacobianDone = peakResident();
  std::printf("%.0f %.0f %.0f %.0f\n", checked, evaluated, jacobianDone, static_cast<double>(mallinfo2().uordblks));
  return 0;
}

// The four figures of tanksProcess from a process of its own.
std::vector<double> tanksFigures(int equations) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) throw std::runtime_error("no path of the program");
  self[length] = '\0';
  const std::string command = std::string(kTanksVariable) + "=" + std::to_string(equations) + " " + bench_quoted(self);
  std::vector<double> figures;
  if (FILE* out = popen(command.c_str(), "r")) {
    double x = 0.0;
    while (figures.size() < 4 && std::fscanf(out, "%lf", &x) == 1) figures.push_back(x);
    if (pclose(out) != 0) figures.clear();
  }
  if (figures.size() != 4) throw std::runtime_error("tanks process failed");
  return figures;
}

void tanksMemory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int base = 100;
  std::vector<double> small, large;
  for (auto _ : state) {
    try {
      small = tanksFigures(base);
      large = tanksFigures(n);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  // In units of 1024 bytes, as the system reports resident sets ("Ki" in the output).
  const double d = static_cast<double>(n - base);
  auto perEquation = [d](double bytes) {
    return benchmark::Counter(bytes / d, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  };
  state.counters["checked_bytes_per_equation"] = perEquation(large[0] - small[0]);
  state.counters["evaluated_bytes_per_equation"] = perEquation(large[1] - small[1]);
  state.counters["peak_bytes_per_equation"] = perEquation(large[2] - small[2]);
  state.counters["heap_bytes_per_equation"] = perEquation(large[3] - small[3]);
}

}  // namespace

BENCHMARK_CAPTURE(expansionMemory, variables, "variables")->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expansionMemory, equations, "equations")->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expansionMemory, loop, "loop")->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(tanksMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (const char* tanks = std::getenv(kTanksVariable)) {
    bench_fix_allocator();
    return tanksProcess(std::atoi(tanks));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
