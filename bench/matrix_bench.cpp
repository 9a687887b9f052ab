// Times SparseMatrixDirect against UMFPACK called directly on the same arrays and settings,
// for the 2-D 5-point Laplacian on k x k grids (n = 1,024, 10,000, 99,856): the first
// factorisation with its solve, and a refactorisation with new values and its solve. At
// n = 1,024 the dense path is timed too, against the sparse one and LAPACK dgesv. Prints
// the time ratios.
#include <benchmark/benchmark.h>

#include "bench_allocator.h"
#include <suitesparse/umfpack.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "ratio_reporter.h"
#include "solver/dense_matrix.h"
#include "solver/sparse_matrix_direct.h"
#include "solver/sparsity_pattern.h"

// LAPACK's Fortran solver for A X = B, with every argument by reference and arrays column-major.
// On return a holds the LU factors, b holds X and ipiv the row swaps; info is 0 on success.
extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
                       const int* ldb, int* info);

namespace {

// Grid sides k, each case of order n = k * k, so 32, 100 and 316 give 1,024, 10,000 and 99,856.
const int kGrids[] = {32, 100, 316};
// Only this grid is timed densely: n = 1,024 already means a full array of 1,048,576 doubles,
// about 8 MB per copy.
const int kDenseGrid = 32;

// The Laplacian of a k x k grid, rows in grid order, each row's columns ascending. shift is
// added to the diagonal, so that new values give a new matrix of the same pattern.
struct Laplacian {
  int n = 0;
  // Compressed rows: starts holds n + 1 offsets, and row r owns columns[starts[r]] up to, but not
  // including, columns[starts[r + 1]].
  std::vector<int> starts, columns;
  // Two value sets on the one pattern that differ only on the diagonal, 4 and 4.5.
  std::vector<double> values[2];
  std::vector<double> rhs;

  // Interior rows get five entries, and each grid edge drops one, so there are 5k² − 4k entries (k
  // = 32 gives 4,992). Pushing below, left, self, right, above keeps columns ascending: for k = 3
  // the centre row 4 gets 1, 3, 4, 5, 7.
  explicit Laplacian(int k) : n(k * k) {
    starts.push_back(0);
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < k; ++j) {
        const int row = i * k + j;
        if (i > 0) columns.push_back(row - k);
        if (j > 0) columns.push_back(row - 1);
        columns.push_back(row);
        if (j + 1 < k) columns.push_back(row + 1);
        if (i + 1 < k) columns.push_back(row + k);
        starts.push_back(static_cast<int>(columns.size()));
      }
    }
    for (int s = 0; s < 2; ++s) {
      for (int r = 0; r < n; ++r) {
        for (int p = starts[r]; p < starts[r + 1]; ++p) {
          values[s].push_back(columns[p] == r ? 4.0 + 0.5 * s : -1.0);
        }
      }
    }
    // Right-hand side cycles through 1 to 7: row 8 gets 1 + 8 % 7 = 2.
    for (int r = 0; r < n; ++r) rhs.push_back(1.0 + (r % 7));
  }
};

// Pairs values with the matrix's element pointers by index, so values must come in the order
// getElements gives and be no longer than it.
void setValues(KUTA::Matrix& a, const std::vector<double>& values) {
  const std::vector<double*>& elements = a.getElements();
  for (std::size_t k = 0; k < values.size(); ++k) *elements[k] = values[k];
}

// UMFPACK defaults with iterative refinement off, so each solve is plain substitution with the
// factors, and an n-long w is enough for umfpack_di_wsolve.
void defaultControl(double* control) {
  umfpack_di_defaults(control);
  control[UMFPACK_IRSTEP] = 0.0;
}

// The pattern is built once, outside the loop. Each iteration creates a fresh matrix, so the timed
// work is setup, the first factorisation and one solve.
void sparseFirst(benchmark::State& state, int k) {
  const Laplacian lap(k);
  SmartPtr<KUTA::SparsityPattern> pattern = new KUTA::SparsityPattern(lap.n, lap.n, lap.starts, lap.columns);
  std::vector<double> x(lap.n);
  for (auto _ : state) {
    SmartPtr<KUTA::SparseMatrixDirect> a = new KUTA::SparseMatrixDirect(pattern.get());
    setValues(*a, lap.values[0]);
    // Short-circuit: the solve runs only when factor returned 0.
    if (a->factor() != 0 || a->solve(lap.rhs.data(), x.data(), 1) != 0) state.SkipWithError("sparse failed");
    benchmark::DoNotOptimize(x.data());
  }
}

