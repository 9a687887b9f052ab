// Benchmark of one Newton solve of the boundary-value continuation: collocation_solve with the
// set-up of the Jacobian, on the periodic orbit of the Hopf normal form at p = 1 with NCOL 4
// and NTST 20, 50 and 200. The reference is scipy.integrate.solve_bvp on the same problem with
// as many unknowns (bvp_bench_scipy.py, run through /usr/bin/python3): its time of one Newton
// iteration. The table at the end gives the ratio scipy / ours (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include "bench_allocator.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "continuation/bvp_continuation.h"
#include "continuation/collocation/collocation_data.h"
#include "continuation/collocation/collocation_solve.h"
#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

// The Hopf normal form x' = p x - y - x r², y' = x + p y - y r², where r² = x² + y². dfdu is
// column-major with leading dimension ndim, so dfdu[ndim] is df0/dy.
int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double p = PAR[0], x = u[0], y = u[1], r2 = x * x + y * y;
  f[0] = p * x - y - x * r2;
  f[1] = x + p * y - y * r2;
  if (ijac >= 1) {
    dfdu[0] = p - r2 - 2 * x * x;
    dfdu[1] = 1.0 - 2 * x * y;
    dfdu[ndim] = -1.0 - 2 * x * y;
    dfdu[ndim + 1] = p - r2 - 2 * y * y;
  }
  if (ijac >= 2) {
    // All 36 parameter columns are cleared, and only column 0 (p) is set.
    for (int k = 0; k < ndim * 36; ++k) dfdp[k] = 0.0;
    dfdp[0] = x, dfdp[1] = y;
  }
  return 0;
}
int user_start_point(int, double t, double* u, double*) {
  // A circle of radius 1.01 traced once as t runs over [0, 1].
  u[0] = 1.01 * std::cos(2.0 * M_PI * t);
  u[1] = 1.01 * std::sin(2.0 * M_PI * t);
  return 0;
}
#include "../tests/continuation/ae_problems/unused_user_functions.cpp"

namespace {

constexpr int kNcol = 4;
// One benchmark case and one scipy run per NTST.
const int kMeshes[] = {20, 50, 200};

// The orbit near the exact one, set up as the driver leaves a predicted point.
struct OrbitRun {
  int_constants ic{};
  real_constants rc{};
  // 72 is twice the 36 parameter slots used by par_sol and par_weight.
  double PAR[72] = {};
  int par_index[72] = {};
  double par_weight[36];
  double u_weight[2] = {1.0, 1.0};
  int rows;
  std::vector<double> u, u_old, u_dir, u_rhs, u_diff, u_corr, mesh, steps;
  std::vector<double> end_corr = std::vector<double>(4), C0 = std::vector<double>(4),
                      C1 = std::vector<double>(4);
  // Slot 0 is p = 1; slot 1 is 2π·1.01, which the constructor also stores in PAR[10], the entry
  // par_index[1] names.
  double par_sol[36] = {1.0, 2.0 * M_PI * 1.01}, par_old[36] = {1.0, 2.0 * M_PI * 1.01};
  double par_dir[36] = {1.0};

