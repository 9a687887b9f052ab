// A deterministic NLP and MINLP solver for tests: a fixed number of projected gradient steps
// that call every engine callback in a fixed order, so that the fronts' counts, dumps and texts
// are known. The two families share one table of instances.
//
// Create asks each of the three Jacobian callbacks for its entry count and coordinates. Each
// solve then makes "Iterations" passes (default 1); pass k: the variables callback at x, the
// objectives, equalities and inequalities callbacks, then each Jacobian callback with all four
// outputs at once (count, coordinates and values, which must agree with create's count and
// coordinates), then x := x - Step * (column sums of the objective Jacobian), kept within the
// bounds ("Step" default 0, so x stays). After the last pass the variables callback is called
// once more at x. A failed callback ends the solve with an error naming it.
//
// Parameters: "Iterations" and "Step" (numbers); "Warn" makes a solve end with a warning,
// "Fail" with an error; "FailCreate" is refused, which ends the creation of the solver. Every
// other parameter is accepted and its message tells its name, type, value and text.
//
// Every entry call is appended to a trace, one line each ("ks_minlp_create_ n 3 nObj 1 nEq 0
// nIneq 0 contvector 1 0 1", "ks_nlp_set_parameter_ MaxIterations: type 2 value 100 text ''",
// "ks_nlp_solve_", "ks_nlp_destroy_"); test_nlp_trace_ hands the trace over and clears it.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "plugins/plugin_support.h"

namespace {

struct Jacobian {
  ks_nlp_jacobian_t callback = nullptr;
  int rows = 0;
  int nnz = 0;
  std::vector<int> rowOf, columnOf;
};

struct Solver {
  int n = 0, nObj = 0, nEq = 0, nIneq = 0;
  ks_nlp_values_t variables = nullptr, objectives = nullptr, equalities = nullptr, inequalities = nullptr;
  Jacobian objective, equality, inequality;
  double* x = nullptr;
  double* lower = nullptr;
  double* upper = nullptr;
  void* user = nullptr;
  int iterations = 1;
  double step = 0.0;
  bool warn = false;
  bool fail = false;
};

std::map<int, Solver> solvers;
int lastHandle = 0;
std::string trace;

void traceLine(const std::string& line) { trace += line + "\n"; }

void fail(int* status, char* message, const char* format, const char* what, int value) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(text, sizeof text, format, what, value);
  report(status, message, KUTA_STATUS_ERROR, text);
}

// The count and coordinates of one Jacobian; false when the engine answers something outside it.
bool readStructure(Jacobian& j, int n, ks_nlp_jacobian_t callback, int rows, void* user) {
  j.callback = callback;
  j.rows = rows;
  j.nnz = 0;
  if (!callback) return rows == 0;
  callback(&j.nnz, nullptr, nullptr, nullptr, user);
  if (j.nnz < 0) return false;
  j.rowOf.assign(static_cast<size_t>(j.nnz) + 1, -1);
  j.columnOf.assign(static_cast<size_t>(j.nnz) + 1, -1);
  callback(nullptr, j.rowOf.data(), j.columnOf.data(), nullptr, user);
  for (int e = 0; e < j.nnz; ++e)
    if (j.rowOf[e] < 0 || j.rowOf[e] >= rows || j.columnOf[e] < 0 || j.columnOf[e] >= n) return false;
  return true;
}

// All four outputs at once: the count and coordinates must be create's.
bool readJacobian(const Jacobian& j, std::vector<double>& values, void* user) {
  if (!j.callback) return true;
  int nnz = -1;
  std::vector<int> rows(static_cast<size_t>(j.nnz) + 1, -1), cols(static_cast<size_t>(j.nnz) + 1, -1);
  values.assign(static_cast<size_t>(j.nnz) + 1, NAN);
  j.callback(&nnz, rows.data(), cols.data(), values.data(), user);
  if (nnz != j.nnz) return false;
  for (int e = 0; e < nnz; ++e)
    if (rows[e] != j.rowOf[e] || cols[e] != j.columnOf[e] || !std::isfinite(values[e])) return false;
  return true;
}

bool callValues(ks_nlp_values_t callback, std::vector<double>& values, int count, void* user) {
  if (!callback) return true;
  int st = KUTA_STATUS_OK;
  values.assign(static_cast<size_t>(count) + 1, 0.0);
  callback(values.data(), user, &st);
  return st != KUTA_STATUS_ERROR;
}

