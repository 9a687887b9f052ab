// Times collocation_solve on a linear periodic problem (n = 3, NCOL 4, NTST = 10, 40, 160),
// with a set-up of the Jacobian ("setup") and reusing the last one ("chord"), against LAPACK
// dgesv on the dense full-dimension matrix of the same system; prints the time ratios
// collocation_solve / dgesv. The collocation solve grows linearly in NTST, the dense one
// cubically.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "continuation/collocation/collocation_solve.h"
#include "continuation/collocation/collocation_system.h"
#include "continuation/unit_files.h"
#include "ratio_reporter.h"

// LAPACK's Fortran LU solve. Every argument is passed by pointer; a is overwritten by its factors
// and b by the solution.
extern "C" void dgesv_(int* n, int* nrhs, double* a, int* lda, int* ipiv, double* b, int* ldb,
                       int* info);

namespace {

const int kIntervals[] = {10, 40, 160};
constexpr int kDim = 3;
constexpr int kNcol = 4;

// kA is row-major: kA[c·n + d] is A(c, d).
const double kA[kDim * kDim] = {-0.3, 1.0, 0.2, -1.0, -0.1, 0.4, 0.3, -0.5, -0.8};

// u' = A u + PAR[0] (1, 1, 1), periodic boundary conditions, PAR[0] free.
int linear_rhs(int_constants*, real_constants*, int n, double* u, double*, int*, double* PAR,
               int ijac, double* f, double* dfdu, double* dfdp) {
  // f = A u + PAR[0], with dfdu column-major (row c, column d at c + n·d). The parameter columns
  // have stride n, and only column 0 is 1.
  for (int c = 0; c < n; ++c) {
    f[c] = PAR[0];
    for (int d = 0; d < n; ++d) f[c] += kA[c * n + d] * u[d];
    if (ijac >= 1)
      for (int d = 0; d < n; ++d) dfdu[c + n * d] = kA[c * n + d];
    if (ijac >= 2) {
      for (int p = 0; p < NPARX; ++p) dfdp[c + n * p] = 0.0;
      dfdp[c] = 1.0;
    }
  }
  return 0;
}

// f = u0 - u1. dbc has n rows and 2n + NPARX columns, column-major: the identity on the u0
// columns, minus the identity on the u1 columns, and zeros on the parameter columns.
int periodic_bc(int_constants*, real_constants*, int n, double*, int*, int, double* u0, double* u1,
                double* f, int ijac, double* dbc) {
  for (int r = 0; r < n; ++r) {
    f[r] = u0[r] - u1[r];
    if (ijac == 0)
      continue;
    for (int c = 0; c < 2 * n + NPARX; ++c) dbc[r + n * c] = 0.0;
    dbc[r + n * r] = 1.0;
    dbc[r + n * (n + r)] = -1.0;
  }
  return 0;
}

int no_ic(int_constants*, real_constants*, int, double*, int*, int, double*, double*, double*,
          double*, double*, int, double*) {
  // NINT stays 0 in the zero-initialised constants, so no integral condition is asked for.
  return 0;
}

// One system: constants and the arrays collocation_solve reads.
struct bench_system {
  int_constants ic{};
  real_constants rc{};
  int mesh_rows;
  double PAR[PAR_SIZE] = {};
  int par_index[PAR_SIZE] = {};
  std::vector<double> steps, u_sol, u_sol_old, u_sol_dir, u_sol_rhs_old, u_sol_diff, u_sol_corr,
      par_sol, par_sol_old, par_sol_dir, par_weight, u_weight, end_corr, C0, C1;

  explicit bench_system(int ntst) : mesh_rows(ntst + 1) {
    ic.NDIM = ic.NDIM_BASE = kDim;
    ic.NTST = ntst;
    ic.NCOL = kNcol;
    ic.IPS = 4;
    ic.NBC = kDim;
    ic.NFREE = 1;
    ic.N_NODES = 1;
    // The fixed seed gives every case and every run the same arrays. Because the system is linear,
    // its Jacobian does not depend on the point.
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    steps.assign(ntst + 1, 1.0 / ntst);
    // For example, NTST 10 gives 11 · 3 · 4 = 132 values per array.
    const std::size_t size = static_cast<std::size_t>(mesh_rows) * kDim * kNcol;
    for (auto* v : {&u_sol, &u_sol_old, &u_sol_dir, &u_sol_rhs_old, &u_sol_diff, &u_sol_corr}) {
      v->resize(size);
      for (double& x : *v) x = unit(gen);
    }
    for (auto* v : {&par_sol, &par_sol_old, &par_sol_dir, &par_weight}) v->assign(NPARX, 1.0);
    u_weight.assign(kDim, 1.0);
    end_corr.assign(kDim + 1, 0.0);
    C0.assign(kDim * kDim, 0.0);
    C1.assign(kDim * kDim, 0.0);
  }

