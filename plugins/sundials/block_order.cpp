#include "plugins/sundials/block_order.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace sundials_plugin {

namespace {

// The pattern by rows: the columns of row i are columns[starts[i]] to columns[starts[i + 1] - 1].
struct Rows {
  std::vector<int> starts, columns;
};

// A column for every row, none shared; false when some row has none. A greedy pass gives each
// row the first free column it holds; the rows it leaves without one are matched by Hopcroft
// and Karp's phases (SIAM J. Comput. 2, 1973): a breadth-first search from every row without a
// column lays the rows out by their distance along alternating paths, up to the nearest free
// column, and a depth-first search along those layers then takes a maximal set of disjoint
// shortest augmenting paths at once. Each phase costs one pass over the pattern, and at most
// about 2 sqrt(n) phases are needed; on chains, where the greedy pass leaves each cell's row
// one short step from its own free column, one phase matches them all. (A depth-first search
// from each row alone walks back along the chain before it tries the row's own free column:
// the square of the chain's length.)
bool perfectMatching(int n, const Rows& p, std::vector<int>& colOfRow, std::vector<int>& rowOfCol) {
  colOfRow.assign(static_cast<size_t>(n), -1);
  rowOfCol.assign(static_cast<size_t>(n), -1);
  int unmatched = 0;
  for (int i = 0; i < n; ++i) {
    for (int k = p.starts[i]; k < p.starts[i + 1]; ++k)
      if (rowOfCol[p.columns[k]] < 0) {
        colOfRow[i] = p.columns[k];
        rowOfCol[p.columns[k]] = i;
        break;
      }
    if (colOfRow[i] < 0) ++unmatched;
  }
  const int far = std::numeric_limits<int>::max();
  std::vector<int> layer(static_cast<size_t>(n)), queue, next(static_cast<size_t>(n));
  std::vector<int> pathRows;
  while (unmatched > 0) {
    // The layers: rows without a column at 0, the row holding a column one further than a
    // row next to it; limit is the layer one past the rows next to a free column.
    queue.clear();
    for (int i = 0; i < n; ++i) {
      layer[i] = colOfRow[i] < 0 ? 0 : far;
      if (layer[i] == 0) queue.push_back(i);
    }
    int limit = far;
    for (size_t q = 0; q < queue.size(); ++q) {
      const int r = queue[q];
      if (layer[r] + 1 > limit) break;
      for (int k = p.starts[r]; k < p.starts[r + 1]; ++k) {
        const int w = rowOfCol[p.columns[k]];
        if (w < 0) {
          limit = layer[r] + 1;
        } else if (layer[w] == far) {
          layer[w] = layer[r] + 1;
          queue.push_back(w);
        }
      }
    }
    if (limit == far) return false;
    // Disjoint shortest paths along the layers, each row's entries tried once a phase; a row
    // that leads nowhere leaves the layers.
    for (int i = 0; i < n; ++i) next[i] = p.starts[i];
    for (int root = 0; root < n; ++root) {
      if (colOfRow[root] >= 0 || layer[root] != 0) continue;
      pathRows.assign(1, root);
      bool found = false;
      while (!pathRows.empty() && !found) {
        const int r = pathRows.back();
        if (next[r] == p.starts[r + 1]) {
          layer[r] = far;
          pathRows.pop_back();
          if (!pathRows.empty()) ++next[pathRows.back()];
          continue;
        }
        const int w = rowOfCol[p.columns[next[r]]];
        if (w < 0) {
          if (layer[r] + 1 == limit) found = true;
          else ++next[r];
        } else if (layer[w] == layer[r] + 1) {
          pathRows.push_back(w);
        } else {
          ++next[r];
        }
      }
      if (!found) continue;
      // Each row of the path takes the column it reached the next one by, the last the free one.
      for (int r : pathRows) {
        const int j = p.columns[next[r]];
        colOfRow[r] = j;
        rowOfCol[j] = r;
        layer[r] = far;
      }
      --unmatched;
    }
  }
  return true;
}

}  // namespace

bool blockOrder(int n, const std::vector<int>& rows, const std::vector<int>& cols, BlockOrder& order) {
  order = BlockOrder();
  if (n < 0 || rows.size() != cols.size()) return false;
  Rows p;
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
  if (!perfectMatching(n, p, colOfRow, rowOfCol)) return false;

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
