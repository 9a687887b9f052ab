// A deterministic DAE solver for tests: implicit Euler steps of a fixed size, each solved by a
// full Newton iteration through the engine's callbacks, so that every point the engine sees is
// known in advance.
//
// A step (modes 0 and 1) goes from the current time tc to t1 := tc + StepSize, or to tout when
// that lies closer or less than 1e-9 StepSize beyond (then t1 is tout exactly). Newton from y1 := y(tc): evaluate at (t1, y1,
// (y1 - y(tc)) / h), read the residuals and stop when their max-norm is at most Tolerance;
// otherwise ask for dF/dy and dF/dy', for the iteration matrices with a = 1/h, b = 1, and
// solve with the last of them (k = nmat - 1, whose weights av and bv are 1; the others get
// weights 2 + k and -(2 + k), so a solve with a wrong matrix does not converge), then
// y1 -= dx. Mode 0 starts from the engine's y at the given t; mode 1 goes on from the
// solver's own last step. Mode 2 interpolates linearly inside the last step, which is exact
// for the implicit Euler solution: y := y(tc) + (tout - tc) / h (y1 - y(tc)), y' := the
// step's slope; it evaluates nothing.
//
// Parameters: "StepSize" (default 0.1), "Tolerance" (1e-12), "MaxIterations" (20), and
// "Matrices", which sets the number of iteration matrices through the count the engine passed
// at creation. Every other parameter is accepted. Create refuses a system without equations.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "plugins/plugin_support.h"

namespace {

struct Solver {
  int n = 0;
  ks_dae_evaluate_t evaluate = nullptr;
  ks_dae_residuals_t residuals = nullptr;
  ks_dae_jacobian_t jacobianY = nullptr;
  ks_dae_jacobian_t jacobianYp = nullptr;
  ks_dae_iteration_matrix_t iterationMatrix = nullptr;
  ks_dae_solve_cb_t solve = nullptr;
  double* y = nullptr;
  double* yp = nullptr;
  int* nmat = nullptr;
  void* user = nullptr;
  double stepSize = 0.1;
  double tolerance = 1e-12;
  int maxIterations = 20;
  // The solver's own state: the current point and the step that reached it.
  bool started = false;
  bool stepped = false;
  double t = 0.0;
  double tBefore = 0.0;
  std::vector<double> current, slope, before;
};

std::map<int, Solver> solvers;
int lastHandle = 0;

void fail(int* status, char* message, const char* format, double value) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(text, sizeof text, format, value);
  report(status, message, KUTA_STATUS_ERROR, text);
}

void implicitEulerStep(Solver& s, double tout, double* t, int* status, char* message) {
  const size_t n = static_cast<size_t>(s.n);
  double t1 = s.t + s.stepSize;
  // Steps that add up to tout but for rounding end there.
  if (t1 >= tout - 1e-9 * s.stepSize) t1 = tout;
  const double h = t1 - s.t;
  std::vector<double> y1(s.current), yp1(n), res(n), dx(n);
  const int m = *s.nmat;
  std::vector<double> av(static_cast<size_t>(m)), bv(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k) {
    av[static_cast<size_t>(k)] = k == m - 1 ? 1.0 : 2.0 + k;
    bv[static_cast<size_t>(k)] = k == m - 1 ? 1.0 : -(2.0 + k);
  }
  for (int iteration = 0;; ++iteration) {
    for (size_t i = 0; i < n; ++i) yp1[i] = (y1[i] - s.current[i]) / h;
    int st = KUTA_STATUS_OK;
    s.evaluate(&t1, y1.data(), yp1.data(), s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "evaluation failed at t = %.17g", t1);
    s.residuals(res.data(), s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "residuals failed at t = %.17g", t1);
    double norm = 0.0;
    for (size_t i = 0; i < n; ++i) norm = std::fmax(norm, std::fabs(res[i]));
    if (norm <= s.tolerance) break;
    if (iteration >= s.maxIterations) return fail(status, message, "no convergence at t = %.17g", t1);
    s.jacobianY(nullptr, nullptr, nullptr, nullptr, s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "dF/dy failed at t = %.17g", t1);
    s.jacobianYp(nullptr, nullptr, nullptr, nullptr, s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "dF/dy' failed at t = %.17g", t1);
    double a = 1.0 / h, b = 1.0;
    s.iterationMatrix(&a, av.data(), &b, bv.data(), s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "iteration matrix failed at t = %.17g", t1);
    int k = m - 1;
    s.solve(dx.data(), res.data(), &k, s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "linear solve failed at t = %.17g", t1);
    for (size_t i = 0; i < n; ++i) y1[i] -= dx[i];
  }
  s.before = s.current;
  s.tBefore = s.t;
  s.current = y1;
  s.slope = yp1;
  s.t = t1;
  s.stepped = true;
  for (size_t i = 0; i < n; ++i) s.y[i] = y1[i], s.yp[i] = yp1[i];
  *t = t1;
  report(status, message, KUTA_STATUS_OK, "");
}

