// The parameter output of the cubic problem: it checks every point it is given against the
// exact solution u1 = t^3 + (p - 1) t (p = PAR[0] + PAR[1]) at all stored points and appends
// "p error" to "cubic_check.txt" (the mesh from the query context of the run).
#include <cmath>
#include <cstdio>

#include "continuation/query_context.h"
#include "continuation/user_functions.h"

int user_parameter_output(int ndim, double* u, double* PAR) {
  const int_constants* ic = query_int_constants;
  const double* steps = query_mesh_steps;
  if (!ic || !steps) return 1;
  const int ntst = ic->NTST, ncol = ic->NCOL;
  const long rows = ntst + 1;
  const double p = PAR[0] + PAR[1];
  double error = 0.0, t0 = 0.0;
  auto exact = [p](double t) { return t * t * t + (p - 1.0) * t; };
  for (int j = 0; j < ntst; ++j) {
    for (int i = 0; i < ncol; ++i) {
      const double t = t0 + steps[j] * i / ncol;
      error = std::fmax(error, std::fabs(u[j + rows * (static_cast<long>(i) * ndim)] - exact(t)));
    }
    t0 += steps[j];
  }
  error = std::fmax(error, std::fabs(u[ntst] - exact(1.0)));
  std::FILE* f = std::fopen("cubic_check.txt", "a");
  if (!f) return 1;
  std::fprintf(f, "%.17g %.3e\n", p, error);
  std::fclose(f);
  return 0;
}
