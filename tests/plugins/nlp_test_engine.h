// The engine side of an NLP or MINLP plug-in for the plug-in tests: small programs written as
// analytic functions with their Jacobians, the seven callbacks over them with a log of their
// order and injectable faults, and one plug-in instance driven through its driver.
#ifndef TESTS_PLUGINS_NLP_TEST_ENGINE_H
#define TESTS_PLUGINS_NLP_TEST_ENGINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/smart_ptr.h"
#include "solver/solver_drivers.h"

namespace nlptest {
using Values = std::function<void(const double* x, double* out)>;
using Coordinates = std::vector<std::pair<int, int>>;

// One set of values (objectives, equalities or inequalities) with its Jacobian: the values and
// the dense row-major Jacobian as functions of x, and the Jacobian's entries in storage order
// (all of them, row by row, when none are listed and noEntries is not set).
struct Block {
  Block() = default;
  Block(int r, Values v, Values j, Coordinates e = {}, bool none = false)
      : rows(r), values(std::move(v)), jacobian(std::move(j)), entries(std::move(e)), noEntries(none) {}
  int rows = 0;
  Values values;
  Values jacobian;
  Coordinates entries;
  bool noEntries = false;
};

struct Program {
  std::vector<double> x, lower, upper;
  Block objectives, equalities, inequalities;
  int n() const { return static_cast<int>(x.size()); }
};

// The engine: the unknowns the variables callback set, a log of the callbacks in order
// ('v' variables, 'f' 'g' 'h' values, 'F' 'G' 'H' Jacobian values) and the faults to inject.
struct Engine {
  Program program;
  std::vector<double> current;
  std::string log;
  int variablesCalls = 0;
  int failFromVariablesCall = -1;  // from this variables call on, every value callback fails
  int failOnlyVariablesCall = -1;  // this variables call alone fails (counting every call, from 0)
  char throwIn = 0;                // the callback (a log letter, or 's' for a structure query) that throws
  bool leaveJacobianUnwritten = false;
  // Points whose objective can be evaluated but whose objective Jacobian cannot (left unwritten):
  // a gradient whose difference steps meet a simulation that fails.
  std::vector<std::vector<double>> objectiveJacobianFailsAt;
  // The points the objective Jacobian was read at, in order.
  std::vector<std::vector<double>> objectiveJacobianPoints;

  explicit Engine(Program p) : program(std::move(p)) {
    for (Block* b : {&program.objectives, &program.equalities, &program.inequalities})
      if (b->entries.empty() && !b->noEntries)
        for (int i = 0; i < b->rows; ++i)
          for (int j = 0; j < program.n(); ++j) b->entries.emplace_back(i, j);
  }

  bool failing() const { return failFromVariablesCall >= 0 && variablesCalls >= failFromVariablesCall; }

  void values(char letter, const Block& b, double* out, int* status) {
    log += letter;
    if (throwIn == letter) throw std::runtime_error("thrown by the engine");
    if (failing()) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    b.values(current.data(), out);
  }

  void jacobian(char letter, const Block& b, int* nnz, int* rows, int* cols, double* values) {
    if (nnz) *nnz = static_cast<int>(b.entries.size());
    if (rows && cols) {
      if (throwIn == 's') throw std::runtime_error("thrown by the engine");
      for (size_t k = 0; k < b.entries.size(); ++k) {
        rows[k] = b.entries[k].first;
        cols[k] = b.entries[k].second;
      }
    }
    if (values) {
      log += letter;
      if (throwIn == letter) throw std::runtime_error("thrown by the engine");
      if (leaveJacobianUnwritten) return;
      if (letter == 'F') {
        objectiveJacobianPoints.push_back(current);
        if (std::find(objectiveJacobianFailsAt.begin(), objectiveJacobianFailsAt.end(), current) !=
            objectiveJacobianFailsAt.end())
          return;
      }
      std::vector<double> dense(static_cast<size_t>(b.rows * program.n()));
      b.jacobian(current.data(), dense.data());
      for (size_t k = 0; k < b.entries.size(); ++k)
        values[k] = dense[static_cast<size_t>(b.entries[k].first * program.n() + b.entries[k].second)];
    }
  }
};

inline Engine& engineOf(void* user) { return *static_cast<Engine*>(user); }

inline void variablesCallback(double* x, void* user, int* status) {
  Engine& e = engineOf(user);
  e.log += 'v';
  if (e.throwIn == 'v') throw std::runtime_error("thrown by the engine");
  int call = static_cast<int>(std::count(e.log.begin(), e.log.end(), 'v')) - 1;
  if (e.failing() || call == e.failOnlyVariablesCall) {
    *status = KUTA_STATUS_ERROR;
    return;
  }
  ++e.variablesCalls;
  e.current.assign(x, x + e.program.n());
}
inline void objectivesCallback(double* f, void* user, int* status) {
  engineOf(user).values('f', engineOf(user).program.objectives, f, status);
}
inline void equalitiesCallback(double* g, void* user, int* status) {
  engineOf(user).values('g', engineOf(user).program.equalities, g, status);
}
inline void inequalitiesCallback(double* h, void* user, int* status) {
  engineOf(user).values('h', engineOf(user).program.inequalities, h, status);
}
inline void objectiveJacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user) {
  engineOf(user).jacobian('F', engineOf(user).program.objectives, nnz, rows, cols, values);
}
inline void equalityJacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user) {
  engineOf(user).jacobian('G', engineOf(user).program.equalities, nnz, rows, cols, values);
}
inline void inequalityJacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user) {
  engineOf(user).jacobian('H', engineOf(user).program.inequalities, nnz, rows, cols, values);
}

