#include "plugins/sundials/block_order.h"

#include <algorithm>
#include <cstddef>

#include "solver/bipartite_matching.h"

namespace sundials_plugin {

bool blockOrder(int n, const std::vector<int>& rows, const std::vector<int>& cols, BlockOrder& order) {
  order = BlockOrder();
  if (n < 0 || rows.size() != cols.size()) return false;
  KUTA::RowPattern p;
  p.starts.assign(static_cast<size_t>(n) + 1, 0);
  for (size_t k = 0; k < rows.size(); ++k) {
    if (rows[k] < 0 || rows[k] >= n || cols[k] < 0 || cols[k] >= n) return false;
    ++p.starts[static_cast<size_t>(rows[k]) + 1];
  }
  for (int i = 0; i < n; ++i) p.starts[i + 1] += p.starts[i];
  p.columns.assign(rows.size(), 0);
  std::vector<int> fill(p.starts.begin(), p.starts.end() - 1);
  for (size_t k = 0; k < rows.size(); ++k) p.columns[fill[rows[k]]++] = cols[k];

  std::vector<int> colOfRow, rowOfCol;
  // A greedy first assignment and Hopcroft-Karp (bipartite_matching.h): one phase on chains.
  if (KUTA::maximumMatching(p, n, colOfRow, rowOfCol) < n) return false;

  // Tarjan's strongly connected components over the equations, equation i leading to the
  // equation matched to each unknown it holds, without recursion. A component is complete
  // only after every component it leads to, so they come out in the order of solution.
  std::vector<int> index(static_cast<size_t>(n), -1), low(static_cast<size_t>(n), 0);
  std::vector<char> onStack(static_cast<size_t>(n), 0);
  std::vector<int> stack, callRows, callNext;
  int counter = 0;
  order.starts.push_back(0);
  for (int s = 0; s < n; ++s) {
    if (index[s] >= 0) continue;
    auto visit = [&](int v) {
      index[v] = low[v] = counter++;
      stack.push_back(v);
      onStack[v] = 1;
      callRows.push_back(v);
      callNext.push_back(p.starts[v]);
    };
    visit(s);
    while (!callRows.empty()) {
      const int v = callRows.back();
      const int k = callNext.back();
      if (k < p.starts[v + 1]) {
        ++callNext.back();
        const int w = rowOfCol[p.columns[k]];
        if (index[w] < 0)
          visit(w);
        else if (onStack[w])
          low[v] = std::min(low[v], index[w]);
        continue;
      }
      if (low[v] == index[v]) {
        int w = -1;
        do {
          w = stack.back();
          stack.pop_back();
          onStack[w] = 0;
          order.rows.push_back(w);
          order.cols.push_back(colOfRow[w]);
        } while (w != v);
        order.starts.push_back(static_cast<int>(order.rows.size()));
      }
      callRows.pop_back();
      callNext.pop_back();
      if (!callRows.empty()) low[callRows.back()] = std::min(low[callRows.back()], low[v]);
    }
  }
  return true;
}

}  // namespace sundials_plugin
