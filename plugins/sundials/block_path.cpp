// The block path: where the Newton iteration over the whole system fails from its start, the
// system is solved block by block in its block-triangular order (block_order.h: a perfect
// matching of equations to unknowns by Hopcroft and Karp, 1973, and Tarjan's strongly connected
// components, 1972, the order of Duff and Reid, 1978), each block by KINSOL's scaled Newton
// iteration with line search (Dennis and Schnabel, "Numerical Methods for Unconstrained
// Optimization and Nonlinear Equations", 1983, Algorithm A6.3.1) on its own unknowns, the
// unknowns of the blocks before it held. Each block is tried with the line search from its
// start, then with full Newton steps from where the line search stalled, then with full Newton
// steps from its own start, then as a system of its own by every try the whole system gets
// (solveWith on the block: the signs its bounds keep, none, projected Newton, each run taken up
// again from a stop), and, where the engine gave the Defaults and they differ from the block's
// start, once more from the Defaults. A block of up to largestDenseBlock equations has a
// dense Jacobian factorised by SUNDIALS' dense LU; a larger one is factorised sparse by UMFPACK
// (Davis 2004) with partial pivoting. The tries over the whole system before the blocks are held
// to a budget of Jacobian entries (wholeSystemBudget).
#include "plugins/sundials/block_path.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <suitesparse/umfpack.h>

#include "plugins/sundials/failure_texts.h"

namespace sundials_plugin {

void entriesByRow(const Solver& s, EntriesByRow& e) {
  e.starts.assign(static_cast<size_t>(s.n) + 1, 0);
  for (int row : s.rows) ++e.starts[static_cast<size_t>(row) + 1];
  for (int i = 0; i < s.n; ++i) e.starts[static_cast<size_t>(i) + 1] += e.starts[static_cast<size_t>(i)];
  std::vector<int> fill(e.starts.begin(), e.starts.end() - 1);
  e.byRow.assign(s.rows.size(), 0);
  for (size_t k = 0; k < s.rows.size(); ++k)
    e.byRow[static_cast<size_t>(fill[static_cast<size_t>(s.rows[k])]++)] = static_cast<int>(k);
}

// The block's unknowns from u into the engine's point, and the block's equations evaluated
// there unless they were (without the callbacks over parts, the whole system); false when they
// could not be.
bool placeBlock(Block& b, const double* u) {
  Solver& s = *b.s;
  for (int k = 0; k < b.m; ++k) s.x[b.cols[k]] = u[k];
  if (!finiteMeasure(u, b.m)) return false;
  if (!s.evaluateRows) return s.isLastPoint(s.x) || s.evaluateAt(s.x);
  if (b.evaluated && std::memcmp(u, b.lastU.data(), sizeof(double) * b.lastU.size()) == 0) return true;
  int status = KUTA_STATUS_OK;
  b.lastU.assign(u, u + b.m);
  s.evaluateRows(&b.m, const_cast<int*>(b.cols), b.lastU.data(), &b.m, const_cast<int*>(b.rows), s.user, &status);
  b.evaluated = status != KUTA_STATUS_ERROR;
  return b.evaluated;
}

// The residuals of the block's equations at the engine's point into b.residuals; false where
// the engine refused them, a stop request.
bool readBlock(Block& b) {
  Solver& s = *b.s;
  int status = KUTA_STATUS_OK;
  if (s.residualsRows) {
    s.residualsRows(&b.m, const_cast<int*>(b.rows), b.residuals.data(), s.user, &status);
  } else {
    s.residuals(b.all.data(), s.user, &status);
    for (int k = 0; k < b.m; ++k) b.residuals[static_cast<size_t>(k)] = b.all[static_cast<size_t>(b.rows[k])];
  }
  if (status != KUTA_STATUS_ERROR) return true;
  b.stopped = s.stopRequested = true;
  return false;
}

// The Jacobian's entries of the block's equations at the engine's point into b.values, row
// after row as entriesByRow orders them; false when they could not be had.
bool blockValues(Block& b) {
  Solver& s = *b.s;
  const EntriesByRow& e = *b.entries;
  size_t count = 0;
  for (int k = 0; k < b.m; ++k) {
    const size_t row = static_cast<size_t>(b.rows[k]);
    count += static_cast<size_t>(e.starts[row + 1] - e.starts[row]);
  }
  b.values.assign(count + 1, 0.0);
  b.valuesHad = false;
  if (s.jacobianRows) {
    int status = KUTA_STATUS_OK;
    s.jacobianRows(&b.m, const_cast<int*>(b.rows), b.values.data(), s.user, &status);
    b.values.pop_back();
    b.valuesHad = status != KUTA_STATUS_ERROR;
    return b.valuesHad;
  }
  b.values.pop_back();
  if (!s.jacobianValuesAt(s.x, b.whole)) return false;
  forBlockEntries(b, [&b](int, size_t at, size_t k) { b.values[at] = b.whole[k]; });
  b.valuesHad = true;
  return true;
}

int blockResiduals(N_Vector u, N_Vector f, void* data) {
  try {
    Block& b = *static_cast<Block*>(data);
    if (!placeBlock(b, N_VGetArrayPointer(u))) return 1;
    if (!readBlock(b)) return -1;
    double* r = N_VGetArrayPointer(f);
    std::copy(b.residuals.begin(), b.residuals.end(), r);
    return finiteMeasure(r, b.m) ? 0 : 1;
  } catch (...) {
    return -1;
  }
}

// A block too large for a dense Jacobian is factorised sparse, by UMFPACK as the engine does
// the whole system's: its entries in the block's own rows and columns, compressed by row and
// handed to UMFPACK as compressed columns, so that UMFPACK factors the transpose and solves
// with it transposed; the symbolic analysis once per block, a numeric factorisation at the
// first solve after each Jacobian.
struct SparseBlock {
  std::vector<int> starts, cols;  // the block's entries by row, in its own numbering
  std::vector<int> from;          // where each entry's value stands in Block::values
  std::vector<double> values;
  void* symbolic = nullptr;
  void* numeric = nullptr;
  bool factored = false;  // the numeric factorisation is of the current values
  bool singular = false;  // it failed
  double control[UMFPACK_CONTROL];
  double info[UMFPACK_INFO];
  std::vector<int> workInts;
  std::vector<double> workDoubles;

