// Times the singular value decomposition svd against LAPACK dgesvd on the same random square
// matrices (n = 10, 50, 200): values only, right vectors only (as the Floquet code asks) and
// both sets of vectors; prints the time ratios svd / dgesvd.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "continuation/kernels/svd.h"

// LAPACK's Fortran entry point; the two trailing sizes are the lengths of the jobu and jobvt
// strings, and every call here passes 1 for each because every job string is one letter.
extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n,
                        double* a, const int* lda, double* s, double* u, const int* ldu,
                        double* vt, const int* ldvt, double* work, const int* lwork, int* info,
                        std::size_t, std::size_t);

namespace {

const int kOrders[] = {10, 50, 200};

// What is computed besides the values, with the job code of svd and dgesvd's two letters.
struct Mode {
  const char* name;
  int job;
  const char* jobu;
  const char* jobvt;
};
// Each mode pairs svd's job code with dgesvd's letters for U and VT; for example, "right" asks
// dgesvd for no U and the full VT.
const Mode kModes[] = {{"values", 0, "N", "N"}, {"right", 1, "N", "A"}, {"both", 11, "A", "A"}};

// The seed depends only on n, so svd and dgesvd of the same order factor the identical matrix of
// n*n standard normal entries.
std::vector<double> random_matrix(int n) {
  std::mt19937 gen(4321u + static_cast<unsigned>(n));
  std::normal_distribution<double> dist;
  std::vector<double> x(static_cast<std::size_t>(n) * n);
  for (double& d : x) d = dist(gen);
  return x;
}

void run_svd(benchmark::State& state, int n, Mode mode) {
  const std::vector<double> x0 = random_matrix(n);
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::vector<double> x, s(n + 1), e(n), u(nn), v(nn), work(n);
  const double tol = 1e-16;
  int info = 0;
  for (auto _ : state) {
    // Restoring the input before every call makes each pass start from the same matrix; both
    // benchmarks pay for this copy alike.
    x = x0;
    svd(x.data(), &n, &n, &n, s.data(), e.data(), u.data(), &n, v.data(), &n, work.data(),
        &mode.job, &info, &tol);
    benchmark::DoNotOptimize(s.data());
  }
  // Only the info of the last timed call is checked.
  if (info != 0) state.SkipWithError("svd did not converge");
}

void run_dgesvd(benchmark::State& state, int n, Mode mode) {
  const std::vector<double> x0 = random_matrix(n);
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::vector<double> x = x0, s(n), u(nn), vt(nn);
  // With lwork = -1, dgesvd only writes its preferred workspace size into query; doing this before
  // the loop keeps the query and allocation out of the timing.
  int info = 0, lwork = -1;
  double query = 0.0;
  dgesvd_(mode.jobu, mode.jobvt, &n, &n, x.data(), &n, s.data(), u.data(), &n, vt.data(), &n,
          &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  for (auto _ : state) {
    x = x0;
    dgesvd_(mode.jobu, mode.jobvt, &n, &n, x.data(), &n, s.data(), u.data(), &n, vt.data(), &n,
            work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(s.data());
  }
  if (info != 0) state.SkipWithError("dgesvd failed");
}

// The names carry the routine, mode and order, which PrintRatios later uses with the same mode
// names and orders.
std::string case_name(const char* routine, const Mode& mode, int n) {
  return ratio_case_name(routine, mode.name, n);
}

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  for (int n : kOrders) {
    for (const Mode& mode : kModes) {
      benchmark::RegisterBenchmark(case_name("svd", mode, n).c_str(), run_svd, n, mode)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(case_name("dgesvd", mode, n).c_str(), run_dgesvd, n, mode)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::string> columns;
  for (const Mode& mode : kModes) columns.push_back(mode.name);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Ratios print only after all benchmarks ran, with columns in kModes order and rows in kOrders
  // order.
  reporter.PrintRatios("svd", "dgesvd", columns, {std::begin(kOrders), std::end(kOrders)});
  benchmark::Shutdown();
  return 0;
}
