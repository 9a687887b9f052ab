// The matrix over a sparsity pattern that every Jacobian and iteration matrix lives in.
#ifndef SOLVER_MATRIX_H
#define SOLVER_MATRIX_H

#include <vector>

#include "core/ref_count.h"
#include "solver/sparsity_pattern.h"

namespace KUTA {

// Values over one pattern, kept for the matrix's life (the creator keeps the pattern alive
// longer than the matrix). Sparse storage holds one value per pattern entry in entry order;
// dense storage holds rows() x cols() values row-major. Users write and read values through
// the element pointers, walking the pattern in entry order.
//
// Cycle of use: reset, write values, factor, any number of solves, reset again. factor does
// its work once per reset and returns the result of that work on every later call. Results
// are 0 for success and nonzero for failure; nothing throws or prints an error.
class Matrix : public RefCount {
public:
  Matrix(SparsityPattern* pattern, bool sparse);
  ~Matrix() override;

  // Factors the matrix; see the concrete classes for the failure values.
  virtual int factor() = 0;
  // x := solution of A x = b for nrhs right-hand sides stored one after another with
  // stride rows(). nrhs below 1 returns 0 without work.
  virtual int solve(const double* b, double* x, int nrhs) = 0;
  // The row and column orders of the last factorisation.
  virtual void permutations(int* rowOrder, int* columnOrder) = 0;
  // y := beta*y + alpha*A^T*x, the transpose product: x holds rows() values, y cols().
  virtual void product(const double* alpha, const double* x, const double* beta, double* y) = 0;

  // The value at logical row i and column j. For a sparse entry outside the pattern the
  // writable form returns this matrix's scratch double (0.0 after every reset; a write to it
  // changes nothing another matrix reads) and the read-only form a constant 0.0.
  virtual double& element(int i, int j);
  virtual const double& element(int i, int j) const;

  // Clears the factored state and the scratch double. Dense matrices set every value to
  // 0.0; sparse ones only when zeroValues is set, and otherwise keep their values.
  virtual void reset(bool zeroValues);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int nonZeros() const { return nonZeros_; }
  bool isSparse() const { return sparse_; }
  bool isFactored() const { return factored_; }
  SparsityPattern* getPattern() const { return pattern_; }
  // Entry k of the pattern points at its value.
  const std::vector<double*>& getElements() const { return elements_; }
  double* getValues() { return values_.data(); }
  const double* getValues() const { return values_.data(); }

protected:
  // The storage position of logical (i, j), or -1 when a sparse pattern has no such entry.
  long position(int i, int j) const;

  int rows_;
  int cols_;
  int nonZeros_;
  bool sparse_;
  SparsityPattern* pattern_;
  std::vector<double> values_;
  std::vector<double*> elements_;
  bool factored_;
  // The result of the factorisation done since the last reset.
  int factorResult_;

private:
  double scratch_;
};

}  // namespace KUTA

#endif