  SparseBlock() {
    umfpack_di_defaults(control);
    control[UMFPACK_IRSTEP] = 0.0;
    // Partial pivoting, as the dense factorisation of a smaller block: far from the root a
    // block's Jacobian spans many orders of magnitude (an Arrhenius rate's derivatives), and
    // UMFPACK's default threshold of 0.1 then leaves solutions whose residuals exceed the
    // right-hand side's. The threshold is that of UMFPACK's unsymmetric strategy: its default
    // strategy takes the symmetric one for a block whose pattern is nearly symmetric, which
    // prefers the diagonal under a threshold of its own (0.001) and would ignore this one.
    control[UMFPACK_STRATEGY] = UMFPACK_STRATEGY_UNSYMMETRIC;
    control[UMFPACK_PIVOT_TOLERANCE] = 1.0;
  }
  ~SparseBlock() {
    if (numeric) umfpack_di_free_numeric(&numeric);
    if (symbolic) umfpack_di_free_symbolic(&symbolic);
  }
  SparseBlock(const SparseBlock&) = delete;
  SparseBlock& operator=(const SparseBlock&) = delete;

  // The structure of block b and its symbolic analysis; false when UMFPACK refused it.
  bool analyse(const Block& b) {
    // The block's own entries: row, column and place in Block::values. UMFPACK takes the entries
    // of each of its columns (the block's rows) in ascending order.
    std::vector<std::array<int, 3>> entries;
    forBlockEntries(b, [&](int i, size_t at, size_t k) {
      const int j = blockColumnOf(b, k);
      if (j >= 0) entries.push_back({i, j, static_cast<int>(at)});
    });
    std::sort(entries.begin(), entries.end());
    starts.assign(static_cast<size_t>(b.m) + 1, 0);
    cols.clear();
    from.clear();
    for (const std::array<int, 3>& entry : entries) {
      ++starts[static_cast<size_t>(entry[0]) + 1];
      cols.push_back(entry[1]);
      from.push_back(entry[2]);
    }
    for (size_t i = 0; i < static_cast<size_t>(b.m); ++i) starts[i + 1] += starts[i];
    values.assign(cols.size(), 0.0);
    workInts.assign(static_cast<size_t>(b.m), 0);
    workDoubles.assign(static_cast<size_t>(b.m), 0.0);
    const int status = umfpack_di_symbolic(b.m, b.m, starts.data(), cols.data(), nullptr, &symbolic, control, info);
    return status == UMFPACK_OK;
  }