// One instance of an NLP or MINLP plug-in over an engine; the x given at create is the
// engine's start point, which the plug-in may overwrite. A MINLP instance gives contvector
// (0 for an integer unknown, 1 for a continuous one).
template <class Driver>
struct Instance {
  SmartPtr<Driver> driver = new Driver();
  Engine engine;
  std::vector<double> x;
  std::vector<int> contvector;
  int handle = -1;

  Instance(Program p, const char* library, const char* dir, std::vector<int> integers = {})
      : engine(std::move(p)), x(engine.program.x), contvector(std::move(integers)) {
    if (driver->load(library, dir)) ADD_FAILURE() << driver->getMessage();
    Program& q = engine.program;
    int n = q.n(), nObj = q.objectives.rows, nEq = q.equalities.rows, nIneq = q.inequalities.rows;
    if constexpr (std::is_same_v<Driver, KUTA::MINLPSolverDriver>)
      driver->create(&handle, &n, contvector.data(), &nObj, &nEq, &nIneq, variablesCallback, objectivesCallback,
                     equalitiesCallback, inequalitiesCallback, objectiveJacobianCallback, equalityJacobianCallback,
                     inequalityJacobianCallback, x.data(), q.lower.data(), q.upper.data(), &engine);
    else
      driver->create(&handle, &n, &nObj, &nEq, &nIneq, variablesCallback, objectivesCallback, equalitiesCallback,
                     inequalitiesCallback, objectiveJacobianCallback, equalityJacobianCallback,
                     inequalityJacobianCallback, x.data(), q.lower.data(), q.upper.data(), &engine);
  }
  // An instance whose create failed, or that a test destroyed and marked with -1, is left alone.
  ~Instance() {
    if (handle >= 0) driver->destroy(&handle);
  }

  int set(const char* name, int type, double value, const char* text = "") {
    driver->set_parameter(&handle, name, &type, &value, text);
    return driver->getStatus();
  }
  int setAccuracies(double accuracy) {
    return std::max(set("RelativeAccuracy", KUTA_PARAMETER_REAL, accuracy),
                    set("AbsoluteAccuracy", KUTA_PARAMETER_REAL, accuracy));
  }
  int solve() {
    driver->solve(&handle);
    return driver->getStatus();
  }
  std::string message() const { return driver->getMessage(); }
};

// Central differences of a block's values against its analytic Jacobian at x.
inline void expectJacobianMatchesDifferences(const Block& b, std::vector<double> x, const char* what) {
  const double step = 1e-6;
  int n = static_cast<int>(x.size());
  std::vector<double> dense(static_cast<size_t>(b.rows * n)), up(b.rows), down(b.rows);
  b.jacobian(x.data(), dense.data());
  for (int j = 0; j < n; ++j) {
    double xj = x[j];
    x[j] = xj + step;
    b.values(x.data(), up.data());
    x[j] = xj - step;
    b.values(x.data(), down.data());
    x[j] = xj;
    for (int i = 0; i < b.rows; ++i)
      EXPECT_NEAR(dense[static_cast<size_t>(i * n + j)], (up[i] - down[i]) / (2 * step), 1e-6)
          << what << " row " << i << " column " << j;
  }
}

}  // namespace nlptest

#endif
