// The engine's side of a DAE solver plug-in, written for tests: small analytic systems
// F(t, y, y') = 0 with dense Jacobians given as functions, the six C callbacks over them, and
// dense LU factors of the iteration matrices for the solve callback. Every callback catches
// what its work throws and reports status 2, so that no exception reaches the plug-in.
#ifndef TESTS_PLUGINS_DAE_TEST_ENGINE_H
#define TESTS_PLUGINS_DAE_TEST_ENGINE_H

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/plugin_api.h"
#include "plugins/test_engine_support.h"
#include "solver/solver_drivers.h"

namespace dae_test {

using test_engine::Throw;
using test_engine::throwKind;

// F(t, y, y') = 0 with its Jacobians (row-major n x n) and its exact solution.
struct System {
  int n = 0;
  std::function<void(double t, const double* y, const double* yp, double* f)> residuals;
  std::function<void(double t, const double* y, const double* yp, double* dFdy)> jacobianY;
  std::function<void(double t, const double* y, const double* yp, double* dFdyp)> jacobianYp;
  std::function<void(double t, double* y, double* yp)> solution;
};

// x' = -x, x(0) = 1.
inline System decay() {
  System s;
  s.n = 1;
  s.residuals = [](double, const double* y, const double* yp, double* f) { f[0] = yp[0] + y[0]; };
  s.jacobianY = [](double, const double*, const double*, double* j) { j[0] = 1.0; };
  s.jacobianYp = [](double, const double*, const double*, double* j) { j[0] = 1.0; };
  s.solution = [](double t, double* y, double* yp) {
    y[0] = std::exp(-t);
    yp[0] = -y[0];
  };
  return s;
}

// Index 1 with an algebraic variable z: x1' = -x1 + z, x2' = -2 x2, 0 = z - x2, from
// x1 = 0, x2 = 1: x2 = z = e^-2t, x1 = e^-t - e^-2t.
inline System withAlgebraic() {
  System s;
  s.n = 3;
  s.residuals = [](double, const double* y, const double* yp, double* f) {
    f[0] = yp[0] + y[0] - y[2];
    f[1] = yp[1] + 2.0 * y[1];
    f[2] = y[2] - y[1];
  };
  s.jacobianY = [](double, const double*, const double*, double* j) {
    const double v[9] = {1, 0, -1, 0, 2, 0, 0, -1, 1};
    for (int i = 0; i < 9; ++i) j[i] = v[i];
  };
  s.jacobianYp = [](double, const double*, const double*, double* j) {
    const double v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) j[i] = v[i];
  };
  s.solution = [](double t, double* y, double* yp) {
    double a = std::exp(-t), b = std::exp(-2.0 * t);
    y[0] = a - b, y[1] = b, y[2] = b;
    yp[0] = -a + 2.0 * b, yp[1] = -2.0 * b, yp[2] = -2.0 * b;
  };
  return s;
}

// Index 2: x' = z, 0 = x - sin t, from x = 0, z = 1: x = sin t, z = cos t.
inline System indexTwo() {
  System s;
  s.n = 2;
  s.residuals = [](double t, const double* y, const double* yp, double* f) {
    f[0] = yp[0] - y[1];
    f[1] = y[0] - std::sin(t);
  };
  s.jacobianY = [](double, const double*, const double*, double* j) {
    j[0] = 0, j[1] = -1, j[2] = 1, j[3] = 0;
  };
  s.jacobianYp = [](double, const double*, const double*, double* j) {
    j[0] = 1, j[1] = 0, j[2] = 0, j[3] = 0;
  };
  s.solution = [](double t, double* y, double* yp) {
    y[0] = std::sin(t), y[1] = std::cos(t);
    yp[0] = std::cos(t), yp[1] = -std::sin(t);
  };
  return s;
}

enum Callback { EVALUATE, RESIDUALS, JACOBIAN_Y, JACOBIAN_YP, ITERATION_MATRIX, SOLVE, CALLBACK_COUNT };

struct Engine {
  Engine(System s, double t0, int matrices = 1)
      : system(std::move(s)), t(t0), y(system.n), yp(system.n), nmat(matrices), f(system.n),
        dFdy(static_cast<size_t>(system.n) * system.n), dFdyp(dFdy.size()), lu(matrices) {
    system.solution(t0, y.data(), yp.data());
    evaluatedY = y;
    evaluatedYp = yp;
  }

  System system;
  double t;                         // the engine's time value
  std::vector<double> y, yp;        // the arrays the plug-in sees
  std::vector<int> orders;          // the order array, none when empty
  int nmat;
  double evaluatedT = 0.0;          // the point of the last evaluation
  std::vector<double> evaluatedY, evaluatedYp;
  std::vector<double> f, dFdy, dFdyp;
  std::vector<test_engine::DenseLU> lu;  // the iteration matrices' factors

  int counts[CALLBACK_COUNT] = {0, 0, 0, 0, 0, 0};
  Throw throwIn[CALLBACK_COUNT] = {Throw::NONE, Throw::NONE, Throw::NONE, Throw::NONE, Throw::NONE, Throw::NONE};
  // Failures of the engine's work: true fails the callback there.
  std::function<bool(double t)> evaluationFails;
  std::function<bool()> jacobianFails, factorFails, solveFails;
  bool stopRequested = false;
  // What the iteration-matrix and solve callbacks received.
  double lastA = 0.0, lastB = 0.0;
  std::vector<double> lastAv, lastBv;
  bool otherK = false;  // a solve asked for a matrix other than the first

