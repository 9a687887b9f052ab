// The linear state-space model of a FlowSheet at its current point, on newmat.
#include "tasks/linearization.h"

#include <functional>
#include <vector>

#define WANT_STREAM
#include <newmat/newmatap.h>
#include <newmat/newmatio.h>

#include "core/smart_ptr.h"
#include "solver/dae_state_space.h"
#include "solver/sparse_matrix_direct.h"
#include "solver/sparsity_pattern.h"

namespace KUTA {

namespace {

// Evaluates one Jacobian into a sparse matrix over its pattern and hands every structural
// entry to take as (equation, variable, value), whichever way the pattern is stored.
void forEachEntry(SparsityPattern* pattern, const std::function<void(Matrix*)>& evaluate,
                  const std::function<void(int, int, double)>& take) {
  SmartPtr<Matrix> m = new SparseMatrixDirect(pattern);
  evaluate(m.get());
  const std::vector<int>& starts = pattern->getRowStarts();
  const std::vector<int>& columns = pattern->getColumns();
  const std::vector<double*>& values = m->getElements();
  for (int r = 0; r < pattern->storedRows(); ++r) {
    for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
      const int c = columns[static_cast<size_t>(k)];
      const double v = *values[static_cast<size_t>(k)];
      if (pattern->isTransposed())
        take(c, r, v);
      else
        take(r, c, v);
    }
  }
}

// newmat's stream output of a matrix without rows dereferences its missing first row, so an
// empty block writes nothing, as its zero lines would.
void writeBlock(std::ostream& out, const char* title, const NEWMAT::Matrix& m) {
  out << title << "\n";
  if (m.Nrows() > 0) out << m;
  out << "\n";
}

}  // namespace

void writeLinearization(DAEStateSpace* ss, std::ostream& out) {
  const int nx = ss->numberOfStates();
  const int nz = ss->numberOfAlgebraics();
  const int nu = ss->numberOfInputs();
  const int n = nx + nz;
  NEWMAT::Matrix e(n, n);
  NEWMAT::Matrix f(n, nx + nu);
  e = 0.0;
  f = 0.0;
  forEachEntry(
      ss->patternYp(), [ss](Matrix* m) { ss->jacobianYp(m); },
      [&e](int i, int j, double v) { e(i + 1, j + 1) = v; });
  forEachEntry(
      ss->patternY(), [ss](Matrix* m) { ss->jacobianY(m); },
      [&](int i, int j, double v) {
        if (j < nx)
          f(i + 1, j + 1) = -v;
        else
          e(i + 1, j + 1) = v;
      });
  forEachEntry(
      ss->patternU(), [ss](Matrix* m) { ss->jacobianU(m); },
      [&](int i, int j, double v) { f(i + 1, nx + (j - n) + 1) = -v; });

  // newmat inverts an empty matrix by reading past it, and multiplies a lazy inverse by a
  // matrix without columns the same way; the inverse is formed first, and only when there is
  // something to invert.
  NEWMAT::Matrix inverse(n, n);
  if (n > 0) {
    try {
      inverse = e.i();
    } catch (...) {
      out << "System could not be linearized (possibly a high-index problem)." << "\n";
      return;
    }
  }
  NEWMAT::Matrix s(n, nx + nu);
  if (n > 0 && nx + nu > 0) s = inverse * f;
  out << "Linearized system:" << "\n";
  writeBlock(out, "A:", s.SubMatrix(1, nx, 1, nx));
  writeBlock(out, "B:", s.SubMatrix(1, nx, nx + 1, nx + nu));
  writeBlock(out, "C:", s.SubMatrix(nx + 1, n, 1, nx));
  writeBlock(out, "D:", s.SubMatrix(nx + 1, n, nx + 1, nx + nu));
}

}  // namespace KUTA