void solveWith(Solver& s, int* status, char* message) {
  std::vector<double> f, g, h, jf, jg, jh;
  for (int k = 0; k < s.iterations; ++k) {
    int st = KUTA_STATUS_OK;
    s.variables(s.x, s.user, &st);
    if (st == KUTA_STATUS_ERROR) return fail(status, message, "%s callback failed in pass %d", "variables", k);
    if (!callValues(s.objectives, f, s.nObj, s.user))
      return fail(status, message, "%s callback failed in pass %d", "objectives", k);
    if (!callValues(s.equalities, g, s.nEq, s.user))
      return fail(status, message, "%s callback failed in pass %d", "equalities", k);
    if (!callValues(s.inequalities, h, s.nIneq, s.user))
      return fail(status, message, "%s callback failed in pass %d", "inequalities", k);
    if (!readJacobian(s.objective, jf, s.user))
      return fail(status, message, "the %s Jacobian is not the one of create in pass %d", "objective", k);
    if (!readJacobian(s.equality, jg, s.user))
      return fail(status, message, "the %s Jacobian is not the one of create in pass %d", "equality", k);
    if (!readJacobian(s.inequality, jh, s.user))
      return fail(status, message, "the %s Jacobian is not the one of create in pass %d", "inequality", k);
    std::vector<double> gradient(static_cast<size_t>(s.n) + 1, 0.0);
    for (int e = 0; e < s.objective.nnz; ++e) gradient[s.objective.columnOf[e]] += jf[e];
    for (int i = 0; i < s.n; ++i) {
      double xi = s.x[i] - s.step * gradient[i];
      if (s.lower) xi = std::max(xi, s.lower[i]);
      if (s.upper) xi = std::min(xi, s.upper[i]);
      s.x[i] = xi;
    }
  }
  int st = KUTA_STATUS_OK;
  s.variables(s.x, s.user, &st);
  if (st == KUTA_STATUS_ERROR)
    return report(status, message, KUTA_STATUS_ERROR, "variables callback failed at the end");
  if (s.fail) return report(status, message, KUTA_STATUS_ERROR, "test solver error requested");
  if (s.warn) return report(status, message, KUTA_STATUS_WARNING, "test solver warning requested");
  report(status, message, KUTA_STATUS_OK, "");
}

void unknownHandle(int* status, char* message) { report(status, message, KUTA_STATUS_ERROR, "unknown handle"); }

void create(const char* entry, int* handle, int* n, int* contvector, int* nObj, int* nEq, int* nIneq,
            ks_nlp_values_t variables, ks_nlp_values_t objectives, ks_nlp_values_t equalities,
            ks_nlp_values_t inequalities, ks_nlp_jacobian_t objectiveJacobian, ks_nlp_jacobian_t equalityJacobian,
            ks_nlp_jacobian_t inequalityJacobian, double* x, double* lower, double* upper, void* user, int* status,
            char* message) {
  std::string line = std::string(entry) + " n " + std::to_string(*n) + " nObj " + std::to_string(*nObj) + " nEq " +
                     std::to_string(*nEq) + " nIneq " + std::to_string(*nIneq);
  if (contvector) {
    line += " contvector";
    for (int i = 0; i < *n; ++i) line += " " + std::to_string(contvector[i]);
  }
  traceLine(line);
  if (*n < 0 || *nObj < 0 || *nEq < 0 || *nIneq < 0 || !variables)
    return report(status, message, KUTA_STATUS_ERROR, "invalid arguments to create");
  Solver s;
  s.n = *n;
  s.nObj = *nObj;
  s.nEq = *nEq;
  s.nIneq = *nIneq;
  s.variables = variables;
  s.objectives = objectives;
  s.equalities = equalities;
  s.inequalities = inequalities;
  s.x = x;
  s.lower = lower;
  s.upper = upper;
  s.user = user;
  if (!readStructure(s.objective, s.n, objectiveJacobian, s.nObj, user) ||
      !readStructure(s.equality, s.n, equalityJacobian, s.nEq, user) ||
      !readStructure(s.inequality, s.n, inequalityJacobian, s.nIneq, user))
    return report(status, message, KUTA_STATUS_ERROR, "a Jacobian has entries outside its matrix");
  *handle = ++lastHandle;
  solvers[*handle] = s;
  report(status, message, KUTA_STATUS_OK, "");
}

void solve(const char* entry, int* handle, int* status, char* message) {
  traceLine(entry);
  auto it = solvers.find(*handle);
  if (it == solvers.end()) return unknownHandle(status, message);
  solveWith(it->second, status, message);
}