  int handle = 0;
  KUTA::DAESolverDriver* driver = nullptr;

  bool create(KUTA::DAESolverDriver& d);
  void destroy() {
    if (driver) driver->destroy(&handle);
    driver = nullptr;
  }
  ~Engine() { destroy(); }

  void setParameter(const char* name, int type, double value, const char* text = "") {
    driver->set_parameter(&handle, name, &type, &value, text);
  }

  // One step call; returns the driver's status.
  int step(double tout, int mode) {
    driver->step(&handle, &tout, &t, &mode);
    return driver->getStatus();
  }

  // Steps from a (re)start (mode 0, then 1) until tout; the status of the last step, which
  // counts the calls in steps.
  int integrate(double tout, int* steps = nullptr, int mode = 0) {
    int calls = 0;
    int status = KUTA_STATUS_OK;
    while (t != tout && status != KUTA_STATUS_ERROR && calls < 100000) {
      status = step(tout, mode);
      mode = 1;
      ++calls;
    }
    if (steps) *steps = calls;
    return status;
  }

  // Max-norm of y - solution at the engine's time, and the same for y'.
  double error() const {
    std::vector<double> ye(y.size()), ype(y.size());
    system.solution(t, ye.data(), ype.data());
    double e = 0.0;
    for (size_t i = 0; i < y.size(); ++i) e = std::fmax(e, std::fabs(y[i] - ye[i]));
    return e;
  }
  double errorYp() const {
    std::vector<double> ye(y.size()), ype(y.size());
    system.solution(t, ye.data(), ype.data());
    double e = 0.0;
    for (size_t i = 0; i < y.size(); ++i) e = std::fmax(e, std::fabs(yp[i] - ype[i]));
    return e;
  }
};

extern "C" {

static void daeEvaluate(double* t, double* y, double* yp, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    *status = KUTA_STATUS_OK;
    ++e.counts[EVALUATE];
    throwKind(e.throwIn[EVALUATE]);
    e.evaluatedT = *t;
    e.evaluatedY.assign(y, y + e.system.n);
    e.evaluatedYp.assign(yp, yp + e.system.n);
    if (e.evaluationFails && e.evaluationFails(*t)) throw std::string("evaluation failed");
    e.system.residuals(*t, y, yp, e.f.data());
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

static void daeResiduals(double* res, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    ++e.counts[RESIDUALS];
    if (e.stopRequested) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    throwKind(e.throwIn[RESIDUALS]);
    for (int i = 0; i < e.system.n; ++i) res[i] = e.f[i];
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

static void daeJacobianY(void*, void*, void*, void*, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    *status = KUTA_STATUS_OK;
    ++e.counts[JACOBIAN_Y];
    throwKind(e.throwIn[JACOBIAN_Y]);
    if (e.jacobianFails && e.jacobianFails()) throw std::string("Jacobian failed");
    e.system.jacobianY(e.evaluatedT, e.evaluatedY.data(), e.evaluatedYp.data(), e.dFdy.data());
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

static void daeJacobianYp(void*, void*, void*, void*, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    *status = KUTA_STATUS_OK;
    ++e.counts[JACOBIAN_YP];
    throwKind(e.throwIn[JACOBIAN_YP]);
    e.system.jacobianYp(e.evaluatedT, e.evaluatedY.data(), e.evaluatedYp.data(), e.dFdyp.data());
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

// M_k := b bv[k] dF/dy + a av[k] dF/dy', factorised.
static void daeIterationMatrix(double* a, double* av, double* b, double* bv, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    ++e.counts[ITERATION_MATRIX];
    throwKind(e.throwIn[ITERATION_MATRIX]);
    e.lastA = *a, e.lastB = *b;
    e.lastAv.assign(av, av + e.nmat);
    e.lastBv.assign(bv, bv + e.nmat);
    for (int k = 0; k < e.nmat; ++k) {
      std::vector<double> m(e.dFdy.size());
      for (size_t i = 0; i < m.size(); ++i) m[i] = *b * bv[k] * e.dFdy[i] + *a * av[k] * e.dFdyp[i];
      if ((e.factorFails && e.factorFails()) || !e.lu[k].factor(e.system.n, std::move(m))) {
        *status = KUTA_STATUS_ERROR;
        return;
      }
    }
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

static void daeSolve(double* x, double* b, int* k, void* user, int* status) {
  Engine& e = *static_cast<Engine*>(user);
  try {
    *status = KUTA_STATUS_OK;
    ++e.counts[SOLVE];
    throwKind(e.throwIn[SOLVE]);
    if (*k != 0) e.otherK = true;
    if (*k < 0 || *k >= e.nmat || (e.solveFails && e.solveFails())) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    e.lu[*k].solve(b, x);
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
  }
}

}  // extern "C"

inline bool Engine::create(KUTA::DAESolverDriver& d) {
  driver = &d;
  int n = system.n;
  d.create(&handle, &n, daeEvaluate, daeResiduals, daeJacobianY, daeJacobianYp, daeIterationMatrix, daeSolve, &t,
           y.data(), yp.data(), orders.empty() ? nullptr : orders.data(), &nmat, this);
  if (d.isError()) driver = nullptr;
  return driver != nullptr;
}

}  // namespace dae_test

#endif
