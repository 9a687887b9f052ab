// Benchmark of the algebraic continuation: the branch of the discretised Bratu problem followed
// for a fixed number of points with NDIM 10, 50 and 200. Reports points per second and the
// share of the time spent in the elimination `ge` (the number of eliminations of a run, read
// from the pivot lists of fort.9, times the measured time of one elimination of a bordered
// Bratu system of the same size).
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "continuation/ae_continuation.h"
#include "continuation/drivers.h"
#include "continuation/elimination.h"
#include "continuation/problem_entries.h"
#include "continuation/unit_files.h"
#include "ae_run_records.h"

// The user functions of the Bratu test program.
#include "../tests/continuation/ae_problems/bratu.cpp"
#include "../tests/continuation/ae_problems/unused_user_functions.cpp"

namespace {

constexpr int kPoints = 40;

struct RunRecords : AeRunRecords {
  explicit RunRecords(int n) : AeRunRecords(n, kPoints, 0.1, 1e-5, 1.0) {}
};

int count_eliminations(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  int n = 0;
  for (size_t at = text.find("Pivots in GE"); at != std::string::npos;
       at = text.find("Pivots in GE", at + 1))
    ++n;
  return n;
}

// Seconds of one elimination of the bordered Newton system of the Bratu problem of order n
// at a point of its branch (tridiagonal Jacobian, dense parameter column and distance row).
double seconds_per_elimination(int n) {
  const int m = n + 1;
  std::vector<double> u(n), f(n), J(static_cast<size_t>(n) * n), fp(static_cast<size_t>(n) * NPARX);
  for (int i = 0; i < n; ++i) u[i] = 0.5 * std::sin(M_PI * (i + 1) / (n + 1));
  double PAR[2 * NPARX] = {};
  PAR[0] = 2.0;
  user_rhs(n, u.data(), nullptr, nullptr, PAR, 2, f.data(), J.data(), fp.data());
  std::vector<double> a(static_cast<size_t>(m) * m), rhs(m);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) a[i + static_cast<size_t>(m) * j] = J[i + static_cast<size_t>(n) * j];
  for (int i = 0; i < n; ++i) a[i + static_cast<size_t>(m) * n] = fp[i];
  for (int j = 0; j <= n; ++j) a[n + static_cast<size_t>(m) * j] = 0.01 * (j + 1);
  for (int i = 0; i < m; ++i) rhs[i] = 1.0;
  std::vector<double> work(a.size()), work_rhs(m), x(m);
  const int repeats = n <= 50 ? 200 : 10;
  double total = 0.0, det;
  for (int k = 0; k < repeats; ++k) {
    work = a;
    work_rhs = rhs;
    const auto start = std::chrono::steady_clock::now();
    ge(m, m, work.data(), 1, m, x.data(), m, work_rhs.data(), &det);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return total / repeats;
}

void BM_BratuBranch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  static bool in_scratch = false;
  if (!in_scratch) {  // fort.8 is written in the working folder
    char dir[] = "/tmp/ae_bench_XXXXXX";
    if (mkdtemp(dir) && chdir(dir) == 0) in_scratch = true;
  }
  fort3_file = std::tmpfile();
  fort7_file = std::tmpfile();
  FILE* fort9 = std::tmpfile();
  fort9_file = fort9;
  double run_seconds = 0.0;
  long points = 0, eliminations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RunRecords r(n);
    std::rewind(fort9);
    if (ftruncate(fileno(fort9), 0) != 0) state.SkipWithError("fort.9 cannot be reset");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    {
      QuietStdout quiet;
      run_ae_continuation(&r.ic, &r.rc, r.PAR, r.par_index, plain_rhs, ae_user_start,
                          ae_parameter_output, r.par_weight.data(), r.u_weight.data(), nullptr,
                          nullptr);
    }
    run_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    points += r.ic.PT;
    eliminations += count_eliminations(fort9);
    state.ResumeTiming();
  }
  const double ge_seconds = eliminations * seconds_per_elimination(n);
  state.counters["points_per_second"] = benchmark::Counter(static_cast<double>(points) / run_seconds);
  state.counters["ge_share"] = benchmark::Counter(ge_seconds / run_seconds);
  state.counters["ge_per_point"] =
      benchmark::Counter(static_cast<double>(eliminations) / static_cast<double>(points));
  std::fclose(fort3_file);
  std::fclose(fort7_file);
  std::fclose(fort9);
  fort3_file = fort7_file = fort9_file = nullptr;
}

BENCHMARK(BM_BratuBranch)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_main(argc, argv); }
