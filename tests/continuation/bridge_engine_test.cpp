// The engine operations that the bridge of pexa stands on, on small ODE models: name lookups,
// residuals and the two Jacobians over their patterns against central differences, parameter
// derivatives, the NLA driver of a missing library, and the simulation task's error flag.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "solver/dae.h"
#include "solver/solver_drivers.h"
#include "solver/sparse_matrix_direct.h"
#include "solver/sparsity_pattern.h"
#include "tasks/simulate.h"

namespace {

// Exercises engine operations on small models from the bridge fixture folder. Sheet loads a named
// model from a file, marks it non-dynamic and builds a consistency-checked FlowSheet. The tests
// resolve variables by name, compare the sparse Jacobians dF/dy and dF/dy' and the parameter
// derivatives with central differences of the residuals, ask for a solver library that does not
// exist, and run a steady-state Simulate task. The residuals helper fixes t at 0 and sets y and y'
// first. The tests call it at the base point before any Jacobian or derivative, so those are taken
// at the values set last.
const std::string DATA = std::string(KUTA_TEST_DATA_DIR) + "/continuation/bridge";

// A workspace on the bridge fixtures and the build's plug-in folder, and a FlowSheet checked
// as a steady-state problem.
struct Sheet {
  KUTA::WorkSpace workspace{(DATA + ";").c_str(), (std::string(KUTA_PLUGIN_DIR) + ";").c_str()};
  std::ostringstream report;
  KUTA::FlowSheet* sheet = nullptr;

