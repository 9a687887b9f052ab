// A small nonlinear boundary-value problem with analytic derivatives for the tests of the
// collocation system, and the full-dimension matrix of a set-up in the layout of its dump.
#ifndef TESTS_CONTINUATION_COLLOCATION_PROBLEM_H
#define TESTS_CONTINUATION_COLLOCATION_PROBLEM_H

#include <cmath>
#include <random>
#include <vector>

#include "collocation_arrays.h"
#include "continuation/constants.h"

namespace collocation_test {

// Coefficients of the problem, filled at random by make_problem; the entries read them.
struct problem_coefficients {
  int n = 1;
  std::vector<double> M;     // n by n, row-major: f = M u + ...
  std::vector<double> P, Q;  // boundary conditions by u(0) and u(1), NBC by n row-major
  std::vector<double> S;     // integral conditions, NINT by n row-major
  int rhs_calls = 0, bc_calls = 0, ic_calls = 0;
  int fail_rhs_at = -1;  // call number of the right-hand side that returns 5
};
inline problem_coefficients problem;

// f_c = sum_d M_cd u_d + PAR[0] sin(u_c) + PAR[1] u_(c+1)^2 + 0.3 (c+1) PAR[2] + 0.1 u_old_c.
inline int test_rhs(int_constants*, real_constants*, int n, double* u, double* u_old, int*,
                    double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  if (problem.rhs_calls++ == problem.fail_rhs_at)
    return 5;
  for (int c = 0; c < n; ++c) {
    const int next = (c + 1) % n;
    double value = 0.3 * (c + 1) * PAR[2] + 0.1 * u_old[c] + PAR[0] * std::sin(u[c]) +
                   PAR[1] * u[next] * u[next];
    for (int d = 0; d < n; ++d) value += problem.M[c * n + d] * u[d];
    f[c] = value;
    if (ijac >= 1) {
      for (int d = 0; d < n; ++d) dfdu[c + n * d] = problem.M[c * n + d];
      dfdu[c + n * c] += PAR[0] * std::cos(u[c]);
      dfdu[c + n * next] += 2.0 * PAR[1] * u[next];
    }
    if (ijac >= 2) {
      for (int p = 0; p < NPARX; ++p) dfdp[c + n * p] = 0.0;
      dfdp[c + n * 0] = std::sin(u[c]);
      dfdp[c + n * 1] = u[next] * u[next];
      dfdp[c + n * 2] = 0.3 * (c + 1);
    }
  }
  return 0;
}

// bc_r = sum_d (P_rd u0_d + Q_rd u1_d) + 0.1 (r+1) PAR[r mod 3] + 0.05 u0_(r mod n)^2.
inline int test_bc(int_constants*, real_constants*, int n, double* PAR, int*, int nbc, double* u0,
                   double* u1, double* f, int ijac, double* dbc) {
  ++problem.bc_calls;
  for (int r = 0; r < nbc; ++r) {
    const int k = r % n;
    double value = 0.1 * (r + 1) * PAR[r % 3] + 0.05 * u0[k] * u0[k];
    for (int d = 0; d < n; ++d)
      value += problem.P[r * n + d] * u0[d] + problem.Q[r * n + d] * u1[d];
    f[r] = value;
    if (ijac == 0)
      continue;
    for (int c = 0; c < 2 * n + NPARX; ++c) dbc[r + nbc * c] = 0.0;
    for (int d = 0; d < n; ++d) {
      dbc[r + nbc * d] = problem.P[r * n + d];
      dbc[r + nbc * (n + d)] = problem.Q[r * n + d];
    }
    dbc[r + nbc * k] += 0.1 * u0[k];
    dbc[r + nbc * (2 * n + r % 3)] = 0.1 * (r + 1);
  }
  return 0;
}

// ic_r = sum_d S_rd u_d + 0.2 u_k u_old_k + 0.1 u_dot_k + 0.05 u_prime_old_k + 0.5 PAR[(r+1)
// mod 3] u_k, k = r mod n.
inline int test_ic(int_constants*, real_constants*, int n, double* PAR, int*, int nint, double* u,
                   double* u_old, double* u_dot, double* u_prime_old, double* f, int ijac,
                   double* dint) {
  ++problem.ic_calls;
  for (int r = 0; r < nint; ++r) {
    const int k = r % n, p = (r + 1) % 3;
    double value =
        0.2 * u[k] * u_old[k] + 0.1 * u_dot[k] + 0.05 * u_prime_old[k] + 0.5 * PAR[p] * u[k];
    for (int d = 0; d < n; ++d) value += problem.S[r * n + d] * u[d];
    f[r] = value;
    if (ijac == 0)
      continue;
    for (int c = 0; c < n + NPARX; ++c) dint[r + nint * c] = 0.0;
    for (int d = 0; d < n; ++d) dint[r + nint * d] = problem.S[r * n + d];
    dint[r + nint * k] += 0.2 * u_old[k] + 0.5 * PAR[p];
    dint[r + nint * (n + p)] = 0.5 * u[k];
  }
  return 0;
}

// The state of one collocation system: constants and every array the solver reads.
struct collocation_case {
  int_constants ic{};
  real_constants rc{};
  int mesh_rows = 0;
  double PAR[PAR_SIZE] = {};
  int par_index[PAR_SIZE] = {};
  std::vector<double> mesh, steps, u_sol, u_sol_old, u_sol_dir, u_sol_rhs_old, u_sol_diff,
      u_sol_corr, par_sol, par_sol_old, par_sol_dir, par_weight, u_weight, end_corr, C0, C1;
};

// Random problem and point of the given sizes (NFREE = NBC + NINT + 1 - n).
inline collocation_case make_problem(int n, int ntst, int ncol, int nbc, int nint, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  problem = problem_coefficients{};
  problem.n = n;
  for (int i = 0; i < n * n; ++i) problem.M.push_back(unit(gen));
  for (int i = 0; i < nbc * n; ++i) {
    problem.P.push_back(unit(gen));
    problem.Q.push_back(unit(gen));
  }
  for (int i = 0; i < nint * n; ++i) problem.S.push_back(unit(gen));

  collocation_case c;
  c.ic = constants(n, ntst, ncol);
  c.ic.IPS = 4;
  c.ic.NBC = nbc;
  c.ic.NINT = nint;
  c.ic.NFREE = nbc + nint + 1 - n;
  c.ic.NWTN = 3;
  c.mesh_rows = ntst + 1;
  for (int q = 0; q < c.ic.NFREE; ++q) c.par_index[q] = q;
  c.mesh = random_mesh(ntst, seed + 1);
  c.steps = steps_of(c.mesh);
  const size_t size = static_cast<size_t>(c.mesh_rows) * n * ncol;
  auto random_array = [&](double scale) {
    std::vector<double> v(size);
    for (double& x : v) x = scale * unit(gen);
    return v;
  };
  c.u_sol = random_array(1.0);
  c.u_sol_old = c.u_sol;
  for (double& x : c.u_sol_old) x += 0.1 * unit(gen);
  c.u_sol_dir = random_array(1.0);
  c.u_sol_rhs_old = random_array(1.0);
  c.u_sol_diff = random_array(1.0);
  c.u_sol_corr.assign(size, 0.0);
  for (int q = 0; q < NPARX; ++q) {
    c.par_sol.push_back(0.5 * unit(gen));
    c.par_sol_old.push_back(c.par_sol.back() + 0.05 * unit(gen));
    c.par_sol_dir.push_back(unit(gen));
    c.par_weight.push_back(1.0 + 0.5 * unit(gen));
  }
  for (int d = 0; d < n; ++d) c.u_weight.push_back(1.0 + 0.5 * unit(gen));
  c.end_corr.assign(nbc + nint + 1, 0.0);
  c.C0.assign(n * n, 0.0);
  c.C1.assign(n * n, 0.0);
  return c;
}

// The full-dimension matrix (column-major, rows NTST COLL_ROWS + BORDER_ROWS) in the layout
// of the jacobian dump, from the blocks of a set-up.
inline std::vector<double> full_matrix(const int_constants& ic, const std::vector<double>& AA,
                                       const std::vector<double>& BB, const std::vector<double>& CC,
                                       const std::vector<double>& DD, int* size) {
  const int n = ic.NDIM, N = ic.NTST, nf = ic.NFREE;
  const int cr = ic.NCOL * n, cc = (ic.NCOL + 1) * n, br = ic.NBC + ic.NINT + 1;
  const int S = N * cr + br;
  *size = S;
  std::vector<double> J(static_cast<size_t>(S) * S, 0.0);
  auto at = [&](int r, int c) -> double& { return J[r + static_cast<size_t>(S) * c]; };
  for (int j = 0; j < N; ++j)
    for (int r = 0; r < cr; ++r) {
      for (int c = 0; c < cc; ++c) at(j * cr + r, j * cr + c) = AA[(j * cr + r) * cc + c];
      for (int q = 0; q < nf; ++q) at(j * cr + r, N * cr + n + q) = BB[(j * cr + r) * nf + q];
    }
  for (int b = 0; b < br; ++b) {
    for (int j = 0; j < N; ++j)
      for (int c = 0; c < cc; ++c) at(N * cr + b, j * cr + c) += CC[(j * br + b) * cc + c];
    for (int q = 0; q < nf; ++q) at(N * cr + b, N * cr + n + q) = DD[b * nf + q];
  }
  return J;
}

}  // namespace collocation_test

#endif