void setParameter(const char* entry, int* handle, const char* name, int* type, double* value, const char* text,
                  int* status, char* message) {
  char echo[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(echo, sizeof echo, "%s: type %d value %g text '%s'", name, *type, *value, text);
  traceLine(std::string(entry) + " " + echo);
  auto it = solvers.find(*handle);
  if (it == solvers.end()) return unknownHandle(status, message);
  Solver& s = it->second;
  std::string key = name;
  bool number = *type == KUTA_PARAMETER_REAL || *type == KUTA_PARAMETER_INTEGER;
  if (key == "FailCreate") return report(status, message, KUTA_STATUS_ERROR, "test solver refuses FailCreate");
  if (key == "Warn") s.warn = true;
  if (key == "Fail") s.fail = true;
  if ((key == "Iterations" || key == "Step") && !number)
    return report(status, message, KUTA_STATUS_ERROR, "test solver: a number is needed");
  if (key == "Iterations") s.iterations = static_cast<int>(*value);
  if (key == "Step") s.step = *value;
  report(status, message, KUTA_STATUS_OK, echo);
}

void destroy(const char* entry, int* handle, int* status, char* message) {
  traceLine(entry);
  solvers.erase(*handle);
  report(status, message, KUTA_STATUS_OK, "");
}

}  // namespace

KUTA_PLUGIN_ENTRY void ks_nlp_create_(int* handle, int* n, int* nObj, int* nEq, int* nIneq, ks_nlp_values_t variables,
                                      ks_nlp_values_t objectives, ks_nlp_values_t equalities,
                                      ks_nlp_values_t inequalities, ks_nlp_jacobian_t objectiveJacobian,
                                      ks_nlp_jacobian_t equalityJacobian, ks_nlp_jacobian_t inequalityJacobian,
                                      double* x, double* lower, double* upper, void* user, int* status,
                                      char* message) {
  create("ks_nlp_create_", handle, n, nullptr, nObj, nEq, nIneq, variables, objectives, equalities, inequalities,
         objectiveJacobian, equalityJacobian, inequalityJacobian, x, lower, upper, user, status, message);
}
KUTA_PLUGIN_ENTRY void ks_nlp_solve_(int* handle, int* status, char* message) {
  solve("ks_nlp_solve_", handle, status, message);
}
KUTA_PLUGIN_ENTRY void ks_nlp_set_parameter_(int* handle, const char* name, int* type, double* value,
                                             const char* text, int* status, char* message) {
  setParameter("ks_nlp_set_parameter_", handle, name, type, value, text, status, message);
}
KUTA_PLUGIN_ENTRY void ks_nlp_destroy_(int* handle, int* status, char* message) {
  destroy("ks_nlp_destroy_", handle, status, message);
}

KUTA_PLUGIN_ENTRY void ks_minlp_create_(int* handle, int* n, int* contvector, int* nObj, int* nEq, int* nIneq,
                                        ks_nlp_values_t variables, ks_nlp_values_t objectives,
                                        ks_nlp_values_t equalities, ks_nlp_values_t inequalities,
                                        ks_nlp_jacobian_t objectiveJacobian, ks_nlp_jacobian_t equalityJacobian,
                                        ks_nlp_jacobian_t inequalityJacobian, double* x, double* lower,
                                        double* upper, void* user, int* status, char* message) {
  if (!contvector) return report(status, message, KUTA_STATUS_ERROR, "no contvector");
  create("ks_minlp_create_", handle, n, contvector, nObj, nEq, nIneq, variables, objectives, equalities,
         inequalities, objectiveJacobian, equalityJacobian, inequalityJacobian, x, lower, upper, user, status,
         message);
}
KUTA_PLUGIN_ENTRY void ks_minlp_solve_(int* handle, int* status, char* message) {
  solve("ks_minlp_solve_", handle, status, message);
}
KUTA_PLUGIN_ENTRY void ks_minlp_set_parameter_(int* handle, const char* name, int* type, double* value,
                                               const char* text, int* status, char* message) {
  setParameter("ks_minlp_set_parameter_", handle, name, type, value, text, status, message);
}
KUTA_PLUGIN_ENTRY void ks_minlp_destroy_(int* handle, int* status, char* message) {
  destroy("ks_minlp_destroy_", handle, status, message);
}

// The trace of entry calls so far, cut to fit size characters with the NUL; then cleared.
KUTA_PLUGIN_ENTRY void test_nlp_trace_(char* buffer, int* size) {
  if (*size <= 0) return;
  std::snprintf(buffer, static_cast<size_t>(*size), "%s", trace.c_str());
  trace.clear();
}