  // set_up 1 builds the Jacobian, 0 reuses the last one built.
  void solve(int set_up) {
    int mode = 0;
    double ds = 0.01;
    collocation_solve(&set_up, &ic, &rc, PAR, par_index, linear_rhs, periodic_bc, no_ic, &ds, &mode,
                      par_sol.data(), par_sol_old.data(), par_sol_dir.data(), &mesh_rows,
                      u_sol.data(), u_sol_diff.data(), u_sol_old.data(), u_sol_dir.data(),
                      u_sol_rhs_old.data(), steps.data(), u_sol_corr.data(), end_corr.data(),
                      C0.data(), C1.data(), par_weight.data(), u_weight.data());
  }

  // The dense full-dimension matrix of the set-up at this point (column-major), its size
  // and right-hand side.
  std::vector<double> dense(int* size, std::vector<double>* rhs) {
    // cr is the number of collocation rows per interval (12) and cc the number of columns its
    // block touches (15), since each interval also reaches the next mesh point's n values. br is
    // the number of border rows, kDim + 1.
    const int n = kDim, N = ic.NTST, m = kNcol, nf = 1, br = kDim + 1;
    const int cr = m * n, cc = (m + 1) * n;
    std::vector<double> AA(static_cast<std::size_t>(cr) * cc * N), BB(cr * N), CC(cc * br * N),
        DD(br), FA(cr * (N + 1)), FC(br);
    setubv(n, 4, N, m, kDim, 0, nf, br, cr, cc, linear_rhs, periodic_bc, no_ic, mesh_rows, &ic, &rc,
           PAR, par_index, 0.01, AA.data(), BB.data(), CC.data(), DD.data(), FA.data(), FC.data(),
           par_sol.data(), par_sol_old.data(), par_sol_dir.data(), u_sol.data(), u_sol_old.data(),
           u_sol_dir.data(), u_sol_rhs_old.data(), u_sol_diff.data(), steps.data(),
           par_weight.data(), u_weight.data(), nullptr, nullptr);
    // The unknowns are N·cr + n values of u plus one parameter, so S = N·cr + br. For example, N =
    // 10 gives 124.
    const int S = N * cr + br;
    *size = S;
    std::vector<double> J(static_cast<std::size_t>(S) * S, 0.0);
    auto at = [&](int r, int c) -> double& { return J[r + static_cast<std::size_t>(S) * c]; };
    for (int j = 0; j < N; ++j)
      for (int r = 0; r < cr; ++r) {
        // AA holds each interval's block row-major. Neighbouring blocks share n columns, and those
        // are assigned here, not summed.
        for (int c = 0; c < cc; ++c) at(j * cr + r, j * cr + c) = AA[(j * cr + r) * cc + c];
        // BB is the single parameter column, placed after all the u columns.
        at(j * cr + r, N * cr + n) = BB[j * cr + r];
      }
    for (int b = 0; b < br; ++b) {
      for (int j = 0; j < N; ++j)
        for (int c = 0; c < cc; ++c) at(N * cr + b, j * cr + c) += CC[(j * br + b) * cc + c];
      at(N * cr + b, N * cr + n) = DD[b];
    }
    // Only the first N·cr entries of FA are used, so the right-hand side has S entries.
    rhs->assign(FA.begin(), FA.begin() + N * cr);
    rhs->insert(rhs->end(), FC.begin(), FC.end());
    return J;
  }
};

void run_collocation(benchmark::State& state, int ntst, int set_up) {
  bench_system s(ntst);
  // One solve with a set-up runs before the loop, so the chord case has a Jacobian to reuse.
  s.solve(1);
  for (auto _ : state) {
    s.solve(set_up);
    benchmark::DoNotOptimize(s.end_corr.data());
  }
}

void run_dgesv(benchmark::State& state, int ntst) {
  bench_system s(ntst);
  int size;
  std::vector<double> rhs0;
  // The dense matrix is built once, outside the timed loop.
  const std::vector<double> J0 = s.dense(&size, &rhs0);
  std::vector<int> pivots(size);
  int nrhs = 1, info = 0;
  for (auto _ : state) {
    // dgesv overwrites both arrays, so each iteration copies them, and the copy is part of the
    // timed work.
    std::vector<double> J = J0, rhs = rhs0;
    dgesv_(&size, &nrhs, J.data(), &size, pivots.data(), rhs.data(), &size, &info);
    benchmark::DoNotOptimize(rhs.data());
  }
  // info is checked only after the last iteration.
  if (info != 0)
    state.SkipWithError("dgesv failed");
}

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  fort9_file = std::tmpfile();  // the pivot listing of the reduced system
  for (int ntst : kIntervals) {
    for (const char* column : {"setup", "chord"}) {
      // The dgesv case is registered under both columns with the same work, so each column has its
      // own denominator.
      const int set_up = std::string(column) == "setup" ? 1 : 0;
      benchmark::RegisterBenchmark(ratio_case_name("collocation_solve", column, ntst).c_str(),
                                   run_collocation, ntst, set_up)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(ratio_case_name("dgesv", column, ntst).c_str(), run_dgesv, ntst)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios("collocation_solve", "dgesv", {"setup", "chord"},
                       {std::begin(kIntervals), std::end(kIntervals)});
  benchmark::Shutdown();
  // The pivot listing is closed only after every case has run.
  std::fclose(fort9_file);
  return 0;
}
