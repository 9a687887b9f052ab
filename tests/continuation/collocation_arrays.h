// Helpers of the collocation tests: meshes and solution arrays filled from a function of t.
#ifndef TESTS_CONTINUATION_COLLOCATION_ARRAYS_H
#define TESTS_CONTINUATION_COLLOCATION_ARRAYS_H

#include <functional>
#include <random>
#include <vector>

#include "continuation/constants.h"

namespace collocation_test {

// A mesh of ntst intervals whose steps vary at random between 0.5 and 1.5 of the mean.
inline std::vector<double> random_mesh(int ntst, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(0.5, 1.5);
  std::vector<double> mesh(ntst + 1, 0.0);
  for (int j = 1; j <= ntst; ++j) mesh[j] = mesh[j - 1] + dist(gen);
  const double total = mesh[ntst];
  for (int j = 1; j < ntst; ++j) mesh[j] /= total;
  mesh[ntst] = 1.0;
  return mesh;
}

inline std::vector<double> uniform(int ntst) {
  std::vector<double> mesh(ntst + 1);
  for (int j = 0; j <= ntst; ++j) mesh[j] = static_cast<double>(j) / ntst;
  return mesh;
}

// mesh_steps with one spare entry at the end, as the driver allocates them.
inline std::vector<double> steps_of(const std::vector<double>& mesh) {
  std::vector<double> steps(mesh.size(), 0.0);
  for (size_t j = 0; j + 1 < mesh.size(); ++j) steps[j] = mesh[j + 1] - mesh[j];
  return steps;
}

// Stored point i of interval j, as the collocation code computes it.
inline double point(const std::vector<double>& mesh, int j, int i, int ncol) {
  return mesh[j] + (static_cast<double>(i) / ncol) * (mesh[j + 1] - mesh[j]);
}

// Collocation array of rows rows (at least ntst + 1) holding f(t, k) at every stored point.
inline std::vector<double> sample(const std::vector<double>& mesh, int ncol, int ndim, int rows,
                                  const std::function<double(double, int)>& f) {
  const int ntst = static_cast<int>(mesh.size()) - 1;
  std::vector<double> u(static_cast<size_t>(rows) * ndim * ncol, 0.0);
  for (int j = 0; j < ntst; ++j)
    for (int i = 0; i < ncol; ++i)
      for (int k = 0; k < ndim; ++k) u[j + rows * (i * ndim + k)] = f(point(mesh, j, i, ncol), k);
  for (int k = 0; k < ndim; ++k) u[ntst + rows * k] = f(1.0, k);
  return u;
}

inline int_constants constants(int ndim, int ntst, int ncol) {
  int_constants ic{};
  ic.NDIM = ndim;
  ic.NTST = ntst;
  ic.NCOL = ncol;
  ic.NDIM_BASE = ndim;
  ic.N_NODES = 1;
  return ic;
}

}  // namespace collocation_test

#endif