void umfpackFirst(benchmark::State& state, int k) {
  const Laplacian lap(k);
  std::vector<double> x(lap.n), ax, control(UMFPACK_CONTROL), info(UMFPACK_INFO), w(lap.n);
  std::vector<int> wi(lap.n);
  for (auto _ : state) {
    ax = lap.values[0];
    void* symbolic = nullptr;
    void* numeric = nullptr;
    defaultControl(control.data());
    umfpack_di_symbolic(lap.n, lap.n, lap.starts.data(), lap.columns.data(), ax.data(), &symbolic, control.data(),
                        info.data());
    umfpack_di_numeric(lap.starts.data(), lap.columns.data(), ax.data(), symbolic, &numeric, control.data(),
                       info.data());
    // The arrays hold the rows of A, which UMFPACK reads as columns, so it stores A transposed.
    // UMFPACK_At then solves (Aᵀ)ᵀ x = A x = rhs.
    umfpack_di_wsolve(UMFPACK_At, lap.starts.data(), lap.columns.data(), ax.data(), x.data(), lap.rhs.data(),
                      numeric, control.data(), info.data(), wi.data(), w.data());
    if (info[UMFPACK_STATUS] != UMFPACK_OK) state.SkipWithError("umfpack failed");
    umfpack_di_free_numeric(&numeric);
    umfpack_di_free_symbolic(&symbolic);
    benchmark::DoNotOptimize(x.data());
  }
}

// The first factorisation is outside the timed loop and unchecked. Each iteration then resets,
// loads the other value set, refactors and solves.
void sparseRefactor(benchmark::State& state, int k) {
  const Laplacian lap(k);
  SmartPtr<KUTA::SparsityPattern> pattern = new KUTA::SparsityPattern(lap.n, lap.n, lap.starts, lap.columns);
  SmartPtr<KUTA::SparseMatrixDirect> a = new KUTA::SparseMatrixDirect(pattern.get());
  setValues(*a, lap.values[0]);
  a->factor();
  std::vector<double> x(lap.n);
  int turn = 0;
  for (auto _ : state) {
    // Flips 0 → 1 → 0, so the first timed pass loads values[1] and never the set the matrix was
    // last factored with.
    turn = 1 - turn;
    a->reset(false);
    setValues(*a, lap.values[turn]);
    if (a->factor() != 0 || a->solve(lap.rhs.data(), x.data(), 1) != 0) state.SkipWithError("sparse failed");
    benchmark::DoNotOptimize(x.data());
  }
}

// The symbolic analysis is done once, before the loop, and reused for every refactorisation, since
// the pattern never changes. Only the numeric factors are freed and rebuilt in each iteration.
void umfpackRefactor(benchmark::State& state, int k) {
  const Laplacian lap(k);
  std::vector<double> x(lap.n), ax = lap.values[0], control(UMFPACK_CONTROL), info(UMFPACK_INFO), w(lap.n);
  std::vector<int> wi(lap.n);
  void* symbolic = nullptr;
  void* numeric = nullptr;
  defaultControl(control.data());
  umfpack_di_symbolic(lap.n, lap.n, lap.starts.data(), lap.columns.data(), ax.data(), &symbolic, control.data(),
                      info.data());
  umfpack_di_numeric(lap.starts.data(), lap.columns.data(), ax.data(), symbolic, &numeric, control.data(),
                     info.data());
  int turn = 0;
  for (auto _ : state) {
    turn = 1 - turn;
    ax = lap.values[turn];
    defaultControl(control.data());
    umfpack_di_free_numeric(&numeric);
    umfpack_di_numeric(lap.starts.data(), lap.columns.data(), ax.data(), symbolic, &numeric, control.data(),
                       info.data());
    umfpack_di_wsolve(UMFPACK_At, lap.starts.data(), lap.columns.data(), ax.data(), x.data(), lap.rhs.data(),
                      numeric, control.data(), info.data(), wi.data(), w.data());
    if (info[UMFPACK_STATUS] != UMFPACK_OK) state.SkipWithError("umfpack failed");
    benchmark::DoNotOptimize(x.data());
  }
  // The last numeric factors and the one symbolic object are freed only after timing.
  umfpack_di_free_numeric(&numeric);
  umfpack_di_free_symbolic(&symbolic);
}

