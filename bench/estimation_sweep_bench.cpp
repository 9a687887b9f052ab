// Times every fit of tests/data/estimation/sweep (make_sweep.py: every model form and its copies, starts near
// the optimum and 10, 100 and 1000 times off in each parameter, the default options and
// RelativeAccuracy 1e-10 and 1e-12) through the kuta program, one process per run with the
// plug-ins of the build, and counts the model evaluations each spends (the "Objective function"
// and "Objective function Jacobian" lines of --verbosity 2) beside scipy's least_squares nfev +
// njev from the same start (cases.csv). After the runs a table gives each fit's exit status,
// distance from the optimum, evaluations, scipy's and their ratio; then the worst ratio and the
// counts of fits reached, failed with exit 1, ended off the optimum with exit 0, and over
// max(60, 5 x scipy). A filter selects fits: --benchmark_filter=Antoine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kuta_runs.h"
#include "model_files.h"

namespace {

const char* const kPrefix = "kuta_estimation_sweep_bench";

struct Fit {
  std::string name, file;
  double tolerance = 0;
  std::vector<double> reference;
  int scipy = 0;
};

struct Outcome {
  int status = -1;
  int evaluations = -1;
  double distance = INFINITY;
};

std::map<std::string, Outcome> outcomes;

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream row(line);
  std::string cell;
  while (std::getline(row, cell, ',')) out.push_back(cell);
  return out;
}

// cases.csv: case, file, form, start, options, tolerance, parameters, reference, scipy_nfev,
// scipy_njev, scipy_distance.
std::vector<Fit> readFits() {
  std::vector<Fit> fits;
  std::ifstream in(KUTA_SWEEP_DIR "/cases.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::vector<std::string> c = cells(line);
    if (c.size() < 11) continue;
    Fit f;
    f.name = c[0];
    f.file = c[1];
    f.tolerance = std::atof(c[5].c_str());
    std::istringstream values(c[7]);
    for (double v; values >> v;) f.reference.push_back(v);
    f.scipy = std::atoi(c[8].c_str()) + std::atoi(c[9].c_str());
    fits.push_back(f);
  }
  return fits;
}

// The fixtures in the scratch folder, copied once.
std::string folder() {
  static std::string dir;
  if (dir.empty()) {
    dir = bench_scratch(kPrefix);
    const std::string copy = "cp '" KUTA_SWEEP_DIR "'/*.ktl '" KUTA_SWEEP_DIR "'/*.dat '" + dir + "'";
    if (std::system(copy.c_str()) != 0) dir.clear();
  }
  return dir;
}

std::string runFit(const Fit& fit, int* status) {
  return bench_run_command("cd '" + folder() + "' && HOME='" + folder() + "' '" KUTA_PROGRAM "' " + fit.file + " " +
                               fit.name + " --verbosity 2 2>&1",
                           status);
}

void BM_SweepFit(benchmark::State& state, const Fit& fit) {
  if (folder().empty()) {
    state.SkipWithError("the fixtures could not be copied");
    return;
  }
  Outcome o;
  for (auto _ : state) {
    const std::string out = runFit(fit, &o.status);
    o.evaluations = bench_counted_evaluations(out);
    o.distance = bench_estimate_distance(out, fit.reference);
  }
  outcomes[fit.name] = o;
  state.counters["evaluations"] = o.evaluations;
  state.counters["scipy"] = fit.scipy;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Fit> fits = readFits();
  if (fits.empty()) {
    std::fprintf(stderr, "no fits in " KUTA_SWEEP_DIR "/cases.csv\n");
    return 1;
  }
  for (const Fit& fit : fits)
    benchmark::RegisterBenchmark(("BM_SweepFit/" + fit.name).c_str(), BM_SweepFit, fit)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\nmodel evaluations per fit (objective + objective Jacobian) beside scipy's (nfev + njev)\n");
  std::printf("%-36s %5s %9s %6s %6s %6s  %s\n", "fit", "exit", "distance", "kuta", "scipy", "ratio", "verdict");
  int runs = 0, reached = 0, failed = 0, far = 0, crashed = 0, over = 0;
  double worst = 0;
  std::string worstFit;
  for (const Fit& fit : fits) {
    const auto found = outcomes.find(fit.name);
    if (found == outcomes.end()) continue;
    const Outcome& o = found->second;
    ++runs;
    const bool near = o.distance <= fit.tolerance;
    const char* verdict = o.status == 0 ? (near ? "reached" : "FAR EXIT 0")
                          : o.status == 1 ? (near ? "EXIT 1 AT OPTIMUM" : "exit 1")
                                          : "CRASH";
    reached += o.status == 0 && near;
    failed += o.status == 1;
    far += o.status == 0 && !near;
    crashed += o.status != 0 && o.status != 1;
    const bool isOver = o.evaluations > std::max(60, 5 * fit.scipy);
    over += isOver;
    const double ratio = o.evaluations >= 0 ? static_cast<double>(o.evaluations) / fit.scipy : NAN;
    if (ratio > worst) {
      worst = ratio;
      worstFit = fit.name;
    }
    std::printf("%-36s %5d %9.1e %6d %6d %6.1f  %s%s\n", fit.name.c_str(), o.status, o.distance, o.evaluations,
                fit.scipy, ratio, verdict, isOver ? "  OVER" : "");
  }
  std::printf("\nruns %d: reached %d, exit 1 %d, FAR POINT WITH EXIT 0 %d, crashed %d; evaluations over "
              "max(60, 5 x scipy) %d; worst ratio %.1f (%s)\n",
              runs, reached, failed, far, crashed, over, worst, worstFit.c_str());
  benchmark::Shutdown();
  return 0;
}
