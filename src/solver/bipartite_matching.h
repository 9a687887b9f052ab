// A maximum matching of the rows of a sparsity pattern to its columns (Hopcroft-Karp).
#ifndef SOLVER_BIPARTITE_MATCHING_H
#define SOLVER_BIPARTITE_MATCHING_H

#include <vector>

namespace KUTA {

// The pattern by rows: the columns of row i are columns[starts[i]] to columns[starts[i + 1] - 1],
// each from 0 to the column count less one; starts holds the row count plus one entries.
struct RowPattern {
  std::vector<int> starts, columns;
  int rowCount() const { return starts.empty() ? 0 : static_cast<int>(starts.size()) - 1; }
};

// A matching of as many rows as can be matched, each to a column it holds, none shared:
// colOfRow[i] is row i's column or -1, rowOfCol[j] column j's row or -1. Entries already in
// colOfRow and rowOfCol (the same size as the rows and the columns, and mutual) are kept as a
// start; otherwise pass them empty or all -1. Returns the number of rows matched.
//
// A greedy pass gives each row without a column the first free column it holds, in row order;
// the rows it leaves without one are matched by Hopcroft and Karp's phases (SIAM J. Comput. 2,
// 1973): a breadth-first search from every row without a column lays the rows out by their
// distance along alternating paths, up to the nearest free column, and a depth-first search
// along those layers then takes a maximal set of disjoint shortest augmenting paths at once.
// Each phase costs one pass over the pattern, and at most about 2 sqrt(n) phases are needed;
// on chains, where the greedy pass leaves each cell's row one short step from its own free
// column, one phase matches them all, in whatever order the rows are written.
int maximumMatching(const RowPattern& p, int columnCount, std::vector<int>& colOfRow, std::vector<int>& rowOfCol);

}  // namespace KUTA

#endif