  // If the file or the model is missing, sheet stays null; each test checks it before use and
  // prints report, which holds the consistency messages.
  Sheet(const char* file, const char* name) {
    KUTA::File* f = workspace.getFile(file, false);
    if (!f) return;
    KUTA::Model* model = f->findModel(name);
    if (!model) return;
    model->setAttribute("Dynamic", boost::any(false));  // as the bridge does
    sheet = new KUTA::FlowSheet(model);
    sheet->checkConsistency(report);
  }
  ~Sheet() { delete sheet; }
};

// The dense matrix (rows equations, columns variables, column-major) of the structural entries
// of m, and the structure itself.
void dense(KUTA::Matrix* m, int n, std::vector<double>* values, std::vector<bool>* structural) {
  // Fills an n by n column-major matrix at index i + n*j. A transposed pattern stores variables as
  // its rows, so row and column swap: stored row 2, column 0 lands at equation 0, variable 2.
  values->assign(static_cast<size_t>(n) * n, 0.0);
  structural->assign(static_cast<size_t>(n) * n, false);
  KUTA::SparsityPattern* p = m->getPattern();
  const bool transposed = p->isTransposed();
  for (int r = 0; r < p->storedRows(); ++r) {
    for (int k = p->getRowStarts()[r]; k < p->getRowStarts()[r + 1]; ++k) {
      const int c = p->getColumns()[k];
      const int i = transposed ? c : r, j = transposed ? r : c;
      (*values)[i + static_cast<size_t>(n) * j] = *m->getElements()[k];
      (*structural)[i + static_cast<size_t>(n) * j] = true;
    }
  }
}

std::vector<double> residuals(KUTA::DAE* dae, const std::vector<double>& y,
                              const std::vector<double>& yp) {
  const double t = 0.0;
  dae->setValues(&t, y.data(), yp.data());
  std::vector<double> res(y.size());
  dae->getResiduals(res.data());
  return res;
}

TEST(BridgeEngine, NamesResolveToParametersAndNothingElse) {
  Sheet s("algebraic", "G");
  ASSERT_TRUE(s.sheet && s.sheet->isOk()) << s.report.str();
  EXPECT_EQ(s.sheet->getVariable("nosuch"), nullptr);
  EXPECT_EQ(s.sheet->getVariable("a +"), nullptr);
  KUTA::EqNode* a = s.sheet->getVariable("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(s.sheet->getVariable("a"), a);
  EXPECT_EQ(*a->getActiveValue(), 2.0);
  KUTA::DAE* dae = s.sheet->getDAE();
  ASSERT_NE(dae, nullptr);
  EXPECT_EQ(dae->numberOfVariables(), 3);
  EXPECT_EQ(dae->numberOfEquations(), 3);
  // A variable found by name shares its value with the DAE's variable.
  KUTA::EqNode* x = s.sheet->getVariable("x");
  ASSERT_NE(x, nullptr);
  bool shared = false;
  // The test compares value addresses, not values, so a write through either node is seen through
  // the other.
  for (int j = 0; j < 3; ++j) shared = shared || dae->getVariable(j)->getValuePtr() == x->getValuePtr();
  EXPECT_TRUE(shared);
}

TEST(BridgeEngine, JacobiansOverTheirPatternsMatchCentralDifferences) {
  Sheet s("algebraic", "G");
  ASSERT_TRUE(s.sheet && s.sheet->isOk()) << s.report.str();
  KUTA::DAE* dae = s.sheet->getDAE();
  const int n = dae->numberOfVariables();
  ASSERT_EQ(n, 3);
  const std::vector<double> y = {0.7, -1.3, 0.4}, yp = {0.25, -0.5, 1.5};
  SmartPtr<KUTA::Matrix> jy = new KUTA::SparseMatrixDirect(dae->patternY());
  SmartPtr<KUTA::Matrix> jyp = new KUTA::SparseMatrixDirect(dae->patternYp());
  residuals(dae, y, yp);
  dae->jacobianY(jy.get());
  dae->jacobianYp(jyp.get());
  std::vector<double> dy, dyp;
  std::vector<bool> sy, syp;
  dense(jy.get(), n, &dy, &sy);
  dense(jyp.get(), n, &dyp, &syp);

  // With h 1e-6, the central difference has a truncation error of order h squared and a rounding
  // error of order 1e-10, both well under the 1e-8 tolerance.
  const double h = 1e-6;
  for (int j = 0; j < n; ++j) {
    for (int which = 0; which < 2; ++which) {
      std::vector<double> y1 = y, y2 = y, yp1 = yp, yp2 = yp;
      (which == 0 ? y1 : yp1)[j] += h;
      (which == 0 ? y2 : yp2)[j] -= h;
      const std::vector<double> r1 = residuals(dae, y1, yp1), r2 = residuals(dae, y2, yp2);
      for (int i = 0; i < n; ++i) {
        const double fd = (r1[i] - r2[i]) / (2 * h);
        const size_t at = i + static_cast<size_t>(n) * j;
        SCOPED_TRACE("equation " + std::to_string(i) + (which ? ", derivative " : ", variable ") +
                     std::to_string(j));
        EXPECT_NEAR((which == 0 ? dy : dyp)[at], fd, 1e-8);
        // Outside the pattern the dense matrix holds 0, so the residuals must not move at all
        // there: an exact zero difference, not a near one.
        if (!(which == 0 ? sy : syp)[at]) {
          EXPECT_EQ(fd, 0.0);
        }
      }
    }
  }
  // The variable w has no time derivative: its column of dF/dy' holds no entry.
  int with_derivative = 0;
  // The count runs over the whole matrix, so exactly two entries of dF/dy' may be structural.
  for (bool b : syp) with_derivative += b;
  EXPECT_EQ(with_derivative, 2);
}

TEST(BridgeEngine, ParameterDerivativesMatchCentralDifferences) {
  Sheet s("algebraic", "G");
  ASSERT_TRUE(s.sheet && s.sheet->isOk()) << s.report.str();
  KUTA::DAE* dae = s.sheet->getDAE();
  const std::vector<double> y = {0.7, -1.3, 0.4}, yp = {0.0, 0.0, 0.0};
  for (const char* name : {"a", "b"}) {
    KUTA::EqNode* p = s.sheet->getVariable(name);
    ASSERT_NE(p, nullptr);
    const double p0 = *p->getActiveValue(), h = 1e-6;
    // Each parameter is moved by plus and minus h and then restored, and residuals runs once more
    // so that derivative is taken at the restored point.
    p->setValue(p0 + h);
    const std::vector<double> r1 = residuals(dae, y, yp);
    p->setValue(p0 - h);
    const std::vector<double> r2 = residuals(dae, y, yp);
    p->setValue(p0);
    residuals(dae, y, yp);
    for (int j = 0; j < 3; ++j) {
      SCOPED_TRACE(std::string(name) + ", equation " + std::to_string(j));
      EXPECT_NEAR(dae->getEquation(j)->derivative(p), (r1[j] - r2[j]) / (2 * h), 1e-8);
    }
  }
}

TEST(BridgeEngine, MissingSolverLibraryGivesAnInvalidDriverWithItsMessage) {
  Sheet s("other_solver", "S");
  // A missing library still yields a driver object; it reports itself invalid and its message
  // names the requested library.
  KUTA::NLASolverDriver* driver = s.workspace.getNLASolver("nosuch_solver");
  ASSERT_NE(driver, nullptr);
  EXPECT_FALSE(driver->isValid());
  EXPECT_NE(std::string(driver->getMessage()).find("nosuch_solver"), std::string::npos)
      << driver->getMessage();
  EXPECT_TRUE(s.workspace.getNLASolver("sundials")->isValid())
      << s.workspace.getNLASolver("sundials")->getMessage();
}

TEST(BridgeEngine, SteadyStateTaskFlagsAFailedSolve) {
  for (const char* file : {"quadratic", "no_steady_state"}) {
    SCOPED_TRACE(file);
    // The first letter picks the model, Q for quadratic and N for no_steady_state; an error is
    // expected only for the latter.
    Sheet s(file, file[0] == 'q' ? "Q" : "N");
    ASSERT_TRUE(s.sheet && s.sheet->isOk()) << s.report.str();
    std::ostringstream text;
    KUTA::Comm out(text, 1);
    KUTA::Simulate task(s.sheet, 0.0, 0.0, 0.0, nullptr, &out, nullptr);
    task.task();
    EXPECT_EQ(task.hasError(), file[0] == 'n') << text.str();
    if (file[0] == 'q') {
      EXPECT_NEAR(*s.sheet->getVariable("x")->getActiveValue(), 1.0, 1e-6);  // KINSOL's tolerance
    }
  }
}

}  // namespace
