// The engine's side of an NLA solver plug-in, written for tests: small analytic systems whose
// residuals and sparse Jacobians are given as functions, the five C callbacks over them, and a
// dense LU with partial pivoting for the solve callback. Every callback catches what its work
// throws and reports status 2, so that no exception reaches the plug-in.
#ifndef TESTS_PLUGINS_NLA_TEST_ENGINE_H
#define TESTS_PLUGINS_NLA_TEST_ENGINE_H

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/plugin_api.h"
#include "plugins/test_engine_support.h"
#include "solver/solver_drivers.h"

namespace nla_test {

// F(x) = 0 with a fixed sparsity pattern; the Jacobian's values follow the pattern's order.
struct System {
  int n = 0;
  std::vector<int> rows, cols;
  std::function<void(const double* x, double* f)> residuals;
  std::function<void(const double* x, double* values)> jacobian;
};

// x^2 = c.
inline System square(double c) {
  System s;
  s.n = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [c](const double* x, double* f) { f[0] = x[0] * x[0] - c; };
  s.jacobian = [](const double* x, double* v) { v[0] = 2.0 * x[0]; };
  return s;
}

// x^3 - x: roots -1, 0 and 1.
inline System cubic() {
  System s;
  s.n = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [](const double* x, double* f) { f[0] = x[0] * x[0] * x[0] - x[0]; };
  s.jacobian = [](const double* x, double* v) { v[0] = 3.0 * x[0] * x[0] - 1.0; };
  return s;
}

// The chosen solution of the chain below.
inline double chainSolution(int i) { return 1.0 + 0.5 * std::sin(0.1 * i); }

// x(i)^3 + x(i) + 2 x(i) - x(i-1) - x(i+1) = b(i), with b computed from chainSolution.
inline System chain(int n) {
  auto lhs = [n](const double* x, int i) {
    double v = x[i] * x[i] * x[i] + x[i] + 2.0 * x[i];
    if (i > 0) v -= x[i - 1];
    if (i + 1 < n) v -= x[i + 1];
    return v;
  };
  std::vector<double> solution(n), b(n);
  for (int i = 0; i < n; ++i) solution[i] = chainSolution(i);
  for (int i = 0; i < n; ++i) b[i] = lhs(solution.data(), i);
  System s;
  s.n = n;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s.rows.push_back(i), s.cols.push_back(i - 1);
    s.rows.push_back(i), s.cols.push_back(i);
    if (i + 1 < n) s.rows.push_back(i), s.cols.push_back(i + 1);
  }
  s.residuals = [n, lhs, b](const double* x, double* f) {
    for (int i = 0; i < n; ++i) f[i] = lhs(x, i) - b[i];
  };
  s.jacobian = [n](const double* x, double* v) {
    int e = 0;
    for (int i = 0; i < n; ++i) {
      if (i > 0) v[e++] = -1.0;
      v[e++] = 3.0 * x[i] * x[i] + 3.0;
      if (i + 1 < n) v[e++] = -1.0;
    }
  };
  return s;
}

using test_engine::DenseLU;
using test_engine::Throw;
using test_engine::throwKind;

enum Callback { EVALUATE, RESIDUALS, JACOBIAN, SOLVE, PRODUCT, CALLBACK_COUNT };

struct Engine {
  explicit Engine(System s, std::vector<double> start)
      : system(std::move(s)), x(std::move(start)), lower(system.n, -1e300), upper(system.n, 1e300),
        variables(x), f(system.n), values(system.rows.size()) {}

  System system;
  std::vector<double> x, lower, upper;  // the arrays the plug-in sees
  std::vector<double> variables;         // the unknowns as the last evaluate set them
  std::vector<double> f;                 // residuals at the last evaluation
  std::vector<double> values;            // the kept Jacobian
  DenseLU lu;
  bool factored = false;

