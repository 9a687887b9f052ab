// Matrix statistics over newmat, with dense LU factors through UMFPACK.
#include "estimation/matrix_statistics.h"

#include <suitesparse/umfpack.h>

#include <cmath>
#include <string>
#include <vector>

namespace KUTA {

using NEWMAT::ColumnVector;
using NEWMAT::DiagonalMatrix;
using NEWMAT::Matrix;
using NEWMAT::RowVector;

// Solved through newmat's explicit inverse, so a larger A must be square and nonsingular; a 1 × 1
// A skips the inverse: A = [2] and B = [4 6] give [2 3].
Matrix leftDivide(const Matrix& B, const Matrix& A) {
  if (A.Nrows() == 1 && A.Ncols() == 1) {
    return Matrix(B / A(1, 1));
  }
  return Matrix(A.i() * B);
}

Matrix elementDivide(const Matrix& A, const Matrix& B) {
  Matrix C(A.Nrows(), A.Ncols());
  for (int i = 1; i <= A.Nrows(); ++i) {
    for (int j = 1; j <= A.Ncols(); ++j) C(i, j) = A(i, j) / B(i, j);
  }
  return C;
}

Matrix elementMultiply(const Matrix& A, const Matrix& B) {
  Matrix C(A.Nrows(), A.Ncols());
  for (int i = 1; i <= A.Nrows(); ++i) {
    for (int j = 1; j <= A.Ncols(); ++j) C(i, j) = A(i, j) * B(i, j);
  }
  return C;
}

Matrix zeros(int m, int n) {
  if (n < 0) n = m;
  Matrix Z(m, n);
  Z = 0.0;
  return Z;
}

Matrix ones(int m, int n) {
  if (n < 0) n = m;
  Matrix O(m, n);
  O = 1.0;
  return O;
}

Matrix identity(int n) {
  ColumnVector v(n);
  v = 1.0;
  return diagMatrix(v);
}

Matrix diagMatrix(const ColumnVector& v) {
  const int n = v.Nrows();
  Matrix D = zeros(n, n);
  for (int i = 1; i <= n; ++i) D(i, i) = v(i);
  return D;
}

Matrix diagMatrixFromRow(const RowVector& r) {
  ColumnVector v = r.t();
  return diagMatrix(v);
}

ColumnVector diagVector(const Matrix& A) {
  ColumnVector v(A.Nrows());
  for (int i = 1; i <= A.Nrows(); ++i) v(i) = A(i, i);
  return v;
}

RowVector diagRowVector(const Matrix& A) {
  RowVector r = diagVector(A).t();
  return r;
}

// Column-major order: [[1, 2], [3, 4]] gives (1, 3, 2, 4).
ColumnVector vectorize(const Matrix& A) {
  ColumnVector v(A.Nrows() * A.Ncols());
  int k = 0;
  for (int j = 1; j <= A.Ncols(); ++j) {
    for (int i = 1; i <= A.Nrows(); ++i) v(++k) = A(i, j);
  }
  return v;
}

Matrix elementAbs(const Matrix& A) {
  Matrix C(A.Nrows(), A.Ncols());
  for (int i = 1; i <= A.Nrows(); ++i) {
    for (int j = 1; j <= A.Ncols(); ++j) C(i, j) = std::fabs(A(i, j));
  }
  return C;
}

Matrix elementPower(const Matrix& A, double p) {
  Matrix C(A.Nrows(), A.Ncols());
  for (int i = 1; i <= A.Nrows(); ++i) {
    for (int j = 1; j <= A.Ncols(); ++j) C(i, j) = std::pow(A(i, j), p);
  }
  return C;
}

Matrix normalize(const ColumnVector& v) {
  const double norm = v.NormFrobenius();
  return Matrix(v / norm);
}

namespace {

// Shared scan of findBelow and findAbove: row by row, each row left to right.
template <class Match>
void findWhere(const Matrix& A, RowVector& columns, RowVector& rows, Match match) {
  // Both outputs are emptied first, and matches gather in std::vector because their count is known
  // only after the scan.
  columns.ReSize(0);
  rows.ReSize(0);
  std::vector<int> foundColumns;
  std::vector<int> foundRows;
  for (int i = 1; i <= A.Nrows(); ++i) {
    for (int j = 1; j <= A.Ncols(); ++j) {
      if (match(A(i, j))) {
        foundColumns.push_back(j);
        foundRows.push_back(i);
      }
    }
  }
  // Example: A = [[5, 1], [0, 7]] below 2 matches (1, 2), then (2, 1), giving columns (2, 1) and
  // rows (1, 2); no match leaves both of size 0.
  const int k = static_cast<int>(foundColumns.size());
  columns.ReSize(k);
  rows.ReSize(k);
  for (int m = 0; m < k; ++m) {
    columns(m + 1) = foundColumns[m];
    rows(m + 1) = foundRows[m];
  }
}

}  // namespace

void findBelow(const Matrix& A, double value, RowVector& columns, RowVector& rows) {
  findWhere(A, columns, rows, [value](double a) { return a < value; });
}

void findAbove(const Matrix& A, double value, RowVector& columns, RowVector& rows) {
  findWhere(A, columns, rows, [value](double a) { return a > value; });
}

Matrix columnSum(const Matrix& A) {
  Matrix s(1, A.Ncols());
  for (int j = 1; j <= A.Ncols(); ++j) {
    double sum = 0.0;
    for (int i = 1; i <= A.Nrows(); ++i) sum += A(i, j);
    s(1, j) = sum;
  }
  return s;
}

Matrix mean(const Matrix& X) {
  const double n = X.Nrows();
  return Matrix(columnSum(X) / n);
}

Matrix center(const Matrix& X) {
  // ones(N, 1) times the 1 × cols mean repeats the mean on every row, so each column is shifted by
  // its own mean.
  return Matrix(X - ones(X.Nrows(), 1) * mean(X));
}

Matrix median(const Matrix& X) {
  const int n = X.Nrows();
  Matrix m(1, X.Ncols());
  for (int j = 1; j <= X.Ncols(); ++j) {
    ColumnVector c = X.Column(j);
    NEWMAT::SortAscending(c);
    // An odd n = 3 takes c(2); an even n = 4 takes (c(2) + c(3)) / 2.
    if (n % 2 == 1) {
      m(1, j) = c(n / 2 + 1);
    } else {
      m(1, j) = (c(n / 2) + c(n / 2 + 1)) * 0.5;
    }
  }
  return m;
}

// divisor is the caller's choice (N - 1 in the one-argument overload): the column (1, 2, 3) has
// mean 2 and squares summing to 2, so variance 1 with divisor 2.
RowVector variance(const Matrix& X, int divisor) {
  const Matrix mu = mean(X);
  RowVector v(X.Ncols());
  for (int j = 1; j <= X.Ncols(); ++j) {
    double sum = 0.0;
    for (int k = 1; k <= X.Nrows(); ++k) {
      const double d = X(k, j) - mu(1, j);
      sum += d * d;
    }
    v(j) = sum / divisor;
  }
  return v;
}

RowVector variance(const Matrix& X) { return variance(X, X.Nrows() - 1); }

RowVector stdDeviation(const Matrix& X, int divisor) {
  RowVector s = elementPower(variance(X, divisor), 0.5);
  return s;
}

RowVector stdDeviation(const Matrix& X) { return stdDeviation(X, X.Nrows() - 1); }

Matrix standardize(const Matrix& X, const RowVector& mean, const RowVector& std) {
  const Matrix one = ones(X.Nrows(), 1);
  return elementDivide(Matrix(X - one * mean), Matrix(one * std));
}

Matrix standardize(const Matrix& X) {
  RowVector mu = mean(X);
  return standardize(X, mu, stdDeviation(X));
}

double correlation(const ColumnVector& x, const ColumnVector& y) {
  // Centering and then normalizing both columns makes their dot product the cosine between the
  // centered vectors, which is Pearson's r.
  const ColumnVector xc = center(x);
  const ColumnVector yc = center(y);
  return NEWMAT::DotProduct(normalize(xc), normalize(yc));
}

int matrixRank(const Matrix& A, double tol) {
  DiagonalMatrix D;
  // newmat's SVD needs at least as many rows as columns; a wide A is transposed, which keeps its
  // singular values and so its rank.
  if (A.Nrows() < A.Ncols()) {
    NEWMAT::SVD(Matrix(A.t()), D);
  } else {
    NEWMAT::SVD(A, D);
  }
  int rank = 0;
  for (int i = 1; i <= D.Nrows(); ++i) {
    if (D(i) > tol) ++rank;
  }
  return rank;
}

// The default tolerance of 1e-10 is absolute, not scaled by A's size or norm.
int matrixRank(const Matrix& A) { return matrixRank(A, 1e-10); }

Matrix pinv(const Matrix& A) {
  DiagonalMatrix D;
  Matrix U;
  Matrix V;
  NEWMAT::SVD(A, D, U, V, true, true);
  ColumnVector s(D.Nrows());
  for (int i = 1; i <= D.Nrows(); ++i) s(i) = D(i);
  const int rows = A.Nrows();
  const int cols = A.Ncols();
  // The cutoff is relative, max(m, n)·σmax·1e-12: a 3 × 2 A with singular values 4 and 1e-14 gives
  // tol 1.2e-11 and k = 1.
  const double tol = (rows > cols ? rows : cols) * s.Maximum() * 1e-12;
  int k = 0;
  for (int i = 1; i <= s.Nrows(); ++i) {
    if (s(i) > tol) ++k;
  }
  // When no singular value is above tol (an all-zero A makes tol 0, and none exceeds it), the
  // result is the n × m zero matrix, the pseudo-inverse's shape.
  if (k == 0) return zeros(cols, rows);
  DiagonalMatrix inverse(k);
  for (int i = 1; i <= k; ++i) inverse(i) = 1.0 / s(i);
  return Matrix(V.Columns(1, k) * inverse * U.Columns(1, k).t());
}

namespace {

// Owns UMFPACK's symbolic and numeric objects so that every path frees them.
struct UmfpackObjects {
  void* symbolic = nullptr;
  void* numeric = nullptr;
  UmfpackObjects() = default;
  UmfpackObjects(const UmfpackObjects&) = delete;
  UmfpackObjects& operator=(const UmfpackObjects&) = delete;
  // Each object is freed only when non-null, numeric before symbolic, on any exit from luFactors.
  ~UmfpackObjects() {
    if (numeric) umfpack_di_free_numeric(&numeric);
    if (symbolic) umfpack_di_free_symbolic(&symbolic);
  }
};

void checkStatus(int status) {
  // Negative statuses are UMFPACK errors; positive ones are warnings, such as a singular matrix,
  // and still let the factors be read.
  if (status < 0) {
    throw std::string("LU factorisation failed (UMFPACK status ") + std::to_string(status) + ")";
  }
}

}  // namespace

void luFactors(const Matrix& A, Matrix& L, Matrix& U, Matrix& P, Matrix& Q) {
  const int m = A.Nrows();
  const int n = A.Ncols();
  // An empty A skips UMFPACK and returns zero factors and identity permutations of the sizes asked
  // for.
  if (m == 0 || n == 0) {
    L = zeros(m, n);
    U = zeros(n, n);
    P = identity(m);
    Q = identity(n);
    return;
  }

  // Compressed-column form: exact zeros are left out.
  std::vector<int> Ap(n + 1, 0);
  std::vector<int> Ai;
  std::vector<double> Ax;
  // Ap[j] is the running count of stored entries after column j, and Ai holds 0-based rows: a 2 ×
  // 2 A with one nonzero per column gives Ap = (0, 1, 2).
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= m; ++i) {
      const double a = A(i, j);
      if (a != 0.0) {
        Ai.push_back(i - 1);
        Ax.push_back(a);
      }
    }
    Ap[j] = static_cast<int>(Ai.size());
  }
  // An all-zero matrix stores nothing; empty arrays would reach UMFPACK as null pointers.
  if (Ai.empty()) {
    Ai.push_back(0);
    Ax.push_back(0.0);
  }

  double control[UMFPACK_CONTROL];
  umfpack_di_defaults(control);
  // Without scaling, UMFPACK factors P·A·Q itself; its default row scaling would factor P·(R⁻¹A)·Q
  // and break the identity the header states.
  control[UMFPACK_SCALE] = UMFPACK_SCALE_NONE;

  UmfpackObjects objects;
  checkStatus(umfpack_di_symbolic(m, n, Ap.data(), Ai.data(), Ax.data(), &objects.symbolic,
                                  control, nullptr));
  checkStatus(umfpack_di_numeric(Ap.data(), Ai.data(), Ax.data(), objects.symbolic,
                                 &objects.numeric, control, nullptr));
  // The nonzero counts of L and U size the output arrays; a count of 0 still allocates one
  // element, so no data() is null.
  int lnz = 0, unz = 0, nRow = 0, nCol = 0, nzUdiag = 0;
  checkStatus(umfpack_di_get_lunz(&lnz, &unz, &nRow, &nCol, &nzUdiag, objects.numeric));

  std::vector<int> Lp(m + 1), Lj(lnz > 0 ? lnz : 1);
  std::vector<double> Lx(lnz > 0 ? lnz : 1);
  std::vector<int> Up(n + 1), Ui(unz > 0 ? unz : 1);
  std::vector<double> Ux(unz > 0 ? unz : 1);
  std::vector<int> rowPerm(m), colPerm(n);
  // L arrives row by row (Lp, Lj) and U column by column (Up, Ui), both with their diagonals; the
  // three nulls skip U's separate diagonal and the scale factors.
  checkStatus(umfpack_di_get_numeric(Lp.data(), Lj.data(), Lx.data(), Up.data(), Ui.data(),
                                     Ux.data(), rowPerm.data(), colPerm.data(), nullptr, nullptr,
                                     nullptr, objects.numeric));

  L = zeros(m, n);
  // UMFPACK's L is m × min(m, n) and its U is min(m, n) × n, so every index fits the m × n L and
  // the n × n U; the rest stays zero.
  for (int i = 1; i <= m; ++i) {
    for (int k = Lp[i - 1]; k < Lp[i]; ++k) L(i, Lj[k] + 1) = Lx[k];
  }
  U = zeros(n, n);
  for (int j = 1; j <= n; ++j) {
    for (int k = Up[j - 1]; k < Up[j]; ++k) U(Ui[k] + 1, j) = Ux[k];
  }
  P = zeros(m, m);
  // rowPerm[k] is the row of A that becomes row k + 1 of P·A: rowPerm = (2, 0, 1) puts the 1 of
  // P's first row in column 3; colPerm likewise fills Q's columns.
  for (int i = 1; i <= m; ++i) P(i, rowPerm[i - 1] + 1) = 1.0;
  Q = zeros(n, n);
  for (int j = 1; j <= n; ++j) Q(colPerm[j - 1] + 1, j) = 1.0;
}

}  // namespace KUTA
