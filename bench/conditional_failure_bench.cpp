// Times the kuta program (one process per run, the plug-ins of the build) on a chain of heated
// tanks, two equations a tank, each tank's heater on below its inlet temperature + 2 K and off
// above, as in tests/data/plugins/conditional_failures.ktl:
//   Failing     the heater of the middle tank warms it by about 9 K, so that no branch of its if
//               holds at its own root: no steady state, from 1000 K; the failure names that tank
//   Consistent  every heater warms its tank by about 1 K, from 1000 K
//   Defaults    the consistent chain from its variables' defaults near the root
// at 10^4 and 10^5 equations. After the runs a table gives each size's times, the failing run
// against the Defaults solve, whether the failure named the middle tank's heater, and how each
// run grows from 10^4 to 10^5 equations.
//
// Beside them, the text of a failing node's tree as a failed evaluation prints it, in a
// FlowSheet of segments (a device array of 10^4 or 10^5 segments with two variables each):
// each path searched in the device tree (BM_NodeText/Searched), looked up in the paths made
// once from it (BM_NodeText/LookedUp), and the making of those paths (BM_NodePaths).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "kuta_runs.h"
#include "model_files.h"

namespace {

const char* const kPrefix = "kuta_conditional_failure_bench";
const std::vector<long> kTanks = {5000, 50000};
const std::vector<std::string> kCases = {"Failing", "Consistent", "Defaults"};

// The chain of n tanks, the heater of tank k giving qk.
std::string chain(const std::string& name, long n, long k, double qk, bool guess) {
  const std::string N = std::to_string(n), K = std::to_string(k);
  auto loop = [](const std::string& range, const std::string& q) {
    return "    for i in " + range + "\n      if T(i) < T(i-1) + 2 then\n        Q(i) = " + q +
           ";\n      else\n        Q(i) = 0;\n      end\n    end\n";
  };
  char heat[64];
  std::snprintf(heat, sizeof heat, "%.17g", qk);
  return "FlowSheet " + name + "\n  OPTIONS\n    Dynamic = false;\n  PARAMETERS\n    c as Real (Default = 1000);\n" +
         "    u as Real (Default = 100);\n    Ta as Real (Default = 300);\n    Tf as Real (Default = 350);\n" +
         "    Qon as Real (Default = 1100);\n    Qk as Real (Default = " + heat + ");\n  VARIABLES\n    T(" + N +
         ") as Real (Lower = 200, Upper = 2000, Default = 340);\n    Q(" + N +
         ") as Real (Lower = 0, Upper = 1e6, Default = 1100);\n  EQUATIONS\n" +
         "    c*(T(1) - Tf) = Q(1) - u*(T(1) - Ta);\n    for i in 2:" + N +
         "\n      c*(T(i) - T(i-1)) = Q(i) - u*(T(i) - Ta);\n    end\n" +
         "    if T(1) < Tf + 2 then\n      Q(1) = Qon;\n    else\n      Q(1) = 0;\n    end\n" +
         loop("2:" + std::to_string(k - 1), "Qon") + loop(K + ":" + K, "Qk") +
         loop(std::to_string(k + 1) + ":" + N, "Qon") + (guess ? "  GUESS\n    T = 1000;\n    Q = 1;\n" : "") +
         "end\n\n";
}

// The model file of n tanks, written once; its name.
std::string model(long n) {
  static std::map<long, std::string> written;
  auto found = written.find(n);
  if (found != written.end()) return found->second;
  const long k = n / 2;
  const std::string text = chain("Failing", n, k, 11000, true) + chain("Consistent", n, k, 1100, true) +
                           chain("Defaults", n, k, 1100, false);
  return written[n] = bench_write_model(kPrefix, "tanks" + std::to_string(n), text);
}

struct Outcome {
  double seconds = 0;
  int status = -1;
  bool named = false;
};
std::map<std::pair<long, std::string>, Outcome> outcomes;

void BM_Chain(benchmark::State& state, long n, const std::string& entity) {
  const std::string file = model(n);
  // The middle tank's heater: equation n + n/2, variable n + n/2, Q(n/2).
  const std::string heater = "variable " + std::to_string(n + n / 2) + " (Q.(" + std::to_string(n / 2) + "))";
  Outcome o;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string out = bench_run_command("cd '" + bench_scratch(kPrefix) + "' && HOME='" + bench_scratch(kPrefix) +
                                                  "' '" KUTA_PROGRAM "' " + file + ".ktl " + entity +
                                                  " --verbosity 1 2>&1",
                                              &o.status);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.named = out.find("no consistent branch of the block of equation " + std::to_string(n + n / 2) + " ") !=
                  std::string::npos &&
              out.find(heater) != std::string::npos;
  }
  if (o.status != (entity == "Failing" ? 1 : 0)) state.SkipWithError(("unexpected exit of " + entity).c_str());
  outcomes[{n, entity}] = o;
}

