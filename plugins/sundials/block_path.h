// The block path of the steady solver: the system solved block by block in its block-triangular
// order (block_order.h), each block by KINSOL on its own unknowns. The algorithm and its sources
// are at the head of block_path.cpp.
#ifndef PLUGINS_SUNDIALS_BLOCK_PATH_H
#define PLUGINS_SUNDIALS_BLOCK_PATH_H

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "plugins/sundials/kinsol_solver.h"

namespace sundials_plugin {

// The entries of the Jacobian by equation: those of equation i are byRow[starts[i]] to
// byRow[starts[i + 1] - 1], positions in the order of the structure (rows, cols), ascending.
struct EntriesByRow {
  std::vector<int> starts, byRow;
};

void entriesByRow(const Solver& s, EntriesByRow& e);

struct SparseBlock;
struct BlockKinsol;

// One block being solved: its equations and unknowns and where each stands in it. With the
// engine's callbacks over parts of the system, each evaluation, residual and Jacobian of the
// block costs what its own equations cost; without them, what the whole system costs.
struct Block {
  Solver* s = nullptr;
  const int* rows = nullptr;
  const int* cols = nullptr;
  int m = 0;
  std::vector<int>* colAt = nullptr;  // the position of each unknown in the block, else -1
  const EntriesByRow* entries = nullptr;
  std::vector<double> residuals;  // of the block's equations
  std::vector<double> values;     // the Jacobian's entries of the block's equations, row after row
  std::vector<double> lastU;      // where the block's equations were last evaluated
  bool evaluated = false;
  std::vector<double> all, whole;  // the whole system's residuals and Jacobian, without them
  bool stopped = false;            // the engine asked to stop
  // How the last solve of the block ended: whether KINSOL ran, its flag, and the equation
  // (0-based, of the whole system) whose residual stood furthest above its limit at its last
  // iterate, with that residual; -1 where the residuals were not read.
  bool ran = false;
  int flag = KIN_SUCCESS;
  int worstRow = -1;
  double worstResidual = 0.0;
  // Whether the last Jacobian values asked for (blockValues) were had.
  bool valuesHad = false;
  // Whether its last solve, failed in KINSOL's linear solver, started where its Jacobian is
  // singular (a ring of pipes with no fixed head): its equations leave its unknowns free.
  bool singularAtStart = false;
  // Whether its last solve went on to every try of the whole system, on the block alone, after
  // its own tries failed.
  bool triedWhole = false;
  // The sparse factorisation of a block too large for a dense one, else null.
  SparseBlock* sparse = nullptr;
  // KINSOL's memory with its vectors and dense linear solver for each size of block, kept from
  // one block to the next of the same size (each solve starts KINSOL afresh on it); null where
  // each block sets up its own.
  std::map<int, std::unique_ptr<BlockKinsol>>* kinsols = nullptr;
};

// Visits each entry of the Jacobian in the block's rows, row after row as Block::values holds
// them: visit(i, at, k), i the entry's row in the block, at its place in Block::values and k its
// place in the whole system's entries (Solver::rows, Solver::cols).
template <class Visit>
void forBlockEntries(const Block& b, Visit visit) {
  const EntriesByRow& e = *b.entries;
  size_t at = 0;
  for (int i = 0; i < b.m; ++i) {
    const size_t row = static_cast<size_t>(b.rows[i]);
    for (int t = e.starts[row]; t < e.starts[row + 1]; ++t, ++at)
      visit(i, at, static_cast<size_t>(e.byRow[static_cast<size_t>(t)]));
  }
}

// The position in the block of the unknown of the whole system's entry k, -1 where that unknown
// is not the block's.
inline int blockColumnOf(const Block& b, size_t k) { return (*b.colAt)[static_cast<size_t>(b.s->cols[k])]; }

// The block's unknowns marked in its column map, each at its position in the block, while this
// lives.
struct ColumnsMarked {
  explicit ColumnsMarked(const Block& block) : b(block) {
    for (int i = 0; i < b.m; ++i) (*b.colAt)[static_cast<size_t>(b.cols[i])] = i;
  }
  ~ColumnsMarked() {
    for (int i = 0; i < b.m; ++i) (*b.colAt)[static_cast<size_t>(b.cols[i])] = -1;
  }
  ColumnsMarked(const ColumnsMarked&) = delete;
  ColumnsMarked& operator=(const ColumnsMarked&) = delete;
  const Block& b;
};

// The KINSOL objects of one block, freed with it.
struct BlockKinsol {
  N_Vector u = nullptr, ones = nullptr, scale = nullptr;
  SUNMatrix matrix = nullptr;
  SUNLinearSolver linearSolver = nullptr;
  void* kinsol = nullptr;
  std::string lastError;
  ~BlockKinsol() {
    if (kinsol) KINFree(&kinsol);
    if (linearSolver) SUNLinSolFree(linearSolver);
    if (matrix) SUNMatDestroy(matrix);
    if (u) N_VDestroy(u);
    if (ones) N_VDestroy(ones);
    if (scale) N_VDestroy(scale);
  }
};

// The first equation and unknown of a block (1-based), as its failure names it.
inline int firstRowOf(const Block& b) { return *std::min_element(b.rows, b.rows + b.m) + 1; }
inline int firstColOf(const Block& b) { return *std::min_element(b.cols, b.cols + b.m) + 1; }

// Points the block at block index of order.
void placeInOrder(Block& b, const BlockOrder& order, int index);

// What solving the blocks of s one after another works with: the Jacobian's entries by row, the
// map of the unknowns to their place in the block, and the block, which points at both.
struct BlockSolve {
  EntriesByRow entries;
  std::vector<int> colAt;
  std::map<int, std::unique_ptr<BlockKinsol>> kinsols;
  Block b;
  explicit BlockSolve(Solver& s) : colAt(static_cast<size_t>(s.n), -1) {
    entriesByRow(s, entries);
    b.s = &s;
    b.colAt = &colAt;
    b.entries = &entries;
    b.kinsols = &kinsols;
    if (!s.evaluateRows) b.all.assign(static_cast<size_t>(s.n), 0.0);
  }
  BlockSolve(const BlockSolve&) = delete;
  BlockSolve& operator=(const BlockSolve&) = delete;
};

// Solves block index of order from the current values, its columns marked in the block's
// column map while it is solved.
bool solveInOrder(Block& b, const BlockOrder& order, int index);

// Solves the blocks of the system one after another from the engine's current point; true
// when every block was solved. A block that could not be solved (not for a stop request) is
// described in failedBlock.
bool solveByBlocks(Solver& s, std::string& failedBlock);

// The Jacobians the tries over the whole system may evaluate before the blocks take over.
long wholeSystemBudget(const Solver& s);

}  // namespace sundials_plugin

#endif