  int counts[CALLBACK_COUNT] = {0, 0, 0, 0, 0};
  int countRequests = 0, coordinateRequests = 0, valueCopies = 0;
  Throw throwIn[CALLBACK_COUNT] = {Throw::NONE, Throw::NONE, Throw::NONE, Throw::NONE, Throw::NONE};
  std::function<bool(const double*)> evaluationFails;  // true: the evaluate callback fails there
  bool stopRequested = false;
  int stopAt = 0;  // from this residuals call on (counted from 1) a stop is requested; 0: never
  std::string productError;  // the first failure of the product callback, which has no status

  int handle = 0;
  KUTA::NLASolverDriver* driver = nullptr;

  // create through the driver; true when the plug-in accepted it.
  bool create(KUTA::NLASolverDriver& d);
  void destroy() {
    if (driver) driver->destroy(&handle);
    driver = nullptr;
  }
  ~Engine() { destroy(); }

  double maxError(const std::function<double(int)>& solution) const {
    double e = 0.0;
    for (int i = 0; i < system.n; ++i) e = std::fmax(e, std::fabs(variables[i] - solution(i)));
    return e;
  }

  void setParameter(const char* name, int type, double value, const char* text = "") {
    driver->set_parameter(&handle, name, &type, &value, text);
  }
};

extern "C" {

static void engineEvaluate(double* x, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    ++e.counts[EVALUATE];
    throwKind(e.throwIn[EVALUATE]);
    e.variables.assign(x, x + e.system.n);
    if (e.evaluationFails && e.evaluationFails(x)) throw std::string("evaluation failed");
    e.system.residuals(x, e.f.data());
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

static void engineResiduals(double* res, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    ++e.counts[RESIDUALS];
    if (e.stopRequested || (e.stopAt > 0 && e.counts[RESIDUALS] >= e.stopAt)) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    throwKind(e.throwIn[RESIDUALS]);
    for (int i = 0; i < e.system.n; ++i) res[i] = e.f[i];
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

static void engineJacobian(int* nnz, int* rows, int* cols, double* values, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    if (nnz) {
      ++e.countRequests;
      *nnz = static_cast<int>(e.system.rows.size());
      return;
    }
    if (rows && cols) {
      ++e.coordinateRequests;
      for (size_t k = 0; k < e.system.rows.size(); ++k) rows[k] = e.system.rows[k], cols[k] = e.system.cols[k];
      return;
    }
    ++e.counts[JACOBIAN];
    throwKind(e.throwIn[JACOBIAN]);
    e.system.jacobian(e.variables.data(), e.values.data());
    e.factored = false;
    if (values) {
      ++e.valueCopies;
      for (size_t k = 0; k < e.values.size(); ++k) values[k] = e.values[k];
    }
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

static void engineSolve(double* x, double* b, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    ++e.counts[SOLVE];
    throwKind(e.throwIn[SOLVE]);
    if (!e.factored) {
      int n = e.system.n;
      std::vector<double> dense(static_cast<size_t>(n) * n, 0.0);
      for (size_t k = 0; k < e.values.size(); ++k) dense[e.system.rows[k] * n + e.system.cols[k]] += e.values[k];
      if (!e.lu.factor(n, std::move(dense))) {
        *status = KUTA_STATUS_ERROR;
        return;
      }
      e.factored = true;
    }
    e.lu.solve(b, x);
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

// y := beta * y + alpha * J^T x.
static void engineProduct(double* alpha, double* x, double* beta, double* y, void* user) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    ++e.counts[PRODUCT];
    throwKind(e.throwIn[PRODUCT]);
    for (int j = 0; j < e.system.n; ++j) y[j] *= *beta;
    for (size_t k = 0; k < e.values.size(); ++k) y[e.system.cols[k]] += *alpha * e.values[k] * x[e.system.rows[k]];
  } catch (...) {
    if (e.productError.empty()) e.productError = "product failed";
  }
}

}  // extern "C"

inline bool Engine::create(KUTA::NLASolverDriver& d) {
  driver = &d;
  int n = system.n;
  d.create(&handle, &n, engineEvaluate, engineResiduals, engineJacobian, engineSolve, engineProduct, x.data(),
           lower.data(), upper.data(), this);
  if (d.isError()) driver = nullptr;
  return driver != nullptr;
}

}  // namespace nla_test

#endif
