// A deterministic NLA solver for tests: a damped Newton iteration with a fixed damping factor
// that calls every engine callback in a fixed order, so that its counts and dumps are known.
//
// Each solve first asks the Jacobian callback for its entry count (with every pointer given,
// checking that only the count is written) and for the coordinates. Then, from k = 0: evaluate
// at x, read the residuals, stop when k > 0 and their max-norm is at most the tolerance;
// otherwise evaluate the Jacobian with its values, form J^T r through the product callback and
// check it against the values, solve J dx = r and step x -= damping * dx. So every solve makes
// at least one Newton step.
//
// Parameters: "Tolerance" (default 1e-10), "MaxIterations" (50), "Damping" (1); "Warn" makes
// a converged solve end with a warning, "Fail" with an error; "FailCreate" is refused, which
// ends the creation of the solver. Every other parameter is accepted and its message tells
// its name, type, value and text. Create fails when a lower bound lies above its upper bound.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "plugins/plugin_support.h"

namespace {

struct Solver {
  int n = 0;
  ks_nla_evaluate_t evaluate = nullptr;
  ks_nla_residuals_t residuals = nullptr;
  ks_nla_jacobian_t jacobian = nullptr;
  ks_nla_solve_cb_t solve = nullptr;
  ks_nla_product_t product = nullptr;
  double* x = nullptr;
  void* user = nullptr;
  double tolerance = 1e-10;
  int maxIterations = 50;
  double damping = 1.0;
  bool warn = false;
  bool fail = false;
};

std::map<int, Solver> solvers;
int lastHandle = 0;

void fail(int* status, char* message, const char* format, int value) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(text, sizeof text, format, value);
  report(status, message, KUTA_STATUS_ERROR, text);
}

void solveWith(Solver& s, int* status, char* message) {
  int st = KUTA_STATUS_OK;
  // The count alone, even with every other pointer given.
  int nnz = -1;
  std::vector<int> probe(1, -7);
  double probeValue = -7.0;
  s.jacobian(&nnz, probe.data(), probe.data(), &probeValue, s.user, &st);
  if (st == KUTA_STATUS_ERROR || nnz < 0) return report(status, message, KUTA_STATUS_ERROR, "no Jacobian count");
  if (probe[0] != -7 || probeValue != -7.0)
    return report(status, message, KUTA_STATUS_ERROR, "the Jacobian count request wrote more than the count");
  std::vector<int> rows(static_cast<size_t>(nnz) + 1), cols(static_cast<size_t>(nnz) + 1);
  s.jacobian(nullptr, rows.data(), cols.data(), nullptr, s.user, &st);
  if (st == KUTA_STATUS_ERROR) return report(status, message, KUTA_STATUS_ERROR, "no Jacobian coordinates");
  for (int e = 0; e < nnz; ++e)
    if (rows[e] < 0 || rows[e] >= s.n || cols[e] < 0 || cols[e] >= s.n)
      return fail(status, message, "Jacobian entry %d lies outside the system", e);

  const size_t n = static_cast<size_t>(s.n);
  std::vector<double> r(n + 1), dx(n + 1), values(static_cast<size_t>(nnz) + 1), y(n + 1), expected(n + 1);
  for (int k = 0;; ++k) {
    st = KUTA_STATUS_OK;
    s.evaluate(s.x, s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "evaluation failed at iteration %d", k);
    s.residuals(r.data(), s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "residuals failed at iteration %d", k);
    double norm = 0.0;
    for (size_t i = 0; i < n; ++i) norm = std::fmax(norm, std::fabs(r[i]));
    if (k > 0 && norm <= s.tolerance) break;
    if (k >= s.maxIterations) return fail(status, message, "no convergence in %d iterations", k);

    s.jacobian(nullptr, nullptr, nullptr, values.data(), s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "Jacobian failed at iteration %d", k);
    // y := 0 * y + 1 * J^T r, against the same sum over the entries.
    double alpha = 1.0, beta = 0.0;
    double scale = 0.0;
    for (size_t j = 0; j < n; ++j) y[j] = 1e300, expected[j] = 0.0;
    for (int e = 0; e < nnz; ++e) {
      expected[cols[e]] += values[e] * r[rows[e]];
      scale = std::fmax(scale, std::fabs(values[e] * r[rows[e]]));
    }
    s.product(&alpha, r.data(), &beta, y.data(), s.user);
    for (size_t j = 0; j < n; ++j)
      if (!(std::fabs(y[j] - expected[j]) <= 1e-12 * (1.0 + scale)))
        return fail(status, message, "the product callback disagrees with the Jacobian at iteration %d", k);

    s.solve(dx.data(), r.data(), s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "linear solve failed at iteration %d", k);
    for (size_t i = 0; i < n; ++i) s.x[i] -= s.damping * dx[i];
  }
  if (s.fail) return report(status, message, KUTA_STATUS_ERROR, "test solver error requested");
  if (s.warn) return report(status, message, KUTA_STATUS_WARNING, "test solver warning requested");
  report(status, message, KUTA_STATUS_OK, "");
}

