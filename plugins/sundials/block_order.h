// The block-triangular order of a square system of equations, from its sparsity pattern alone:
// each equation is matched to an unknown it holds (a perfect matching of the rows and columns
// of the pattern), and the equations that depend on one another through their matched unknowns
// form a block. In the order returned, every block holds only unknowns of its own and of the
// blocks before it, so that solving the blocks one after another solves the system.
#ifndef PLUGINS_SUNDIALS_BLOCK_ORDER_H
#define PLUGINS_SUNDIALS_BLOCK_ORDER_H

#include <vector>

namespace sundials_plugin {

struct BlockOrder {
  std::vector<int> rows;    // the equations, block after block
  std::vector<int> cols;    // the unknowns, block after block, cols[k] matched to rows[k]
  std::vector<int> starts;  // block b is positions starts[b] to starts[b + 1] - 1
  int count() const { return starts.empty() ? 0 : static_cast<int>(starts.size()) - 1; }
};

// The order of the n equations whose entries are (rows[k], cols[k]), 0-based; false, with the
// order left empty, when no perfect matching exists (the pattern is structurally singular) or
// an entry lies outside 0 to n - 1.
bool blockOrder(int n, const std::vector<int>& rows, const std::vector<int>& cols, BlockOrder& order);

}  // namespace sundials_plugin

#endif
