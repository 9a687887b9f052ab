// Measures of a collocation solution: component extremes, integrals, L2 norms and the
// weighted inner product, with the Newton-Cotes rule on every mesh interval.
#include "continuation/solution_measures.h"

#include <cmath>

#include "continuation/collocation/collocation_data.h"

namespace {

// Value of component k at point i (0..NCOL) of interval j; point NCOL is the first point of
// row j+1.
inline double stored_value(const double* u, long rows, int ndim, int ncol, int j, int i, int k) {
  // Row j holds interval j, with point i, component k in column i*ndim+k; the closing point NCOL
  // is read from column k of row j+1. Example: rows 5, ndim 2, ncol 3, j 1, k 1: i 2 reads
  // u[1+5*5] = u[26] and i 3 reads u[2+5*1] = u[7].
  if (i == ncol)
    return u[j + 1 + rows * k];
  return u[j + rows * (static_cast<long>(i) * ndim + k)];
}

}  // namespace

double bvp_component_max(int_constants* ic, int* mesh_rows, int* c, double* u_sol) {
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL, k = *c - 1;
  const long rows = *mesh_rows;
  // k is the 1-based *c less one. The loop stops before i == NCOL, so every interior row is met as
  // point 0 of its own interval, but the last mesh point, row NTST, must be checked on its own
  // after the loop.
  double best = u_sol[rows * k];
  for (int j = 0; j < ntst; ++j)
    for (int i = 0; i < ncol; ++i) {
      const double v = stored_value(u_sol, rows, ndim, ncol, j, i, k);
      if (v > best)
        best = v;
    }
  // Row NTST holds only the final mesh point, in columns 0..NDIM-1.
  const double end = u_sol[ntst + rows * k];
  if (end > best)
    best = end;
  return best;
}

double bvp_component_min(int_constants* ic, int* mesh_rows, int* c, double* u_sol) {
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL, k = *c - 1;
  const long rows = *mesh_rows;
  // Same sweep as the maximum: point 0 of row 0, every point below NCOL of each interval, then row
  // NTST.
  double best = u_sol[rows * k];
  for (int j = 0; j < ntst; ++j)
    for (int i = 0; i < ncol; ++i) {
      const double v = stored_value(u_sol, rows, ndim, ncol, j, i, k);
      if (v < best)
        best = v;
    }
  const double end = u_sol[ntst + rows * k];
  if (end < best)
    best = end;
  return best;
}

double bvp_component_integral(int_constants* ic, int* mesh_rows, int c, double* u_sol,
                              double* mesh_steps) {
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL, k = c - 1;
  // With no intervals the result is 0, returned before the weights are built.
  if (ntst <= 0)
    return 0.0;
  const long rows = *mesh_rows;
  double w[MAX_NCOL + 1];
  // ncol+1 weights, one for each point 0..NCOL of an interval, both ends included, so shared
  // interval ends enter the rules of both intervals they bound.
  newton_cotes_weights(ncol + 1, w);
  double sum = 0.0;
  for (int j = 0; j < ntst; ++j) {
    double interval = 0.0;
    for (int i = 0; i <= ncol; ++i)
      interval += w[i] * stored_value(u_sol, rows, ndim, ncol, j, i, k);
    sum += mesh_steps[j] * interval;
  }
  return sum;
}

double bvp_component_l2_norm(int_constants* ic, int* mesh_rows, int* c, double* u_sol,
                             double* mesh_steps) {
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL, k = *c - 1;
  const long rows = *mesh_rows;
  double w[MAX_NCOL + 1];
  newton_cotes_weights(ncol + 1, w);
  double sum = 0.0;
  for (int j = 0; j < ntst; ++j) {
    double interval = 0.0;
    for (int i = 0; i <= ncol; ++i) {
      const double v = stored_value(u_sol, rows, ndim, ncol, j, i, k);
      // Values are squared before weighting and the square root is taken once over the whole sum;
      // with NTST 0 the sum stays 0 and the result is 0.
      interval += w[i] * v * v;
    }
    sum += mesh_steps[j] * interval;
  }
  return std::sqrt(sum);
}

double bvp_inner_product(int_constants* ic, int* nc, int* mesh_rows, double* u, double* v,
                         double* mesh_steps, double* u_weight) {
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL;
  const long rows = *mesh_rows;
  double w[MAX_NCOL + 1];
  newton_cotes_weights(ncol + 1, w);
  double sum = 0.0;
  for (int j = 0; j < ntst; ++j) {
    double interval = 0.0;
    // Only the first *nc components enter, each scaled by u_weight[k]; no square root is taken.
    for (int k = 0; k < *nc; ++k) {
      double component = 0.0;
      for (int i = 0; i <= ncol; ++i)
        component += w[i] * stored_value(u, rows, ndim, ncol, j, i, k) *
                     stored_value(v, rows, ndim, ncol, j, i, k);
      interval += u_weight[k] * component;
    }
    sum += mesh_steps[j] * interval;
  }
  return sum;
}

double bvp_norm_squared(int_constants* ic, int* nc, int* mesh_rows, double* u, double* mesh_steps,
                        double* u_weight) {
  // The weighted squared norm is the inner product of u with itself.
  return bvp_inner_product(ic, nc, mesh_rows, u, u, mesh_steps, u_weight);
}
