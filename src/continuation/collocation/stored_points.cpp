// Routines over the stored points of a collocation solution: interpolation onto another mesh
// and the right-hand side at every point.
#include <cstddef>
#include <vector>

#include "continuation/collocation/collocation_data.h"

// For each point number i of the new intervals, the points of all new intervals are located
// in the old mesh in one sweep (they increase with the interval), then each is the Lagrange
// interpolant of the ncol_old + 1 values of its old interval.
int interpolate_solution(int_constants* ic, real_constants* rc, int* ndim, int* n_old_points,
                         int* ncol_old, double* old_mesh, int* mesh_rows, double* old_array,
                         int* n_new_points, int* ncol_new, double* new_mesh, double* new_array,
                         double* work_points, int* work_intervals) {
  const int n = *ndim;
  const int ncol_o = *ncol_old;
  const int ncol_n = *ncol_new;
  int ntst_n = *n_new_points - 1;
  const long rows = *mesh_rows;
  int node_count = ncol_o + 1;
  std::vector<double> nodes(node_count);
  std::vector<double> lambda(node_count);

  for (int i = 0; i < ncol_n; ++i) {
    const double fraction = static_cast<double>(i) / ncol_n;
    for (int j = 0; j < ntst_n; ++j)
      work_points[j] = new_mesh[j] + fraction * (new_mesh[j + 1] - new_mesh[j]);
    locate_in_mesh(ic, rc, n_old_points, old_mesh, &ntst_n, work_points, work_intervals);
    for (int j = 0; j < ntst_n; ++j) {
      const long J = work_intervals[j] - 1;
      const double a = old_mesh[J];
      const double h = old_mesh[J + 1] - a;
      for (int l = 0; l <= ncol_o; ++l) nodes[l] = a + (static_cast<double>(l) / ncol_o) * h;
      interpolation_weights(ic, rc, &node_count, &work_points[j], nodes.data(), lambda.data());
      for (int k = 0; k < n; ++k) {
        double value = 0.0;
        for (int l = 0; l < ncol_o; ++l)
          value += lambda[l] * old_array[J + rows * (static_cast<long>(l) * n + k)];
        value += lambda[ncol_o] * old_array[J + 1 + rows * k];
        new_array[j + rows * (static_cast<long>(i) * n + k)] = value;
      }
    }
  }
  const long ntst_o = *n_old_points - 1;
  for (int k = 0; k < n; ++k) new_array[ntst_n + rows * k] = old_array[ntst_o + rows * k];
  return 0;
}

int bvp_rhs_at_points(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                      rhs_entry rhs, double* par_sol, double* par_sol_old, double*, int* mesh_rows,
                      double* u_sol, double* u_sol_old, double* u_sol_rhs_old) {
  const int ndim = ic->NDIM;
  const int ntst = ic->NTST;
  const int ncol = ic->NCOL;
  const long rows = *mesh_rows;
  const bool extrapolate_old = ic->IPS == 14 || ic->IPS == 16;
  std::vector<double> dfdp(static_cast<std::size_t>(ndim) * NPARX);
  std::vector<double> dfdu(static_cast<std::size_t>(ndim) * ndim);
  std::vector<double> u(ndim), u_old(ndim), f(ndim);

  for (int i = 0; i < ic->NFREE; ++i) PAR[par_index[i]] = par_sol_old[i];

  // The right-hand side at point i of row j, stored in u_sol_rhs_old.
  auto evaluate = [&](int j, int i) {
    for (int k = 0; k < ndim; ++k) {
      const long at = j + rows * (static_cast<long>(i) * ndim + k);
      u[k] = u_sol_old[at];
      u_old[k] = extrapolate_old ? 2.0 * u_sol_old[at] - u_sol[at] : u[k];
    }
    const int status = rhs(ic, rc, ndim, u.data(), u_old.data(), par_index, PAR, 0, f.data(),
                           dfdu.data(), dfdp.data());
    if (status != 0)
      return status;
    for (int k = 0; k < ndim; ++k)
      u_sol_rhs_old[j + rows * (static_cast<long>(i) * ndim + k)] = f[k];
    return 0;
  };

  int status = 0;
  for (int j = 0; j <= ntst && status == 0; ++j) status = evaluate(j, 0);
  for (int i = 1; i < ncol && status == 0; ++i)
    for (int j = 0; j < ntst && status == 0; ++j) status = evaluate(j, i);

  for (int i = 0; i < ic->NFREE; ++i) PAR[par_index[i]] = par_sol[i];
  return status;
}
