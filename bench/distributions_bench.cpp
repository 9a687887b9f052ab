// Times incompleteBetaRatio, incompleteGammaRatio and inverseNormal on 10^6 random arguments
// against scipy.special's betainc, gammainc and ndtri on the same arguments, timed by
// bench/distributions_scipy.py under /usr/bin/python3 in the same run (best of five), and prints
// the time ratios ours / scipy.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "estimation/distributions/special_functions.h"
#include "ratio_reporter.h"

#ifndef KUTA_BENCH_DIR
// Used as a relative path, so without a definition from the build the script is looked up under
// the current working directory.
#define KUTA_BENCH_DIR "bench"
#endif

namespace {

// Each timed iteration evaluates every function this many times, and the scipy run is given the
// same count.
const int kCount = 1000000;

struct Arguments {
  std::vector<double> betaA, betaB, betaX, gammaA, gammaX, p;
};

// The arguments are built on first call from a fixed seed, so every run and the Python script see
// identical values; runs call this before their timed loop, keeping generation out of the timing.
const Arguments& arguments() {
  static const Arguments args = [] {
    Arguments a;
    std::mt19937 gen(708654u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < kCount; ++i) {
      // Beta shapes fall in [0.5, 20) and x in [0, 1).
      a.betaA.push_back(0.5 + 19.5 * unit(gen));
      a.betaB.push_back(0.5 + 19.5 * unit(gen));
      a.betaX.push_back(unit(gen));
      // The gamma x is scaled by its own shape, e.g. unit 0.5 gives shape 25.25 and x up to 50.5.
      const double shape = 0.5 + 49.5 * unit(gen);
      a.gammaA.push_back(shape);
      a.gammaX.push_back(2.0 * shape * unit(gen));
      // Keeps p inside [1e-10, 1 - 1e-10], so the quantile is never asked for 0 or 1.
      a.p.push_back(1e-10 + (1.0 - 2e-10) * unit(gen));
    }
    return a;
  }();
  return args;
}

void runBeta(benchmark::State& state) {
  const Arguments& args = arguments();
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kCount; ++i) {
      // y is 1 - x, passed as the complement argument.
      double a = args.betaA[i], b = args.betaB[i], x = args.betaX[i], y = 0.5 + (0.5 - x);
      double w, w1;
      int ierr;
      KUTA::incompleteBetaRatio(&a, &b, &x, &y, &w, &w1, &ierr);
      // Summing the results and passing the sum to DoNotOptimize keeps the calls from being
      // discarded.
      sum += w;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void runGamma(benchmark::State& state) {
  const Arguments& args = arguments();
  for (auto _ : state) {
    double sum = 0.0;
    int ind = 0;
    for (int i = 0; i < kCount; ++i) {
      double a = args.gammaA[i], x = args.gammaX[i], p, q;
      KUTA::incompleteGammaRatio(&a, &x, &p, &q, &ind);
      sum += p;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void runQuantile(benchmark::State& state) {
  const Arguments& args = arguments();
  for (auto _ : state) {
    double sum = 0.0;
    for (int i = 0; i < kCount; ++i) {
      double p = args.p[i], q = 0.5 + (0.5 - p);
      sum += KUTA::inverseNormal(&p, &q);
    }
    benchmark::DoNotOptimize(sum);
  }
}

// scipy's times, measured once by the Python script on the same arguments.
std::map<std::string, double> scipyTimes() {
  const Arguments& args = arguments();
  // mkstemp replaces the trailing XXXXXX with a unique name; on failure no scipy times exist and
  // main registers no scipy runs.
  char path[] = "/tmp/distributions_benchXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "wb");
  // Raw native doubles, six blocks of kCount each in this fixed order, which the script must read
  // back the same way.
  for (const std::vector<double>* v :
       {&args.betaA, &args.betaB, &args.betaX, &args.gammaA, &args.gammaX, &args.p}) {
    std::fwrite(v->data(), sizeof(double), v->size(), f);
  }
  std::fclose(f);
  const std::string command = std::string("/usr/bin/python3 ") + KUTA_BENCH_DIR +
                              "/distributions_scipy.py " + path + " " + std::to_string(kCount);
  std::map<std::string, double> times;
  if (FILE* out = popen(command.c_str(), "r")) {
    char name[32];
    double seconds;
    while (std::fscanf(out, "%31s %lf", name, &seconds) == 2) times[name] = seconds;
    pclose(out);
  }
  std::remove(path);
  return times;
}

// The scipy runs carry manual time and one iteration; their names are reported without those
// suffixes so that the ratio table finds them.
class ScipyRatioReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> renamed = runs;
    for (Run& run : renamed) {
      run.run_name.iterations.clear();
      run.run_name.time_type.clear();
    }
    RatioReporter::ReportRuns(renamed);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  // Taken before registration, since only the columns the script reported get a scipy run.
  const std::map<std::string, double> scipy = scipyTimes();
  const std::vector<std::string> columns = {"betainc", "gammainc", "ndtri"};
  benchmark::RegisterBenchmark(ratio_case_name("ours", "betainc", kCount).c_str(), runBeta)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(ratio_case_name("ours", "gammainc", kCount).c_str(), runGamma)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(ratio_case_name("ours", "ndtri", kCount).c_str(), runQuantile)
      ->Unit(benchmark::kMillisecond);
  for (const std::string& column : columns) {
    const auto it = scipy.find(column);
    if (it == scipy.end()) continue;
    const double seconds = it->second;
    // Each scipy run reports the script's measured time as its single iteration, so its wall time
    // never enters the table.
    benchmark::RegisterBenchmark(ratio_case_name("scipy", column, kCount).c_str(),
                                 [seconds](benchmark::State& state) {
                                   for (auto _ : state) state.SetIterationTime(seconds);
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ScipyRatioReporter reporter;
  // The renaming reporter makes the scipy names match the ratio_case_name names of ours, so
  // PrintRatios can pair them per column.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios("ours", "scipy", columns, {kCount});
  benchmark::Shutdown();
  return 0;
}
