// The columns that an upper LU factor leaves undetermined.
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

}  // namespace KUTA

#endif
