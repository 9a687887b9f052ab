// The measurement filter of a reconciliation.
#include "estimation/measurement_filter.h"

#include "estimation/matrix_statistics.h"

namespace KUTA {

int sampleRowCount(const std::vector<SmartPtr<Experiment>>& sets) {
  int rows = 0;
  // A set is counted by its first series alone; a set without series adds 0.
  for (const SmartPtr<Experiment>& set : sets) rows += static_cast<int>(set->sampleCount());
  return rows;
}

bool filterMeasurements(const std::string& filter, const std::vector<SmartPtr<Experiment>>& sets,
                        const std::vector<SmartPtr<ReconciledVariable>>& reconciled, NEWMAT::RowVector& y) {
  const bool mean = filter == "mean";
  // The match is exact: "Mean" returns false.
  if (!mean && filter != "median") return false;
  const int N = sampleRowCount(sets);
  const int M = static_cast<int>(reconciled.size());
  y.ReSize(M);
  y = 0.0;
  if (M == 0) return true;
  NEWMAT::RowVector variances(M);
  variances = 0.0;
  // Without samples, y and every variance stay 0 and are still written to each reconciled variable
  // below.
  if (N > 0) {
    NEWMAT::Matrix X(N, M);
    X = 0.0;
    NEWMAT::Matrix W = ones(N, M);
    NEWMAT::Matrix s(1, M);
    s = 0.0;
    int i = 0;
    for (const SmartPtr<Experiment>& set : sets) {
      const size_t count = set->sampleCount();
      for (size_t j = 0; j < count; ++j) {
        ++i;
        for (int L = 1; L <= M; ++L) {
          const ReconciledVariable& r = *reconciled[static_cast<size_t>(L - 1)];
          for (const SmartPtr<MeasuredVariable>& series : set->variables) {
            // When a set holds several matching series, the later one overwrites the earlier in
            // this row.
            if (r.value ? series->value != r.value : series->name != r.name) continue;
            const double factor = series->unit.getFactor();
            // W starts at 1, so a row whose set lacks the series still weighs 1, with X = 0 there.
            if (mean) W(i, L) = set->weight;
            if (j < series->data.size()) X(i, L) = series->data[j] * factor;
            s(1, L) = series->variance * factor * factor;
          }
        }
      }
    }
    if (mean) {
      const NEWMAT::Matrix weightSums = columnSum(W);
      const NEWMAT::Matrix means = elementDivide(columnSum(elementMultiply(X, W)), weightSums);
      for (int L = 1; L <= M; ++L) {
        y(L) = means(1, L);
        // Example: a set of weight 2 with samples 1 and 3 and a set of weight 1 with sample 6 give
        // y = (2 + 6 + 6)/5 = 2.8 and variance s·2/5, since W(1, L) is the first row's weight.
        variances(L) = s(1, L) * W(1, L) / weightSums(1, L);
      }
    } else {
      // The median runs over the whole column, including the zeros of missing series.
      const NEWMAT::Matrix medians = median(X);
      for (int L = 1; L <= M; ++L) {
        y(L) = medians(1, L);
        variances(L) = s(1, L);
      }
    }
  }
  for (int L = 1; L <= M; ++L) {
    reconciled[static_cast<size_t>(L - 1)]->measurement = y(L);
    reconciled[static_cast<size_t>(L - 1)]->variance = variances(L);
  }
  return true;
}

}  // namespace KUTA