// The dense matrix is built once from the pattern. reset(true) and the value load run inside the
// timed loop, together with the factorisation and the solve.
void denseFirst(benchmark::State& state, int k) {
  const Laplacian lap(k);
  SmartPtr<KUTA::SparsityPattern> pattern = new KUTA::SparsityPattern(lap.n, lap.n, lap.starts, lap.columns);
  SmartPtr<KUTA::DenseMatrix> a = new KUTA::DenseMatrix(pattern.get());
  std::vector<double> x(lap.n);
  for (auto _ : state) {
    a->reset(true);
    setValues(*a, lap.values[0]);
    if (a->factor() != 0 || a->solve(lap.rhs.data(), x.data(), 1) != 0) state.SkipWithError("dense failed");
    benchmark::DoNotOptimize(x.data());
  }
}

void dgesvFirst(benchmark::State& state, int k) {
  const Laplacian lap(k);
  const int n = lap.n, nrhs = 1;
  // The matrix is symmetric: its row-major and column-major arrays are the same.
  std::vector<double> full(static_cast<std::size_t>(n) * n, 0.0), a, x;
  // Scatters the rows into the n x n array at r * n + column. For n = 1,024, only 4,992 of the
  // 1,048,576 entries are nonzero.
  for (int r = 0; r < n; ++r)
    for (int p = lap.starts[r]; p < lap.starts[r + 1]; ++p)
      full[static_cast<std::size_t>(r) * n + lap.columns[p]] = lap.values[0][p];
  std::vector<int> ipiv(n);
  for (auto _ : state) {
    // dgesv overwrites a with its factors and x with the solution, so both are restored from
    // untouched copies in each pass, inside the timing.
    a = full;
    x = lap.rhs;
    int info = 0;
    dgesv_(&n, &nrhs, a.data(), &n, ipiv.data(), x.data(), &n, &info);
    if (info != 0) state.SkipWithError("dgesv failed");
    benchmark::DoNotOptimize(x.data());
  }
}

// Names the case routine/column/n: ("umfpack", "refactor", 100) gives "umfpack/refactor/10000",
// the key PrintRatios looks up. k is passed on to run.
void add(const char* routine, const char* column, int k, void (*run)(benchmark::State&, int)) {
  benchmark::RegisterBenchmark(ratio_case_name(routine, column, k * k).c_str(), run, k)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  bench_fix_allocator();
  std::vector<int> orders;
  for (int k : kGrids) {
    orders.push_back(k * k);
    add("SparseMatrixDirect", "first", k, sparseFirst);
    add("umfpack", "first", k, umfpackFirst);
    add("SparseMatrixDirect", "refactor", k, sparseRefactor);
    add("umfpack", "refactor", k, umfpackRefactor);
  }
  add("DenseMatrix", "first", kDenseGrid, denseFirst);
  add("dgesv", "first", kDenseGrid, dgesvFirst);
  benchmark::Initialize(&argc, argv);
  // Stops with status 1 before any run when arguments are left that the library did not take.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A table cell shows "-" for a case that was filtered out or failed, because the reporter
  // records no failed run.
  reporter.PrintRatios("SparseMatrixDirect", "umfpack", {"first", "refactor"}, orders);
  reporter.PrintRatios("DenseMatrix", "SparseMatrixDirect", {"first"}, {kDenseGrid * kDenseGrid});
  reporter.PrintRatios("DenseMatrix", "dgesv", {"first"}, {kDenseGrid * kDenseGrid});
  benchmark::Shutdown();
  return 0;
}
