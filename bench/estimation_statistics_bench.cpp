// Times the parameter statistics of an estimation (Statistics(Fit, Parameter): the Hessian, the
// derivatives of the objective's gradient by the measurements, the sensitivities and the
// covariance) at 250 to 4,000 samples, at fixed parameter values, for two estimations:
//   steady:  the heat capacity correlation cp = a + b (T/1000) + c (T/1000)^2 (three parameters,
//            analytic gradient, one algebraic solve per sample through sundials.so);
//   dynamic: the decay dx/dt = -k x (one parameter, numerical gradient, one simulation through
//            every sample time by dasslc.so), a sample every 0.032 s.
// The statistics grow linearly in the samples: after the runs, a table gives each time over the
// time at half as many samples, which should be near 2.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"
#include "model_files.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimation/estimation_flowsheet.h"
#include "estimation/flowsheet_factory.h"
#include "estimation/ml.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"

#include "ratio_reporter.h"

namespace {

const char* const kPrefix = "kuta_estimation_statistics_bench";
const std::vector<int> kSizes = {250, 500, 1000, 2000, 4000};

std::string steadyModel(int n) {
  std::ostringstream m;
  m << "FlowSheet Correlation\n"
       "  PARAMETERS\n"
       "    a as Real;\n"
       "    b as Real;\n"
       "    c as Real;\n"
       "    T as Real;\n"
       "  VARIABLES\n"
       "    cp as Real;\n"
       "  EQUATIONS\n"
       "    cp = a + b * (T / 1000) + c * (T / 1000)^2;\n"
       "end\n"
       "Estimation E as Correlation\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "    Statistics(Fit = true, Parameter = true);\n"
       "    NLASolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-14);\n"
       "  ESTIMATE\n"
       "    a 29 0 100;\n"
       "    b 5 -100 100;\n"
       "    c 3 -100 100;\n"
       "  EXPERIMENTS\n"
       "    \"steady_"
    << n << ".dat\";\nend\n";
  return m.str();
}

std::string steadyData(int n) {
  std::ostringstream d;
  d << "name      T      cp\n"
       "kind      input  fitted\n"
       "unit      -      -\n"
       "variance  0      0.04\n";
  d.precision(10);
  for (int i = 0; i < n; ++i) {
    const double T = 300.0 + 700.0 * i / (n - 1), t = T / 1000;
    d << T << "  " << 29.0 + 5.1 * t + 3.2 * t * t + 0.2 * std::sin(1.7 * i) << "\n";
  }
  return d.str();
}

std::string dynamicModel(int n) {
  std::ostringstream m;
  m << "FlowSheet Tank\n"
       "  PARAMETERS\n"
       "    k as Real (Unit = '1/s');\n"
       "    x0 as Real;\n"
       "  VARIABLES\n"
       "    x as Real;\n"
       "  EQUATIONS\n"
       "    diff(x) = -k * x;\n"
       "  INITIAL\n"
       "    x = x0;\n"
       "  SET\n"
       "    x0 = 1;\n"
       "end\n"
       "Estimation E as Tank\n"
       "  OPTIONS\n"
       "    Dynamic = true;\n"
       "    Statistics(Fit = true, Parameter = true);\n"
       "    DAESolver(RelativeAccuracy = 1e-8, AbsoluteAccuracy = 1e-10);\n"
       "  ESTIMATE\n"
       "    k 0.5 0.01 2;\n"
       "  EXPERIMENTS\n"
       "    \"dynamic_"
    << n << ".dat\";\nend\n";
  return m.str();
}

std::string dynamicData(int n) {
  std::ostringstream d;
  d << "name      t     x\n"
       "kind      time  fitted\n"
       "unit      s     -\n"
       "variance  0     1e-4\n";
  d.precision(10);
  for (int i = 0; i < n; ++i) {
    const double t = 0.032 * i;
    d << t << "  " << std::exp(-0.5 * t) * (1.0 + (i == 0 ? 0.0 : 0.01 * std::sin(1.7 * i))) << "\n";
  }
  return d.str();
}

// The Estimation E of the model, checked and set up, with its parameters at their guesses.
struct Estimation {
  Estimation(const std::string& name, const std::string& model, const std::string& dataName,
             const std::string& data)
      : workspace(bench_scratch(kPrefix).c_str(), KUTA_PLUGIN_DIR) {
    bench_write_model(kPrefix, name, model);
    std::ofstream(bench_scratch(kPrefix) + "/" + dataName) << data;
    KUTA::Model* m = workspace.getFile(name.c_str(), false)->findModel("E");
    if (!m) throw std::runtime_error("no Estimation E in " + name);
    sheet = KUTA::createFlowSheet(m);
    std::ostringstream report;
    sheet->checkConsistency(report);
    auto* estimation = dynamic_cast<KUTA::EstimationFlowSheet*>(sheet.get());
    ml = estimation ? estimation->getML() : nullptr;
    if (!ml) {
      std::string why;
      for (const auto& diagnostic : *sheet) why += std::string(diagnostic->getMessage()) + "\n";
      throw std::runtime_error("the estimation " + name + " was refused: " + why);
    }
    ml->resetVariables();
    if (ml->setup(report, nullptr, nullptr) != 0) throw std::runtime_error(report.str());
    // One evaluation at the guesses, as the NLP solver's first: it sizes the work vectors.
    std::vector<double> x(static_cast<size_t>(ml->numberOfVariables()));
    ml->getVariables(x.data());
    ml->setVariables(x.data());
  }
  KUTA::WorkSpace workspace;
  std::unique_ptr<KUTA::FlowSheet> sheet;
  KUTA::ML* ml = nullptr;
};

void statistics(benchmark::State& state, bool dynamic) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = std::string(dynamic ? "dynamic_" : "steady_") + std::to_string(n);
  std::unique_ptr<Estimation> e;
  try {
    // Set up outside the timing, like the solve that comes before the statistics.
    e.reset(dynamic ? new Estimation(name, dynamicModel(n), name + ".dat", dynamicData(n))
                    : new Estimation(name, steadyModel(n), name + ".dat", steadyData(n)));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  // The statistics write their matrices to standard output.
  std::ostringstream discard;
  std::streambuf* kept = std::cout.rdbuf(discard.rdbuf());
  try {
    for (auto _ : state) {
      e->ml->computeStatistics(true, true, false);
      benchmark::DoNotOptimize(e->ml->parameterConfidences());
      state.PauseTiming();
      discard.str(std::string());
      state.ResumeTiming();
    }
  } catch (const std::string& text) {
    std::cout.rdbuf(kept);
    state.SkipWithError(text.c_str());
    return;
  }
  std::cout.rdbuf(kept);
}

void BM_SteadyStatistics(benchmark::State& state) { statistics(state, false); }
void BM_DynamicStatistics(benchmark::State& state) { statistics(state, true); }

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
}

BENCHMARK(BM_SteadyStatistics)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DynamicStatistics)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime over the time at half the samples\n%6s %10s %10s\n", "n", "steady", "dynamic");
  for (size_t i = 1; i < kSizes.size(); ++i) {
    std::printf("%6d", kSizes[i]);
    for (const char* routine : {"BM_SteadyStatistics", "BM_DynamicStatistics"}) {
      const auto& times = reporter.times();
      const auto now = times.find(std::string(routine) + "/" + std::to_string(kSizes[i]));
      const auto half = times.find(std::string(routine) + "/" + std::to_string(kSizes[i - 1]));
      if (now == times.end() || half == times.end() || half->second <= 0.0)
        std::printf(" %10s", "-");
      else
        std::printf(" %10.2f", now->second / half->second);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
