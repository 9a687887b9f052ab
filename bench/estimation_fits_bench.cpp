// Times the estimations of tests/data/estimation/least_squares/fits.ktl through the kuta program
// (one process per run, the plug-ins of the build) and counts the model evaluations each spends
// (the "Objective function" and "Objective function Jacobian" lines of --verbosity 2), beside
// the function and Jacobian evaluations of scipy's least_squares (method trf, x_scale 'jac')
// from the same start within the same bounds, as make_fits.py wrote them to scipy.csv:
//   HeatCapacity          the heat capacity correlation of examples/kuta-estimation, its options
//   HeatCapacityDefaults  the same with the default options
//   ArrheniusNear/Far     a two-parameter Arrhenius fit from near its optimum and 100 times off
//   ArrheniusTight        from near, with RelativeAccuracy 1e-12
//   PressureDrop          one coefficient started near its estimate within bounds 1e2 to 1e8
//   BatchFar/BatchTight   a batch reactor's two rate constants (every evaluation a simulation)
// After the runs a table gives each fit's evaluations, scipy's and their ratio.
#include <benchmark/benchmark.h>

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

const char* const kPrefix = "kuta_estimation_fits_bench";
const std::vector<std::pair<std::string, std::string>> kFits = {
    {"HeatCapacity", "HeatCapacity"},   {"HeatCapacityDefaults", "HeatCapacity"},
    {"ArrheniusNear", "ArrheniusNear"}, {"ArrheniusFar", "ArrheniusFar"},
    {"ArrheniusTight", "ArrheniusNear"}, {"PressureDrop", "PressureDrop"},
    {"BatchFar", "BatchFar"},           {"BatchTight", "BatchFar"}};

std::map<std::string, int> evaluationsOf;

// The fixtures in the scratch folder, copied once.
std::string folder() {
  static std::string dir;
  if (dir.empty()) {
    dir = bench_scratch(kPrefix);
    const std::string copy = "cp '" KUTA_FITS_DIR "'/* '" + dir + "'";
    if (std::system(copy.c_str()) != 0) dir.clear();
  }
  return dir;
}

// scipy's evaluations of a fit, 0 when scipy.csv does not list it.
int scipyEvaluations(const std::string& fit) {
  std::ifstream in(KUTA_FITS_DIR "/scipy.csv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, fit.size() + 1, fit + ",") == 0) return std::atoi(line.c_str() + fit.size() + 1);
  }
  return 0;
}

// The kuta run's standard output, "" when it could not run.
std::string runFit(const std::string& entity, int* status) {
  return bench_run_command("cd '" + folder() + "' && '" KUTA_PROGRAM "' fits.ktl " + entity + " --verbosity 2", status);
}

void BM_Fit(benchmark::State& state, const std::string& entity) {
  if (folder().empty()) {
    state.SkipWithError("the fixtures could not be copied");
    return;
  }
  int evaluations = -1;
  for (auto _ : state) {
    int status = -1;
    const std::string out = runFit(entity, &status);
    if (status != 0) {
      state.SkipWithError(("kuta failed on " + entity).c_str());
      return;
    }
    evaluations = bench_counted_evaluations(out);
  }
  evaluationsOf[entity] = evaluations;
  state.counters["evaluations"] = evaluations;
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& fit : kFits)
    benchmark::RegisterBenchmark(("BM_Fit/" + fit.first).c_str(), BM_Fit, fit.first)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nmodel evaluations per fit (objective + objective Jacobian) beside scipy's (nfev + njev)\n");
  std::printf("%-22s %8s %8s %8s\n", "fit", "kuta", "scipy", "ratio");
  for (const auto& fit : kFits) {
    const auto found = evaluationsOf.find(fit.first);
    const int scipy = scipyEvaluations(fit.second);
    if (found == evaluationsOf.end() || found->second < 0 || scipy <= 0) {
      std::printf("%-22s %8s %8d %8s\n", fit.first.c_str(), "-", scipy, "-");
      continue;
    }
    std::printf("%-22s %8d %8d %8.1f\n", fit.first.c_str(), found->second, scipy,
                static_cast<double>(found->second) / scipy);
  }
  benchmark::Shutdown();
  return 0;
}