  // The block's entries from its Jacobian's values; the factors are then stale.
  void take(const std::vector<double>& blockValues) {
    for (size_t k = 0; k < from.size(); ++k) values[k] = blockValues[static_cast<size_t>(from[k])];
    factored = false;
  }
};

// The solve KINSOL asks of a sparse block: the factorisation of its current values, made at the
// first solve after they changed; false where the block's Jacobian is singular.
bool sparseBlockSolve(void* owner, double* x, double* rhs) {
  SparseBlock& p = *static_cast<SparseBlock*>(owner);
  if (!p.factored) {
    if (p.numeric) umfpack_di_free_numeric(&p.numeric);
    p.singular = umfpack_di_numeric(p.starts.data(), p.cols.data(), p.values.data(), p.symbolic, &p.numeric,
                                    p.control, p.info) != UMFPACK_OK;
    p.factored = true;
  }
  if (p.singular) return false;
  return umfpack_di_wsolve(UMFPACK_At, p.starts.data(), p.cols.data(), p.values.data(), x, rhs, p.numeric, p.control,
                           p.info, p.workInts.data(), p.workDoubles.data()) == UMFPACK_OK;
}

int blockJacobian(N_Vector u, N_Vector, SUNMatrix J, void* data, N_Vector, N_Vector) {
  try {
    Block& b = *static_cast<Block*>(data);
    if (!placeBlock(b, N_VGetArrayPointer(u)) || !blockValues(b)) return -1;
    if (b.sparse) {
      b.sparse->take(b.values);
      return 0;
    }
    SUNMatZero(J);
    forBlockEntries(b, [&](int i, size_t at, size_t k) {
      const int j = blockColumnOf(b, k);
      if (j >= 0) SM_ELEMENT_D(J, i, j) += b.values[at];
    });
    return 0;
  } catch (...) {
    return -1;
  }
}

// ---- A block as a system of its own ----
//
// The block's equations in its unknowns, handed to solveWith through callbacks of the engine's
// kind: an evaluation places the block's unknowns and evaluates its equations (placeBlock), the
// residuals and the Jacobian are the block's (its entries in its own columns), and the solve
// factorises that Jacobian, dense by LU with partial pivoting (Golub and Van Loan, "Matrix
// Computations", Algorithm 3.4.1) or sparse by the block's UMFPACK factorisation.

struct BlockAsSystem {
  Block& b;
  SparseBlock* sparse;
  std::vector<int> rows, cols;  // the block's own entries, in its numbering
  std::vector<size_t> from;     // where each stands in Block::values
  std::vector<double> lu;       // the dense factors of the last Jacobian, row after row
  std::vector<int> pivots;
  bool factored = false;
  BlockAsSystem(Block& block, SparseBlock* sparseBlock) : b(block), sparse(sparseBlock) {
    forBlockEntries(b, [&](int i, size_t at, size_t k) {
      const int j = blockColumnOf(b, k);
      if (j < 0) return;
      rows.push_back(i);
      cols.push_back(j);
      from.push_back(at);
    });
  }
};

void asSystemEvaluate(double* x, void* user, int* status) {
  BlockAsSystem& a = *static_cast<BlockAsSystem*>(user);
  a.b.evaluated = false;
  if (!placeBlock(a.b, x)) *status = KUTA_STATUS_ERROR;
}

void asSystemResiduals(double* r, void* user, int* status) {
  BlockAsSystem& a = *static_cast<BlockAsSystem*>(user);
  if (!readBlock(a.b)) {
    *status = KUTA_STATUS_ERROR;
    return;
  }
  std::copy(a.b.residuals.begin(), a.b.residuals.end(), r);
}

void asSystemJacobian(int* nnz, int* rows, int* cols, double* values, void* user, int* status) {
  BlockAsSystem& a = *static_cast<BlockAsSystem*>(user);
  if (nnz) {
    *nnz = static_cast<int>(a.rows.size());
    return;
  }
  if (rows && cols) {
    std::copy(a.rows.begin(), a.rows.end(), rows);
    std::copy(a.cols.begin(), a.cols.end(), cols);
    return;
  }
  a.factored = false;
  if (!blockValues(a.b)) {
    *status = KUTA_STATUS_ERROR;
    return;
  }
  if (values)
    for (size_t k = 0; k < a.from.size(); ++k) values[k] = a.b.values[a.from[k]];
  if (a.sparse) {
    a.sparse->take(a.b.values);
    a.factored = true;
    return;
  }
  const size_t m = static_cast<size_t>(a.b.m);
  a.lu.assign(m * m, 0.0);
  for (size_t k = 0; k < a.from.size(); ++k)
    a.lu[static_cast<size_t>(a.rows[k]) * m + static_cast<size_t>(a.cols[k])] += a.b.values[a.from[k]];
  a.pivots.assign(m, 0);
  for (size_t c = 0; c < m; ++c) {
    size_t p = c;
    for (size_t i = c + 1; i < m; ++i)
      if (std::fabs(a.lu[i * m + c]) > std::fabs(a.lu[p * m + c])) p = i;
    a.pivots[c] = static_cast<int>(p);
    if (!(a.lu[p * m + c] != 0.0) || !std::isfinite(a.lu[p * m + c])) return;  // singular: no factors
    if (p != c)
      for (size_t j = 0; j < m; ++j) std::swap(a.lu[c * m + j], a.lu[p * m + j]);
    for (size_t i = c + 1; i < m; ++i) {
      const double f = a.lu[i * m + c] /= a.lu[c * m + c];
      if (f != 0.0)
        for (size_t j = c + 1; j < m; ++j) a.lu[i * m + j] -= f * a.lu[c * m + j];
    }
  }
  a.factored = true;
}

void asSystemSolve(double* x, double* rhs, void* user, int* status) {
  BlockAsSystem& a = *static_cast<BlockAsSystem*>(user);
  if (!a.factored) {
    *status = KUTA_STATUS_ERROR;
    return;
  }
  if (a.sparse) {
    if (!sparseBlockSolve(a.sparse, x, rhs)) *status = KUTA_STATUS_ERROR;
    return;
  }
  const size_t m = static_cast<size_t>(a.b.m);
  std::vector<double> y(rhs, rhs + m);
  for (size_t c = 0; c < m; ++c) std::swap(y[c], y[static_cast<size_t>(a.pivots[c])]);
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < i; ++j) y[i] -= a.lu[i * m + j] * y[j];
  for (size_t i = m; i-- > 0;) {
    for (size_t j = i + 1; j < m; ++j) y[i] -= a.lu[i * m + j] * y[j];
    y[i] /= a.lu[i * m + i];
  }
  std::copy(y.begin(), y.end(), x);
}

