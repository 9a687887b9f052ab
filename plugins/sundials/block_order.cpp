#include "plugins/sundials/block_order.h"

#include <algorithm>
#include <cstddef>

namespace sundials_plugin {

namespace {

// The pattern by rows: the columns of row i are columns[starts[i]] to columns[starts[i + 1] - 1].
struct Rows {
  std::vector<int> starts, columns;
};

// A column for every row, none shared; false when some row has none. Duff's MC21 (ACM TOMS 7,
// 1981): a greedy pass gives each row the first free column it holds, then from each row left
// without one a depth-first search for an augmenting path, which at every row it reaches first
// looks ahead for a free column of that row before it goes deeper. The look-ahead of a row goes
// on from where it stopped in an earlier search, since a column once matched stays matched; so
// a search ends as soon as it reaches a row next to a free column, and on chains each costs
// what its own neighbourhood holds.
bool perfectMatching(int n, const Rows& p, std::vector<int>& colOfRow, std::vector<int>& rowOfCol) {
  colOfRow.assign(static_cast<size_t>(n), -1);
  rowOfCol.assign(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i)
    for (int k = p.starts[i]; k < p.starts[i + 1]; ++k)
      if (rowOfCol[p.columns[k]] < 0) {
        colOfRow[i] = p.columns[k];
        rowOfCol[p.columns[k]] = i;
        break;
      }
  // The next entry of each row to look ahead at; the greedy pass saw every entry up to the
  // column it matched.
  std::vector<int> ahead(p.starts.begin(), p.starts.end() - 1);
  std::vector<int> seen(static_cast<size_t>(n), -1);  // the search that last reached a column
  std::vector<int> pathRows, pathNext;                // the path: rows and their next entry
  for (int root = 0; root < n; ++root) {
    if (colOfRow[root] >= 0) continue;
    pathRows.assign(1, root);
    pathNext.assign(1, p.starts[root]);
    int freeCol = -1;
    bool looked = false;  // the row at the end of the path has looked ahead
    while (!pathRows.empty() && freeCol < 0) {
      const int r = pathRows.back();
      if (!looked) {
        looked = true;
        int& a = ahead[r];
        while (a < p.starts[r + 1] && rowOfCol[p.columns[a]] >= 0) ++a;
        if (a < p.starts[r + 1]) {
          freeCol = p.columns[a];
          pathNext.back() = a + 1;
          break;
        }
      }
      int& k = pathNext.back();
      if (k == p.starts[r + 1]) {
        pathRows.pop_back();
        pathNext.pop_back();
        continue;
      }
      const int j = p.columns[k++];
      if (seen[j] == root) continue;
      seen[j] = root;
      pathRows.push_back(rowOfCol[j]);
      pathNext.push_back(p.starts[rowOfCol[j]]);
      looked = false;
    }
    if (freeCol < 0) return false;
    // Each row of the path takes the column it reached the next one by, the last the free one.
    for (size_t t = 0; t < pathRows.size(); ++t) {
      const int r = pathRows[t];
      const int j = p.columns[pathNext[t] - 1];
      colOfRow[r] = j;
      rowOfCol[j] = r;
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
