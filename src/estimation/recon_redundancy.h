// The columns that an upper LU factor leaves undetermined, and the combinations of rows that
// eliminate a set of columns.
#ifndef ESTIMATION_RECON_REDUNDANCY_H
#define ESTIMATION_RECON_REDUNDANCY_H

#include <vector>

#include <newmat/newmat.h>

namespace KUTA {

// U is the c × c upper factor of P·A·Q = L·U and rank the rank of A (0 ≤ rank < c). Returns
// the 1-based columns of U (of A·Q) whose unknowns are not fixed by U·x = 0, that is whose
// component is non-zero in some null vector: first the undetermined basic columns, then the
// non-basic ones, each group in increasing order.
//
// When the first rank pivots exceed the pivot tolerance 1e-10, the basic columns are 1..rank
// and X solves U11·X = U12 by back-substitution; a basic column is undetermined when its row
// of X has an absolute sum above 1e-11. UMFPACK does not reveal rank, so a numerically zero
// pivot may stand before position rank; then the basic columns are chosen from left to right,
// each one taken when it raises the rank of those taken (singular values above 1e-10) until
// there are rank of them, and X is the least-squares solution U_B·X = U_N.
std::vector<int> undeterminedColumns(const NEWMAT::Matrix& U, int rank);

// A basis of the left null space of A (the weights w with w'A = 0) as the rows of a
// d × rows(A) matrix, in reduced row echelon form: the first non-zero weight of each row is 1,
// every other row is 0 in that column, and the rows follow their first columns. The basis
// comes from the singular value decomposition of A', whose singular values at most
// max(rows, cols) · s_max · eps count as zero (the rank threshold of Press, Teukolsky,
// Vetterling and Flannery, Numerical Recipes, 3rd ed., 2007, in the SVD solution of linear
// least squares); the echelon form is Gauss-Jordan elimination with partial pivoting. A weight
// within the rounding error of the basis (that threshold over the gap to the smallest
// singular value kept, carried through the elimination) is set to 0, so that a row names
// exactly the rows of A it combines. The echelon form is the one basis of the space that has
// this shape: it does not depend on the SVD's choice of vectors.
// A without columns, or of zeros, gives the identity; A without rows a 0 × 0 matrix.
// weightError, when given, receives that bound on the error of every weight of the basis (0
// for the identity).
NEWMAT::Matrix leftNullSpace(const NEWMAT::Matrix& A, double* weightError = nullptr);

}  // namespace KUTA

#endif