bool solveAsSystem(Block& b, SparseBlock* sparse, const std::vector<double>& start) {
  Solver& s = *b.s;
  BlockAsSystem a(b, sparse);
  std::vector<double> x(start), lower(static_cast<size_t>(b.m)), upper(static_cast<size_t>(b.m));
  for (int k = 0; k < b.m; ++k) {
    lower[static_cast<size_t>(k)] = s.lower ? s.lower[b.cols[k]] : -std::numeric_limits<double>::infinity();
    upper[static_cast<size_t>(k)] = s.upper ? s.upper[b.cols[k]] : std::numeric_limits<double>::infinity();
  }
  Solver sub;
  sub.n = b.m;
  sub.evaluate = asSystemEvaluate;
  sub.residuals = asSystemResiduals;
  sub.jacobian = asSystemJacobian;
  sub.solve = asSystemSolve;
  sub.x = x.data();
  sub.lower = lower.data();
  sub.upper = upper.data();
  sub.user = &a;
  sub.functionTolerance = s.functionTolerance;
  sub.stepTolerance = s.tightBlocks ? roundingMultiple * std::numeric_limits<double>::epsilon() : s.stepTolerance;
  sub.maxIterations = s.maxIterations;
  char message[KUTA_PLUGIN_MESSAGE_SIZE] = "";
  int status = KUTA_STATUS_OK;
  if (!setUp(sub, message)) return false;
  solveWith(sub, &status, message);
  if (b.stopped) {
    s.stopRequested = true;
    return false;
  }
  b.evaluated = false;
  if (!placeBlock(b, x.data())) return false;
  if (status == KUTA_STATUS_ERROR) {
    if (readBlock(b)) {
      // The residual furthest above the absolute accuracy where the tries stopped.
      b.worstRow = -1;
      double worst = -1.0;
      for (int i = 0; i < b.m; ++i) {
        const double over = std::fabs(b.residuals[static_cast<size_t>(i)]);
        if (!(over <= worst)) {
          worst = over;
          b.worstRow = b.rows[i];
          b.worstResidual = b.residuals[static_cast<size_t>(i)];
        }
      }
    }
    return false;
  }
  return true;
}

