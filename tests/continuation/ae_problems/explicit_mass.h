// The mass matrix of an explicit system u' = f(u), supplied the way the bridge to the
// modelling engine supplies it: minus the identity, set by every derivative evaluation.
#ifndef TESTS_CONTINUATION_AE_PROBLEMS_EXPLICIT_MASS_H
#define TESTS_CONTINUATION_AE_PROBLEMS_EXPLICIT_MASS_H

#include <cstddef>
#include <vector>

#include "continuation/mass_matrix.h"

inline void supply_explicit_mass_matrix(int ndim) {
  static std::vector<double> mass;
  mass.assign(static_cast<std::size_t>(ndim) * ndim, 0.0);
  for (int i = 0; i < ndim; ++i) mass[i + static_cast<std::size_t>(ndim) * i] = -1.0;
  bridge_mass_matrix = mass.data();
}

#endif
