// A maximum matching of the rows of a sparsity pattern to its columns (Hopcroft-Karp).
#include "solver/bipartite_matching.h"

#include <cstddef>
#include <limits>

namespace KUTA {

int maximumMatching(const RowPattern& p, int columnCount, std::vector<int>& colOfRow, std::vector<int>& rowOfCol) {
  const int n = p.rowCount();
  colOfRow.resize(static_cast<size_t>(n), -1);
  rowOfCol.resize(static_cast<size_t>(columnCount), -1);
  int unmatched = 0;
  for (int i = 0; i < n; ++i) {
    if (colOfRow[i] >= 0) continue;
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
    if (limit == far) break;  // no augmenting path is left: the matching is maximum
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
  return n - unmatched;
}

}  // namespace KUTA