// The largest block whose Jacobian is dense (its matrix and factors take m^2 values); a larger
// one is factorised sparse.
constexpr int largestDenseBlock = 100;

// The size of each of the block's equations' terms at the engine's current point, the sum over
// its row of |J_ij| max(|x_j|, 1), and the residual scales of KINSOL, one over each; false when
// the Jacobian cannot be had there.
bool blockScale(Block& b, std::vector<double>& size, double* d, double& smallest) {
  Solver& s = *b.s;
  if (!blockValues(b)) return false;
  size.assign(static_cast<size_t>(b.m), 0.0);
  forBlockEntries(b, [&](int i, size_t at, size_t k) {
    size[static_cast<size_t>(i)] += termSize(b.values[at], s.x[s.cols[k]]);
  });
  for (int i = 0; i < b.m; ++i) {
    d[i] = residualScaleOf(size[static_cast<size_t>(i)]);
    smallest = i == 0 ? d[i] : std::min(smallest, d[i]);
  }
  return true;
}

// Solves one block from the engine's current point; true when every residual of the block
// ends within the absolute accuracy or within a small share of its equation's terms (the whole
// system's solve that follows takes it the rest of the way). Where the line search stops short
// of that, at a point from which no step along the Newton direction lowers the residuals (the
// balances of a tank started cold, far below its ignition), the iteration is taken up again
// from there, scaled anew, with full Newton steps, which need not lower the residuals at every
// step; within what is left of the block's iterations. Where that fails too, the block is
// solved once more with full Newton steps from its own start, with MaxIterations of its own:
// a block whose equations select among branches by conditions on its unknowns has residuals
// that jump where an iterate crosses a condition, and a line search that compares the residuals
// of one branch with those of another cuts back every step that would cross into the branch its
// root lies on, leaving the iterates where the branch they are on has no root (a cooler
// switched off below its temperature limit, the root above it); a full step crosses, and the
// branches are selected anew at each iterate, as the engine evaluates them.
bool solveAsSystem(Block& b, SparseBlock* sparse, const std::vector<double>& start);