void unknownHandle(int* status, char* message) { report(status, message, KUTA_STATUS_ERROR, "unknown handle"); }

}  // namespace

KUTA_PLUGIN_ENTRY void ks_nla_create_(int* handle, int* n, ks_nla_evaluate_t evaluate, ks_nla_residuals_t residuals,
                                      ks_nla_jacobian_t jacobian, ks_nla_solve_cb_t solve, ks_nla_product_t product,
                                      double* x, double* lower, double* upper, void* user, int* status,
                                      char* message) {
  if (*n < 0) return report(status, message, KUTA_STATUS_ERROR, "negative number of unknowns");
  for (int i = 0; i < *n; ++i)
    if (lower[i] > upper[i]) return fail(status, message, "lower bound above upper bound for unknown %d", i);
  Solver s;
  s.n = *n;
  s.evaluate = evaluate;
  s.residuals = residuals;
  s.jacobian = jacobian;
  s.solve = solve;
  s.product = product;
  s.x = x;
  s.user = user;
  *handle = ++lastHandle;
  solvers[*handle] = s;
  report(status, message, KUTA_STATUS_OK, "");
}

KUTA_PLUGIN_ENTRY void ks_nla_solve_(int* handle, int* status, char* message) {
  auto it = solvers.find(*handle);
  if (it == solvers.end()) return unknownHandle(status, message);
  solveWith(it->second, status, message);
}

KUTA_PLUGIN_ENTRY void ks_nla_set_parameter_(int* handle, const char* name, int* type, double* value,
                                             const char* text, int* status, char* message) {
  auto it = solvers.find(*handle);
  if (it == solvers.end()) return unknownHandle(status, message);
  Solver& s = it->second;
  std::string key = name;
  bool number = *type == KUTA_PARAMETER_REAL || *type == KUTA_PARAMETER_INTEGER;
  if (key == "FailCreate") return report(status, message, KUTA_STATUS_ERROR, "test solver refuses FailCreate");
  if (key == "Warn") s.warn = true;
  if (key == "Fail") s.fail = true;
  if ((key == "Tolerance" || key == "MaxIterations" || key == "Damping") && !number)
    return report(status, message, KUTA_STATUS_ERROR, "test solver: a number is needed");
  if (key == "Tolerance") s.tolerance = *value;
  if (key == "MaxIterations") s.maxIterations = static_cast<int>(*value);
  if (key == "Damping") s.damping = *value;
  char echo[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(echo, sizeof echo, "%s: type %d value %g text '%s'", name, *type, *value, text);
  report(status, message, KUTA_STATUS_OK, echo);
}

KUTA_PLUGIN_ENTRY void ks_nla_destroy_(int* handle, int* status, char* message) {
  solvers.erase(*handle);
  report(status, message, KUTA_STATUS_OK, "");
}
