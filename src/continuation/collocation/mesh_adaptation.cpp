// Mesh adaptation by equidistribution of an estimate of the (NCOL+1)-th derivative.
#include "continuation/collocation/mesh_adaptation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "continuation/collocation/collocation_data.h"

int difference_coefficients(int* n, double* coefficients) {
  const int order = *n;
  // n^n turns the n-th difference at the spacing h/n of n + 1 points into a derivative over h^n.
  // For n = 2 the coefficients are 4, -8, 4, so (u0 - 2 u1 + u2) 4 / h^2 is the second difference
  // over (h/2)^2.
  const double scale = std::pow(static_cast<double>(order), order);
  double binomial = 1.0;  // C(n, l)
  for (int l = 0; l <= order; ++l) {
    const double sign = (order - l) % 2 == 0 ? 1.0 : -1.0;
    coefficients[l] = sign * binomial * scale;
    // C(n, l+1) = C(n, l) (n - l) / (l + 1); for n = 3 this gives 1, 3, 3, 1.
    binomial = binomial * (order - l) / (l + 1);
  }
  return 0;
}

// D(j, k), the NCOL-th derivative of component k on interval j, from the difference
// coefficients; then differences of neighbouring intervals over the mean step estimate the
// next derivative, extended one interval past the end by wrapping round (periodic) or by
// linear extrapolation.
int equidistribution_function(int_constants*, real_constants*, int* ntst_old, int* ndim,
                              int* ncol_old, double* mesh_steps, int* mesh_rows, double* u_sol,
                              double* values, int* periodic) {
  const int ntst = *ntst_old, n = *ndim, ncol = *ncol_old;
  const long rows = *mesh_rows;
  std::vector<double> c(ncol + 1);
  int order = ncol;
  difference_coefficients(&order, c.data());

  std::vector<double> d(static_cast<std::size_t>(ntst + 1) * n);  // D(j, k) at j + (ntst+1) k
  auto D = [&](int j, int k) -> double& { return d[j + static_cast<std::size_t>(ntst + 1) * k]; };
  bool small = true;
  for (int j = 0; j < ntst; ++j) {
    const double scale = std::pow(mesh_steps[j], ncol);
    for (int k = 0; k < n; ++k) {
      double sum = 0.0;
      // Stored point l of interval j, component k, is at row j, column l n + k; point ncol is the
      // first point of row j + 1.
      for (int l = 0; l < ncol; ++l) sum += c[l] * u_sol[j + rows * (static_cast<long>(l) * n + k)];
      sum += c[ncol] * u_sol[j + 1 + rows * k];
      D(j, k) = sum / scale;
      if (std::fabs(D(j, k)) > 1e-7)
        small = false;
    }
  }
  // When every |D| is at most 1e-7, the result is the index positions, so new_mesh places the new
  // points at evenly spaced index positions of the old mesh.
  if (small) {
    for (int j = 0; j <= ntst; ++j) values[j] = j;
    return 0;
  }

  for (int k = 0; k < n; ++k) {
    if (*periodic == 1)
      D(ntst, k) = D(0, k);
    else if (ntst >= 2)
      D(ntst, k) = 2.0 * D(ntst - 1, k) - D(ntst - 2, k);
    else
      D(ntst, k) = D(0, k);  // one interval: nothing to extrapolate from
  }
  // The extension also needs a step past the end, which is written into mesh_steps[ntst].
  mesh_steps[ntst] = *periodic == 1 ? mesh_steps[0] : mesh_steps[ntst - 1];

  // This works in place: D(j - 1) is overwritten from D(j) and D(j - 1), and D(j) is still
  // unchanged at that time. After the loop, D(0..ntst-1) holds the next-derivative estimates.
  for (int j = 1; j <= ntst; ++j) {
    const double mean_step = 0.5 * (mesh_steps[j - 1] + mesh_steps[j]);
    for (int k = 0; k < n; ++k) D(j - 1, k) = (D(j, k) - D(j - 1, k)) / mean_step;
  }

  // values[j+1] adds h_j times the sum over components of |D|^(1/(ncol+1)). With ncol = 3, h = 0.1
  // and one component with D = 16, it adds 0.1 * 2 = 0.2.
  const double power = 1.0 / (ncol + 1);
  values[0] = 0.0;
  for (int j = 0; j < ntst; ++j) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += std::pow(std::fabs(D(j, k)), power);
    values[j + 1] = values[j] + mesh_steps[j] * sum;
  }
  return 0;
}