bool solveBlock(Block& b) {
  Solver& s = *b.s;
  const int m = b.m;
  std::unique_ptr<SparseBlock> sparse(m > largestDenseBlock ? new SparseBlock : nullptr);
  b.sparse = sparse.get();
  struct Unset {
    Block& b;
    ~Unset() { b.sparse = nullptr; }
  } unset{b};
  BlockKinsol own;
  BlockKinsol* kept = &own;
  if (!sparse && b.kinsols) {
    std::unique_ptr<BlockKinsol>& slot = (*b.kinsols)[m];
    if (!slot) slot.reset(new BlockKinsol);
    kept = slot.get();
  }
  BlockKinsol& k = *kept;
  k.lastError.clear();
  if (!k.kinsol) {
    if (!(k.u = N_VNew_Serial(m, s.context)) || !(k.ones = N_VNew_Serial(m, s.context)) ||
        !(k.scale = N_VNew_Serial(m, s.context)) || !(k.kinsol = KINCreate(s.context)))
      return false;
    if (sparse) {
      if (!sparse->analyse(b) || !(k.matrix = newShellMatrix(s.context)) ||
          !(k.linearSolver = newEngineSolver(s.context, sparseBlockSolve, sparse.get())))
        return false;
    } else if (!(k.matrix = SUNDenseMatrix(m, m, s.context)) ||
               !(k.linearSolver = SUNLinSol_Dense(k.u, k.matrix, s.context))) {
      return false;
    }
    N_VConst(1.0, k.ones);
    if (KINSetErrHandlerFn(k.kinsol, keepLastError, &k.lastError) != KIN_SUCCESS ||
        !vectorsFit(m, kinsolVectors) || KINInit(k.kinsol, blockResiduals, k.u) != KIN_SUCCESS ||
        KINSetUserData(k.kinsol, &b) != KIN_SUCCESS ||
        KINSetLinearSolver(k.kinsol, k.linearSolver, k.matrix) != KINLS_SUCCESS ||
        KINSetJacFn(k.kinsol, blockJacobian) != KINLS_SUCCESS || KINSetMaxSetupCalls(k.kinsol, 1) != KIN_SUCCESS ||
        KINSetMaxNewtonStep(k.kinsol, std::numeric_limits<double>::max()) != KIN_SUCCESS)
      return false;
  }
  double* u = N_VGetArrayPointer(k.u);
  for (int i = 0; i < m; ++i) u[i] = s.x[b.cols[i]];
  const std::vector<double> start(u, u + m);
  std::vector<double> size;
  double* d = N_VGetArrayPointer(k.scale);
  const double share = std::sqrt(std::numeric_limits<double>::epsilon());
  long left = s.maxIterations;
  b.ran = false;
  b.triedWhole = false;
  b.worstRow = -1;
  // The tries: the line search from the start, full steps from where it stopped, full steps
  // from the start; then every try of the whole system, on the block alone from its start.
  enum class Try { lineSearch, fullStepsOn, fullStepsFromStart };
  for (Try attempt = Try::lineSearch;;) {
    const bool fullSteps = attempt != Try::lineSearch;
    double smallest = 1.0;
    if (!placeBlock(b, u) || !blockScale(b, size, d, smallest) || KINSetNumMaxIters(k.kinsol, left) != KIN_SUCCESS ||
        KINSetScaledStepTol(k.kinsol, s.tightBlocks ? roundingMultiple * std::numeric_limits<double>::epsilon()
                                                    : s.stepTolerance) != KIN_SUCCESS ||
        KINSetFuncNormTol(k.kinsol, s.functionTolerance * smallest) != KIN_SUCCESS)
      return false;
    const int flag = KINSol(k.kinsol, k.u, fullSteps ? KIN_NONE : KIN_LINESEARCH, k.ones, k.scale);
    b.ran = true;
    b.flag = flag;
    long done = 0;
    left = KINGetNumNonlinSolvIters(k.kinsol, &done) == KIN_SUCCESS ? left - std::max(done, 1L) : 0;
    if (b.stopped) return false;
    // The engine's point is the block's last iterate; its residuals there against their limits.
    if (!placeBlock(b, u) || !readBlock(b)) return false;
    double excess = flag == KIN_SUCCESS || flag == KIN_INITIAL_GUESS_OK || isStop(flag)
                        ? 0.0
                        : std::numeric_limits<double>::infinity();
    double worst = -1.0;
    for (int i = 0; i < m; ++i) {
      const double limit = std::max(s.functionTolerance, share * size[static_cast<size_t>(i)]);
      const double over = std::fabs(b.residuals[static_cast<size_t>(i)]) / limit;
      excess = std::max(excess, over);
      if (!(over <= worst)) {
        worst = over;
        b.worstRow = b.rows[i];
        b.worstResidual = b.residuals[static_cast<size_t>(i)];
      }
    }
    if (excess <= 1.0) return true;
    if (attempt == Try::fullStepsFromStart) break;
    // Any other end of the line search (a beta condition it cannot meet, trial points it
    // cannot evaluate) is a stall too.
    if (attempt == Try::lineSearch && left > 0) {
      attempt = Try::fullStepsOn;
      continue;
    }
    attempt = Try::fullStepsFromStart;
    std::copy(start.begin(), start.end(), u);
    left = s.maxIterations;
  }
  // Where the block's own tries failed, it is given every try the whole system gets, from its
  // start: the signs its bounds keep, the same without them, projected Newton on the signs,
  // each run taken up again from a stop (solveWith on the block as a system of its own).
  b.triedWhole = true;
  b.singularAtStart = false;
  if (!placeBlock(b, start.data())) return false;
  const bool solved = solveAsSystem(b, sparse.get(), start);
  if (b.stopped || solved) return solved;
  // Where KINSOL's linear solver failed on the block, whether its Jacobian is singular at its
  // start, the engine then placed back where the tries left the block.
  if (b.flag == KIN_LSETUP_FAIL || b.flag == KIN_LSOLVE_FAIL) {
    std::vector<double> reached(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) reached[static_cast<size_t>(i)] = s.x[b.cols[i]];
    b.evaluated = false;
    if (placeBlock(b, start.data()) && blockValues(b)) b.singularAtStart = blockValuesSingular(b);
    b.evaluated = false;
    if (!placeBlock(b, reached.data())) return false;
  }
  return false;
}

