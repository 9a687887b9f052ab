// Times the QZ kernel rgg against LAPACK dggev on the same random pencils (n = 10, 50, 200),
// eigenvalues only and with right eigenvectors, and prints the time ratios rgg / dggev.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "continuation/kernels/qz.h"

// LAPACK's generalized eigenvalue driver. The two trailing size_t are the hidden lengths of the
// jobvl and jobvr strings, passed as 1 each.
extern "C" void dggev_(const char* jobvl, const char* jobvr, const int* n, double* a,
                       const int* lda, double* b, const int* ldb, double* alphar, double* alphai,
                       double* beta, double* vl, const int* ldvl, double* vr, const int* ldvr,
                       double* work, const int* lwork, int* info, std::size_t, std::size_t);

namespace {

const int kOrders[] = {10, 50, 200};

struct Pencil {
  std::vector<double> a, b;
};

Pencil random_pencil(int n) {
  // Seeded by n alone, so rgg and dggev get the same pencil at each order, and every rerun repeats
  // it.
  std::mt19937 gen(1234u + static_cast<unsigned>(n));
  std::normal_distribution<double> dist;
  Pencil p{std::vector<double>(static_cast<std::size_t>(n) * n),
           std::vector<double>(static_cast<std::size_t>(n) * n)};
  for (double& x : p.a) x = dist(gen);
  for (double& x : p.b) x = dist(gen);
  return p;
}

// a and b are recopied from the pencil in each pass, inside the timing, as in run_dggev, so both
// routines pay the same copy cost.
void run_rgg(benchmark::State& state, int n, bool vectors) {
  const Pencil p = random_pencil(n);
  std::vector<double> a, b, alfr(n), alfi(n), beta(n), z(static_cast<std::size_t>(n) * n);
  int ierr = 0;
  for (auto _ : state) {
    a = p.a;
    b = p.b;
    rgg(n, n, a.data(), b.data(), alfr.data(), alfi.data(), beta.data(), vectors ? 1 : 0,
        z.data(), &ierr);
    benchmark::DoNotOptimize(beta.data());
  }
  // Only the last pass's ierr is checked.
  if (ierr != 0) state.SkipWithError("rgg did not converge");
}

void run_dggev(benchmark::State& state, int n, bool vectors) {
  const Pencil p = random_pencil(n);
  std::vector<double> a = p.a, b = p.b, alfr(n), alfi(n), beta(n);
  std::vector<double> vr(static_cast<std::size_t>(n) * n);
  const char* jobvr = vectors ? "V" : "N";
  // lwork = -1 makes this first call a workspace query: dggev only stores the optimal size in
  // query. The query is done once, outside the loop.
  int one = 1, info = 0, lwork = -1;
  double query = 0.0, dummy = 0.0;
  // Left eigenvectors are not wanted ("N"), so vl is a dummy with leading dimension 1.
  dggev_("N", jobvr, &n, a.data(), &n, b.data(), &n, alfr.data(), alfi.data(), beta.data(),
         &dummy, &one, vr.data(), &n, &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  for (auto _ : state) {
    a = p.a;
    b = p.b;
    dggev_("N", jobvr, &n, a.data(), &n, b.data(), &n, alfr.data(), alfi.data(), beta.data(),
           &dummy, &one, vr.data(), &n, work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(beta.data());
  }
  if (info != 0) state.SkipWithError("dggev failed");
}

// ("rgg", true, 50) gives "rgg/vectors/50".
std::string case_name(const char* routine, bool vectors, int n) {
  return ratio_case_name(routine, vectors ? "vectors" : "values", n);
}

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  // Twelve cases: three orders, values and vectors, rgg and dggev. Their names pair them for
  // PrintRatios.
  for (int n : kOrders) {
    for (bool vectors : {false, true}) {
      benchmark::RegisterBenchmark(case_name("rgg", vectors, n).c_str(), run_rgg, n, vectors)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(case_name("dggev", vectors, n).c_str(), run_dggev, n, vectors)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // One row per order, with the columns values and vectors, and "-" where a case was filtered out
  // or failed.
  reporter.PrintRatios("rgg", "dggev", {"values", "vectors"},
                       {std::begin(kOrders), std::end(kOrders)});
  benchmark::Shutdown();
  return 0;
}