// The targets split values[ntst_old] into ntst_new equal parts. Each target is placed on the old
// mesh by linear interpolation inside the interval that locate_in_mesh returns, read as 1-based.
// With e = 0, 1, 3 and ntst_new 2, the target 1.5 lies in the second interval with theta 0.25,
// giving 0.75 mesh[1] + 0.25 mesh[2].
int new_mesh(int_constants* ic, real_constants* rc, int* mesh_rows, double* u_sol, int* ntst_old,
             int* ncol_old, double* mesh, double* mesh_steps, int* ntst_new,
             double* new_mesh_points, int* periodic) {
  const int ntst_o = *ntst_old, ntst_n = *ntst_new;
  std::vector<double> e(ntst_o + 1);
  equidistribution_function(ic, rc, ntst_old, &ic->NDIM, ncol_old, mesh_steps, mesh_rows, u_sol,
                            e.data(), periodic);
  // A measure that vanishes everywhere (every estimate exactly zero) cannot place the points;
  // the mesh then follows the index positions, as for a measure below the threshold.
  if (!(e[ntst_o] > 0.0))
    for (int j = 0; j <= ntst_o; ++j) e[j] = j;

  std::vector<double> targets(ntst_n + 1);
  std::vector<int> intervals(ntst_n + 1);
  const double unit = e[ntst_o] / ntst_n;
  for (int i = 0; i <= ntst_n; ++i) targets[i] = unit * i;
  int points = ntst_o + 1;
  int count = ntst_n + 1;
  locate_in_mesh(ic, rc, &points, e.data(), &count, targets.data(), intervals.data());
  for (int i = 0; i <= ntst_n; ++i) {
    const int m = intervals[i] - 1;
    const double width = e[m + 1] - e[m];
    // An interval of zero width in the measure puts the point at its left end.
    const double theta = width != 0.0 ? (targets[i] - e[m]) / width : 0.0;
    new_mesh_points[i] = (1.0 - theta) * mesh[m] + theta * mesh[m + 1];
  }
  // The ends are set exactly, free of rounding in the interpolation.
  new_mesh_points[0] = 0.0;
  new_mesh_points[ntst_n] = 1.0;
  return 0;
}

// The new mesh comes from first_array alone; both arrays are then interpolated onto it from the
// old mesh.
int adapt_mesh(int_constants* ic, real_constants* rc, int* ntst_old, int* ncol_old, int* ntst_new,
               int* ncol_new, double* mesh, double* mesh_steps, int* mesh_rows, double* first_array,
               double* second_array) {
  int periodic = ic->IPS == 2 && std::abs(ic->ISW) != 2 ? 1 : 0;
  const int ntst_n = *ntst_new;
  const long rows = *mesh_rows;
  const long columns = static_cast<long>(ic->NDIM) * *ncol_new;
  std::vector<double> work(static_cast<std::size_t>(rows) * columns);
  std::vector<double> points(std::max<long>(rows, ntst_n + 1));
  std::vector<double> work_points(ntst_n + 1);
  std::vector<int> work_intervals(ntst_n + 1);

  new_mesh(ic, rc, mesh_rows, first_array, ntst_old, ncol_old, mesh, mesh_steps, ntst_new,
           points.data(), &periodic);

  int old_points = *ntst_old + 1;
  int new_points = ntst_n + 1;
  for (double* array : {first_array, second_array}) {
    interpolate_solution(ic, rc, &ic->NDIM, &old_points, ncol_old, mesh, mesh_rows, array,
                         &new_points, ncol_new, points.data(), work.data(), work_points.data(),
                         work_intervals.data());
    // Only rows 0..ntst_new of the NDIM ncol_new columns are copied back; other rows of the array
    // keep their values.
    for (long c = 0; c < columns; ++c)
      for (long r = 0; r <= ntst_n; ++r) array[r + rows * c] = work[r + rows * c];
  }

  // mesh and mesh_steps change only now, after both interpolations have read the old mesh.
  mesh[0] = 0.0;
  for (int i = 0; i < ntst_n; ++i) {
    mesh_steps[i] = points[i + 1] - points[i];
    mesh[i + 1] = points[i + 1];
  }
  return 0;
}