// A checked FlowSheet of n segments, each with a pressure P and a flow F.
struct Segments {
  explicit Segments(long n) : workspace(bench_scratch(kPrefix).c_str(), "") {
    const std::string N = std::to_string(n);
    const std::string name = bench_write_model(
        kPrefix, "segments" + N,
        "Model Seg\n  PARAMETERS\n    k as Real (Default = 2);\n  VARIABLES\n    P as Real;\n    F as Real;\n"
        "  EQUATIONS\n    P = k*F;\n    ln(F) = 1;\nend\n\nFlowSheet Line\n  OPTIONS\n    Dynamic = false;\n"
        "  DEVICES\n    seg(" + N + ") as Seg;\nend\n");
    KUTA::File* f = workspace.getFile((name + ".ktl").c_str(), false);
    KUTA::Model* m = f ? f->findModel("Line") : nullptr;
    if (!m) throw std::runtime_error("model Line not read");
    fs.reset(new KUTA::FlowSheet(m));
    std::ostringstream report;
    fs->checkConsistency(report);
    if (!fs->isOk()) throw std::runtime_error("FlowSheet Line not ok");
    KUTA::Device* seg = fs->findChild("seg");
    // ln(F) of the last segment, as "ln of negative" names it, and its equation.
    last = seg->findChild("F")->getValues()[static_cast<unsigned>(n - 1)].get();
  }
  KUTA::WorkSpace workspace;
  std::unique_ptr<KUTA::FlowSheet> fs;
  KUTA::EqNode* last = nullptr;
};

Segments& segments(long n) {
  static std::map<long, std::unique_ptr<Segments>> made;
  std::unique_ptr<Segments>& s = made[n];
  if (!s) s.reset(new Segments(n));
  return *s;
}

void BM_NodeText(benchmark::State& state, long n, bool lookedUp) {
  Segments& s = segments(n);
  const KUTA::NodePaths paths(s.fs.get());
  for (auto _ : state) benchmark::DoNotOptimize(s.fs->str(s.last, lookedUp ? &paths : nullptr));
  state.SetLabel(s.fs->str(s.last, &paths));
}

void BM_NodePaths(benchmark::State& state, long n) {
  Segments& s = segments(n);
  for (auto _ : state) KUTA::NodePaths paths(s.fs.get());
}

}  // namespace

int main(int argc, char** argv) {
  for (long n : {10000L, 100000L}) {
    benchmark::RegisterBenchmark(("BM_NodeText/Searched/" + std::to_string(n)).c_str(), BM_NodeText, n, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_NodeText/LookedUp/" + std::to_string(n)).c_str(), BM_NodeText, n, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_NodePaths/" + std::to_string(n)).c_str(), BM_NodePaths, n)
        ->Unit(benchmark::kMillisecond);
  }
  for (long n : kTanks)
    for (const std::string& c : kCases)
      benchmark::RegisterBenchmark(("BM_Chain/" + c + "/" + std::to_string(2 * n)).c_str(), BM_Chain, n, c)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (outcomes.empty()) {
    benchmark::Shutdown();
    return 0;
  }
  std::printf("\nseconds of kuta per run (process wall time), the failing run against the Defaults solve\n");
  std::printf("%-10s %10s %10s %10s %8s %6s\n", "equations", "failing", "consistent", "defaults", "ratio", "named");
  for (long n : kTanks) {
    const Outcome& f = outcomes[{n, "Failing"}];
    const Outcome& c = outcomes[{n, "Consistent"}];
    const Outcome& d = outcomes[{n, "Defaults"}];
    std::printf("%-10ld %10.2f %10.2f %10.2f %8.2f %6s\n", 2 * n, f.seconds, c.seconds, d.seconds,
                d.seconds > 0 ? f.seconds / d.seconds : 0.0, f.named ? "yes" : "no");
  }
  std::printf("growth from %ld to %ld equations:", 2 * kTanks.front(), 2 * kTanks.back());
  for (const std::string& c : kCases) {
    const double small = outcomes[{kTanks.front(), c}].seconds, large = outcomes[{kTanks.back(), c}].seconds;
    std::printf(" %s %.1f", c.c_str(), small > 0 ? large / small : 0.0);
  }
  std::printf("\n");
  benchmark::Shutdown();
  return 0;
}