void interpolate(Solver& s, double tout, double* t, int* status, char* message) {
  if (!s.stepped || tout < s.tBefore || tout > s.t)
    return fail(status, message, "no step to interpolate in at t = %.17g", tout);
  const double share = (tout - s.tBefore) / (s.t - s.tBefore);
  for (size_t i = 0; i < s.current.size(); ++i) {
    s.y[i] = s.before[i] + share * (s.current[i] - s.before[i]);
    s.yp[i] = s.slope[i];
  }
  *t = tout;
  report(status, message, KUTA_STATUS_OK, "");
}

void step(Solver& s, double tout, double* t, int mode, int* status, char* message) {
  if (mode == 2) return interpolate(s, tout, t, status, message);
  if (mode == 0) {
    s.started = true;
    s.stepped = false;
    s.t = *t;
    s.current.assign(s.y, s.y + s.n);
  } else if (!s.started) {
    return report(status, message, KUTA_STATUS_ERROR, "step mode 1 before a start");
  }
  if (tout < s.t) return fail(status, message, "tout lies before t = %.17g", s.t);
  if (tout == s.t) {
    *t = s.t;
    return report(status, message, KUTA_STATUS_OK, "");
  }
  implicitEulerStep(s, tout, t, status, message);
}

void unknownHandle(int* status, char* message) { report(status, message, KUTA_STATUS_ERROR, "unknown handle"); }

}  // namespace

KUTA_PLUGIN_ENTRY void ks_dae_create_(int* handle, int* n, ks_dae_evaluate_t evaluate, ks_dae_residuals_t residuals,
                                      ks_dae_jacobian_t jacobianY, ks_dae_jacobian_t jacobianYp,
                                      ks_dae_iteration_matrix_t iterationMatrix, ks_dae_solve_cb_t solve, double*,
                                      double* y, double* yp, int*, int* nmat, void* user, int* status,
                                      char* message) {
  if (*n <= 0) return report(status, message, KUTA_STATUS_ERROR, "the test DAE solver needs equations");
  Solver s;
  s.n = *n;
  s.evaluate = evaluate;
  s.residuals = residuals;
  s.jacobianY = jacobianY;
  s.jacobianYp = jacobianYp;
  s.iterationMatrix = iterationMatrix;
  s.solve = solve;
  s.y = y;
  s.yp = yp;
  s.nmat = nmat;
  s.user = user;
  *nmat = 1;
  *handle = ++lastHandle;
  solvers[*handle] = s;
  report(status, message, KUTA_STATUS_OK, "");
}

KUTA_PLUGIN_ENTRY void ks_dae_step_(int* handle, double* tout, double* t, int* mode, int* status, char* message) {
  auto it = solvers.find(*handle);
  if (it == solvers.end()) return unknownHandle(status, message);
  if (*mode < 0 || *mode > 2) return report(status, message, KUTA_STATUS_ERROR, "unknown step mode");
  step(it->second, *tout, t, *mode, status, message);
}

KUTA_PLUGIN_ENTRY void ks_dae_set_parameter_(int* handle, const char* name, int* type, double* value, const char*,
                                             int* status, char* message) {
  auto it = solvers.find(*handle);
  if (it == solvers.end()) return unknownHandle(status, message);
  Solver& s = it->second;
  const std::string key = name;
  const bool number = *type == KUTA_PARAMETER_REAL || *type == KUTA_PARAMETER_INTEGER;
  if ((key == "StepSize" || key == "Tolerance" || key == "MaxIterations" || key == "Matrices") && !number)
    return report(status, message, KUTA_STATUS_ERROR, "the test DAE solver needs a number");
  if (key == "StepSize") {
    if (!(*value > 0.0)) return report(status, message, KUTA_STATUS_ERROR, "StepSize must be positive");
    s.stepSize = *value;
  }
  if (key == "Tolerance") s.tolerance = *value;
  if (key == "MaxIterations") s.maxIterations = static_cast<int>(*value);
  if (key == "Matrices") {
    if (!(*value >= 1.0 && *value <= 16.0))
      return report(status, message, KUTA_STATUS_ERROR, "Matrices must lie between 1 and 16");
    *s.nmat = static_cast<int>(*value);
  }
  report(status, message, KUTA_STATUS_OK, "");
}

KUTA_PLUGIN_ENTRY void ks_dae_destroy_(int* handle, int* status, char* message) {
  solvers.erase(*handle);
  report(status, message, KUTA_STATUS_OK, "");
}