  explicit OrbitRun(int ntst) : rows(ntst + 1) {
    ic.NDIM = ic.NDIM_BASE = 2, ic.IPS = 2, ic.ISW = 1, ic.NTST = ntst, ic.NCOL = kNcol;
    ic.NBC = 2, ic.NINT = 1, ic.NFREE = 2, ic.JAC = 1, ic.N_NODES = 1;
    // Called once NDIM, NTST and NCOL are set in ic, which it receives.
    alloc_work_arrays(ic);
    par_index[1] = 10;
    PAR[0] = 1.0;
    PAR[10] = par_sol[1];
    for (double& w : par_weight) w = 1.0;
    // u holds rows × (NDIM·NCOL) values with u[j + rows·(i·2 + k)] for mesh row j, collocation
    // point i and component k. For example, NTST 20 gives 21 rows and 168 values.
    const size_t cells = static_cast<size_t>(rows) * 2 * kNcol;
    for (auto* a : {&u, &u_dir, &u_rhs, &u_diff, &u_corr}) a->assign(cells, 0.0);
    mesh.assign(rows, 0.0);
    steps.assign(rows, 0.0);
    uniform_mesh(&ic, &rc, mesh.data());
    for (int j = 0; j < ntst; ++j) {
      steps[j] = mesh[j + 1] - mesh[j];
      for (int i = 0; i < kNcol; ++i) {
        double point[2];
        // The points lie at equal spacing inside each interval, with i = 0 on the mesh node
        // itself.
        user_start_point(2, mesh[j] + steps[j] * i / kNcol, point, PAR);
        for (int k = 0; k < 2; ++k) u[j + rows * (i * 2 + k)] = point[k];
      }
    }
    // The last mesh row gets x = 1.01 = 1.01·cos 2π, closing the orbit on its first point.
    u[ntst] = 1.01;
    u_old = u;
    count_rotations(&ic, ntst, &rows, u.data(), PAR);
    // u_rhs is filled with the right-hand side at the points before any solve reads it.
    bvp_rhs_at_points(&ic, &rc, PAR, par_index, periodic_rhs, par_sol, par_old, par_dir, &rows,
                      u.data(), u_old.data(), u_rhs.data());
  }

  int solve() {
    int set_up = 1, mode = 0;
    double ds = 0.0;
    // set_up is 1 on every call, so each timed solve builds the Jacobian anew.
    return collocation_solve(&set_up, &ic, &rc, PAR, par_index, periodic_rhs, periodic_bc,
                             periodic_ic, &ds, &mode, par_sol, par_old, par_dir, &rows, u.data(),
                             u_diff.data(), u_old.data(), u_dir.data(), u_rhs.data(),
                             steps.data(), u_corr.data(), end_corr.data(), C0.data(), C1.data(),
                             par_weight, u_weight);
  }
};

void run_collocation_solve(benchmark::State& state) {
  // The orbit is built once per case, outside the timed loop.
  OrbitRun run(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (run.solve() != 0) state.SkipWithError("collocation_solve failed");
    benchmark::DoNotOptimize(run.u_corr.data());
  }
}

// The seconds of one solve_bvp Newton iteration, or a negative value when the script fails.
double scipy_seconds(int ntst) {
  // The script gets NTST and NCOL as arguments; the first number it prints is taken as the seconds
  // of one Newton iteration.
  const std::string command = std::string("/usr/bin/python3 '") + BVP_BENCH_SCRIPT + "' " +
                              std::to_string(ntst) + " " + std::to_string(kNcol);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1.0;
  double seconds = -1.0;
  // Output that is not a number gives -1, as does a pipe that cannot be opened.
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1.0;
  pclose(pipe);
  return seconds;
}

// Keeps the mean time of every run.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  // The pivot lists go to /dev/null, so the file output costs little time and leaves nothing
  // behind.
  fort9_file = std::fopen("/dev/null", "w");  // the pivot lists of the eliminations
  for (int ntst : kMeshes)
    benchmark::RegisterBenchmark(("collocation_solve/" + std::to_string(ntst)).c_str(),
                                 run_collocation_solve)
        ->Arg(ntst)
        ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nOne Newton solve, NCOL %d: collocation_solve against scipy solve_bvp\n", kNcol);
  std::printf("%6s %14s %14s %10s\n", "NTST", "ours (s)", "scipy (s)", "scipy/ours");
  for (int ntst : kMeshes) {
    // The key repeats ntst because the name registered above already holds it and the argument
    // appends it once more.
    const auto found = reporter.seconds.find("collocation_solve/" + std::to_string(ntst) + "/" +
                                             std::to_string(ntst));
    const double ours = found == reporter.seconds.end() ? -1.0 : found->second;
    const double theirs = scipy_seconds(ntst);
    // A row of dashes marks a case where either time is missing or not positive.
    if (ours > 0.0 && theirs > 0.0) {
      std::printf("%6d %14.3e %14.3e %10.1f\n", ntst, ours, theirs, theirs / ours);
    } else {
      std::printf("%6d %14s %14s %10s\n", ntst, "-", "-", "-");
    }
  }
  benchmark::Shutdown();
  return 0;
}
