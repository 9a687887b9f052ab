// Starts of branches of periodic orbits: at a Hopf point of an algebraic run (of the equations
// or of the travelling-wave system), and the switch to the doubled orbit at a period doubling.
#include <cmath>
#include <vector>

#include "continuation/ae_continuation.h"
#include "continuation/bvp_continuation.h"
#include "continuation/collocation/collocation_data.h"
#include "continuation/elimination.h"
#include "continuation/problem_entries.h"
#include "continuation/reformulated_problems.h"
#include "continuation/restart_file.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

inline long cell(long row, long column, long rows) { return row + rows * column; }

// The Hopf point of fort.3 label IRS (u0 and PAR), the critical eigenvector x + i y of the
// Jacobian of inner_rhs there (J (x + i y) = i omega (x + i y), omega = 2 pi / PAR[10],
// |(x, y)| = 1), and the first solution of the periodic orbits branch: the constant orbit u0
// with the first harmonic sin(theta) x + cos(theta) y as its direction.
int hopf_orbit_start(int_constants* ic, real_constants* rc, rhs_entry inner_rhs, double* PAR,
                     int* par_index, int* ntst_read, int* ncol_read, double* par_sol,
                     double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_dir,
                     double* u_sol_rhs_old, double* mesh, double* mesh_steps, int* no_direction,
                     double* par_weight, double* u_weight) {
  const int n = ic->NDIM;
  std::vector<double> u0(n, 0.0);
  ae_restart_start(ic, rc, PAR, par_index, u0.data());
  require_hopf_period(ic, PAR);
  for (int k = 0; k < ic->NFREE; ++k) par_sol[k] = PAR[par_index[k]];
  const double omega = kTwoPi / PAR[10];

  std::vector<double> f(n), J(static_cast<size_t>(n) * n, 0.0),
      fp(static_cast<size_t>(n) * NPARX, 0.0);
  const int status = inner_rhs(ic, rc, n, u0.data(), u0.data(), par_index, PAR, 1, f.data(),
                               J.data(), fp.data());
  if (status != 0) return status;
  // M = [[-omega I, J], [J, omega I]] on (x, y).
  const int m = 2 * n;
  std::vector<double> M(static_cast<size_t>(m) * m, 0.0), xy(m, 0.0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double a = J[i + static_cast<size_t>(n) * j];
      M[cell(i, n + j, m)] = a;
      M[cell(n + i, j, m)] = a;
    }
    M[cell(j, j, m)] = -omega;
    M[cell(n + j, n + j, m)] = omega;
  }
  nlvc(m, m, 2, M.data(), xy.data());
  int length = m;
  normalize_vector(&length, xy.data());
  const double* x = xy.data();
  const double* y = xy.data() + n;

  const int ntst = ic->NTST, ncol = ic->NCOL;
  const long rows = *mesh_rows;
  *ntst_read = ntst;
  *ncol_read = ncol;
  uniform_mesh(ic, rc, mesh);
  auto store = [&](long row, long column0, double t) {
    const double theta = kTwoPi * t, s = std::sin(theta), c = std::cos(theta);
    for (int i = 0; i < n; ++i) {
      u_sol[cell(row, column0 + i, rows)] = u0[i];
      u_sol_dir[cell(row, column0 + i, rows)] = s * x[i] + c * y[i];
      u_sol_rhs_old[cell(row, column0 + i, rows)] = c * x[i] - s * y[i];
    }
  };
  for (int j = 0; j < ntst; ++j) {
    const double h = mesh[j + 1] - mesh[j];
    for (int k = 0; k < ncol; ++k)
      store(j, static_cast<long>(k) * n, mesh[j] + h * k / ncol);
    mesh_steps[j] = 1.0 / ntst;
  }
  store(ntst, 0, 1.0);
  for (int k = 0; k < ic->NFREE; ++k) par_sol_dir[k] = 0.0;
  normalize_bvp_vector(ic, par_index, mesh_rows, u_sol_dir, par_sol_dir, mesh_steps, par_weight,
                       u_weight);
  *no_direction = -1;
  return 0;
}

}  // namespace

int periodic_hopf_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                        int* ntst_read, int* ncol_read, double* par_sol, double* par_sol_dir,
                        int* mesh_rows, double* u_sol, double* u_sol_dir, double* u_sol_rhs_old,
                        double* mesh, double* mesh_steps, int* no_direction, double* par_weight,
                        double* u_weight) {
  return hopf_orbit_start(ic, rc, plain_rhs, PAR, par_index, ntst_read, ncol_read, par_sol,
                          par_sol_dir, mesh_rows, u_sol, u_sol_dir, u_sol_rhs_old, mesh,
                          mesh_steps, no_direction, par_weight, u_weight);
}

int periodic_wave_hopf_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                             int* ntst_read, int* ncol_read, double* par_sol,
                             double* par_sol_dir, int* mesh_rows, double* u_sol,
                             double* u_sol_dir, double* u_sol_rhs_old, double* mesh,
                             double* mesh_steps, int* no_direction, double* par_weight,
                             double* u_weight) {
  return hopf_orbit_start(ic, rc, wave_rhs, PAR, par_index, ntst_read, ncol_read, par_sol,
                          par_sol_dir, mesh_rows, u_sol, u_sol_dir, u_sol_rhs_old, mesh,
                          mesh_steps, no_direction, par_weight, u_weight);
}

int double_period_solution(int_constants* ic, double* PAR, int* ntst_read, int* ncol_read,
                           int* mesh_rows, double* u_sol, double* u_sol_dir, double* mesh) {
  PAR[10] *= 2.0;
  if (rotation_active) PAR[18] *= 2.0;
  const int ntst = *ntst_read, ndim = ic->NDIM;
  const long rows = *mesh_rows;
  for (int j = 0; j < ntst; ++j) {
    mesh[j] /= 2.0;
    mesh[ntst + j] = 0.5 + mesh[j];
  }
  mesh[2 * ntst] = 1.0;
  // The second copy goes on from the end of the first, with the drift of each component; rows
  // are written from the last down, so row ntst is read (for row 2 ntst) before it is
  // overwritten, and the start and end values are kept aside.
  auto append = [&](double* v) {
    std::vector<double> start(ndim), end(ndim);
    for (int i = 0; i < ndim; ++i) {
      start[i] = v[cell(0, i, rows)];
      end[i] = v[cell(ntst, i, rows)];
    }
    for (int j = ntst; j >= 0; --j)
      for (int k = 0; k < *ncol_read; ++k)
        for (int i = 0; i < ndim; ++i) {
          const long c = static_cast<long>(k) * ndim + i;
          v[cell(ntst + j, c, rows)] = end[i] + v[cell(j, c, rows)] - start[i];
        }
  };
  append(u_sol);
  append(u_sol_dir);
  *ntst_read = 2 * ntst;
  return 0;
}