// Points the block at block index of order.
void placeInOrder(Block& b, const BlockOrder& order, int index) {
  const int from = order.starts[static_cast<size_t>(index)];
  b.m = order.starts[static_cast<size_t>(index) + 1] - from;
  b.rows = order.rows.data() + from;
  b.cols = order.cols.data() + from;
}

// Solves block index of order from the current values (solveBlock), its columns marked in the
// block's column map while it is solved.
bool solveInOrder(Block& b, const BlockOrder& order, int index) {
  placeInOrder(b, order, index);
  b.residuals.assign(static_cast<size_t>(b.m), 0.0);
  b.evaluated = false;
  const ColumnsMarked marked(b);
  return solveBlock(b);
}

// Whether the engine gave the Defaults of the unknowns and those of block index of order
// differ from the engine's current values of them (the block's start).
bool defaultsDiffer(const Solver& s, const BlockOrder& order, int index) {
  if (s.defaults.size() != static_cast<size_t>(s.n)) return false;
  for (int k = order.starts[static_cast<size_t>(index)]; k < order.starts[static_cast<size_t>(index) + 1]; ++k) {
    const int j = order.cols[static_cast<size_t>(k)];
    if (s.x[j] != s.defaults[static_cast<size_t>(j)]) return true;
  }
  return false;
}

