// Benchmark of the bridge's check of a run that needs u' = f: the rank of the mass matrix
// B = dF/dy' at the run's start point, for a chain of N equations whose time derivatives are
// coupled (tau (u_i' + u_{i+1}' / 2) = p - u_i, so that B is bidiagonal and goes through the
// sparse LU), at N = 1000 to 8000. The time per check divided by N should stay about the same
// as N grows. The bridge holds one FlowSheet per process, so every size runs in a child process
// of its own (the program runs itself with RUN_CHECK_BENCH_N set); the parent prints the table.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "continuation/bridge.h"
#include "continuation/constants.h"
#include "continuation/run_check.h"
#include "continuation/unit_files.h"
#include "ae_run_records.h"

namespace {

const int kSizes[] = {1000, 2000, 4000, 8000};

std::string chain_model(int n) {
  const std::string N = std::to_string(n), M = std::to_string(n - 1);
  return "FlowSheet Chain\n"
         "  OPTIONS\n    Dynamic = false;\n    NLASolver(File = \"sundials\");\n"
         "  PARAMETERS\n    tau as Real (Unit = 's', Default = 1);\n    p as Real (Default = 1);\n"
         "  VARIABLES\n    u(" + N + ") as Real (Default = 0);\n"
         "  EQUATIONS\n"
         "    for i in 1:" + M + "\n"
         "      tau * (diff(u(i)) + 0.5 * diff(u(i + 1))) = p - u(i);\n"
         "    end\n"
         "    tau * diff(u(" + N + ")) = p - u(" + N + ");\n"
         "end\n";
}

run_requirements g_run{};

void BM_RunCheck(benchmark::State& state) {
  for (auto _ : state) {
    if (user_run_check(&g_run) != 0) {
      state.SkipWithError("the run was refused");
      return;
    }
  }
  // Seconds per check and equation.
  state.counters["per_equation"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

int run_size(int argc, char** argv, int n) {
  char dir[] = "/tmp/run_check_bench_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  std::ofstream("chain.ktl") << chain_model(n);
  std::ofstream("pexa_kuta.dat") << "chain Chain 1 p\n0\n1 " << KUTA_PLUGIN_DIR << "\n";
  fort3_file = std::tmpfile();
  g_run = run_requirements{2, 0, n, 1, 0};
  {
    // The FlowSheet, and the first check, which solves its steady state (the start point).
    QuietStdout quiet;
    if (bridge_setup(n) != 0 || user_run_check == nullptr || user_run_check(&g_run) != 0) {
      std::fprintf(stderr, "run_check_bench: the chain of %d was refused\n", n);
      return 1;
    }
  }
  benchmark::RegisterBenchmark("run_check", BM_RunCheck)->Arg(n)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  if (const char* only = std::getenv("RUN_CHECK_BENCH_N")) return run_size(argc, argv, std::atoi(only));
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" '") + argv[i] + "'";
  int failed = 0;
  for (int n : kSizes) {
    std::fflush(stdout);
    const std::string command =
        "RUN_CHECK_BENCH_N=" + std::to_string(n) + " '" + std::string(argv[0]) + "'" + args;
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run_check_bench: size %d failed\n", n);
      failed = 1;
    }
  }
  std::printf("\nper_equation (time per check over N) should stay about the same as N grows.\n");
  return failed;
}