// The engine's values of block b's unknowns, in the block's order.
std::vector<double> blockValuesOf(const Solver& s, const Block& b) {
  std::vector<double> v(static_cast<size_t>(b.m));
  for (int k = 0; k < b.m; ++k) v[static_cast<size_t>(k)] = s.x[b.cols[k]];
  return v;
}

// Whether one of block b's unknowns lies outside its bounds (sideOfBounds).
bool blockOutside(const Solver& s, const Block& b) {
  for (int k = 0; k < b.m; ++k)
    if (sideOfBounds(s, b.cols[k], s.x[b.cols[k]]) != 0) return true;
  return false;
}

// Places the Defaults of block b's unknowns into the engine's point.
void placeDefaults(Solver& s, const Block& b) {
  for (int k = 0; k < b.m; ++k) s.x[b.cols[k]] = s.defaults[static_cast<size_t>(b.cols[k])];
}

// Solves the blocks of the system one after another from the engine's current point; true
// when every block was solved, false when the system is one block, its pattern structurally
// singular or a block could not be solved. A block that could not be solved
// (not for a stop request) is described in failedBlock.
bool solveByBlocks(Solver& s, std::string& failedBlock) {
  failedBlock.clear();
  std::vector<double> values, r(static_cast<size_t>(s.n), 0.0);
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(s.x)) return false;
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR) s.stopRequested = true;
  if (status == KUTA_STATUS_ERROR || !finiteMeasure(r.data(), s.n) || !s.jacobianValuesAt(s.x, values)) return false;
  if (!s.blockOrder() || s.order.count() < 2) return false;
  const BlockOrder& order = s.order;
  BlockSolve blocks(s);
  Block& b = blocks.b;
  for (int blockIndex = 0; blockIndex < order.count(); ++blockIndex) {
    const bool retry = defaultsDiffer(s, order, blockIndex);
    const bool solved = solveInOrder(b, order, blockIndex);
    if (b.stopped) return false;
    if (solved && !(retry && blockOutside(s, b))) continue;
    if (solved) {
      // A root of the block outside the bounds: one from its Defaults is taken where it lies
      // within them, else the first stands.
      const std::vector<double> first = blockValuesOf(s, b);
      placeDefaults(s, b);
      const bool inside = solveInOrder(b, order, blockIndex) && !blockOutside(s, b);
      if (b.stopped) return false;
      if (!inside) {
        // The first root back, in the engine too, whose other unknowns the next blocks read.
        b.evaluated = false;
        if (!placeBlock(b, first.data())) return false;
      }
      continue;
    }
    std::string text = blockFailureText(b, blockIndex, order.count());
    // From the values the blocks before it reached, the block's own start may lie where KINSOL
    // finds no root of it (a far start inside the bounds): it is tried once more from its
    // unknowns' Defaults, where those differ from its start.
    if (retry) {
      placeDefaults(s, b);
      const bool solved = solveInOrder(b, order, blockIndex);
      if (b.stopped) return false;
      if (solved) continue;
      text += "; nor from its unknowns' Defaults, where it ended with " + flagName(b.flag);
    }
    failedBlock = text;
    return false;
  }
  return true;
}

// The work the tries over the whole system may spend before the blocks take over, counted in
// entries of the Jacobian evaluated and factorised: each iteration over the whole system
// evaluates its residuals and its Jacobian and factorises it, at a cost that grows with its
// entries. A system of up to a few thousand entries keeps every iteration MaxIterations allows;
// a larger one gets this many entries' worth of iterations, and at least minimumBudget (a solve
// from a good start converges within them: the Defaults of a pipeline of 10^5 equations in
// seven), before its first damped step hands over.
constexpr double budgetEntries = 1e6;
constexpr long minimumBudget = 8;

// The Jacobians the tries over the whole system may evaluate before the blocks take over.
long wholeSystemBudget(const Solver& s) {
  const double entries = std::max(1.0, static_cast<double>(s.rows.size()));
  return std::max(minimumBudget, static_cast<long>(std::min(budgetEntries / entries, 1e9)));
}

}  // namespace sundials_plugin
