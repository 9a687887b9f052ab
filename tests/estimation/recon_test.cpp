// The reconciliation problem over a hand-built splitter a - b - c = 0: its slots, set-up,
// guess file, gradients (against central differences) and solves through ipopt_kuta.so
// (against the linear reconciliation formula, balance_reconciliation.py, and scipy's optimum
// of the Cauchy objective, robust_reconciliation.py).
#include "estimation/recon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/comm.h"
#include "estimation/csv_fixture.h"
#include "estimation/reconciliation_flowsheet.h"
#include "flowsheet/device_fixture.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "solver/dense_matrix.h"
#include "solver/nla.h"
#include "solver/nlp_solver.h"
#include "solver/solver_drivers.h"
#include "tasks/run_data.h"

namespace {

using KUTA::EqNode;
using KUTA::VarNode;

const std::string kDataDir = std::string(KUTA_TEST_DATA_DIR) + "/estimation/recon";

// A Comm over a string.
struct Output {
  explicit Output(int level = 0) : out(text, level) {}
  std::ostringstream text;
  KUTA::Comm out;
};

// Sets a member of an option group of the model (added when missing).
void setOption(KUTA::Model* model, const char* group, const char* name, const boost::any& value) {
  KUTA::Model* g = model->getAttribute(group);
  KUTA::Model* member = g->getAttribute(name);
  if (!member) {
    member = new KUTA::Model(name, KUTA::Model::TYPE_ATTRIBUTE);
    g->addAttribute(member);
  }
  member->setValue(value);
}

void setOption(KUTA::Model* model, const char* name, const boost::any& value) {
  model->getAttribute(name)->setValue(value);
}

// The Reconciliation Rec of balance.ktl with a, b, c given value nodes, the model equation
// a - b - c = 0 and SPECIFY equations b = kb, c = kc whose constants fix the FREE entries.
// measured lists the reconciled variables with their single sample and variance.
struct Balance {
  struct Measured {
    const char* name;
    double sample, variance;
  };

  Balance(const std::vector<const char*>& freeNames, const std::vector<Measured>& measured)
      : workspace(kDataDir.c_str(), (std::string(KUTA_PLUGIN_DIR) + ";" + KUTA_TEST_PLUGIN_DIR).c_str()),
        model(workspace.getFile("balance", false)->findModel("Rec")),
        sheet(model) {
    for (const char* name : {"a", "b", "c"}) {
      VarNode* v = DeviceModels::fill(sheet.findChild(name), 1)[0];
      v->setDefault(1.0);
      v->setValue(1.0);
      nodes.push_back(v);
      sheet.getVariableList().push_back(v);
    }
    kb = EqNode::makeReal(0.0);
    kc = EqNode::makeReal(0.0);
    SmartPtr<EqNode> ab(new EqNode(KUTA::NODE_MINUS, nodes[0], nodes[1]));
    SmartPtr<EqNode> abc(new EqNode(KUTA::NODE_MINUS, ab.get(), nodes[2]));
    trees.push_back(new EqNode(KUTA::NODE_EQUATION, abc.get(), EqNode::makeReal(0.0).get()));
    trees.push_back(new EqNode(KUTA::NODE_EQUATION, nodes[1], kb.get()));
    trees.push_back(new EqNode(KUTA::NODE_EQUATION, nodes[2], kc.get()));
    sheet.getEquationList().push_back(trees[0].get());
    sheet.getSpecificationList() = {trees[1].get(), trees[2].get()};
    nla.reset(new KUTA::NLA(&sheet, false));
    for (SmartPtr<EqNode>& t : trees) nla->addEquation(t.get());
    nla->addVariables(sheet.getVariableList().data(), sheet.getVariableList().data() + 3);
    sheet.setSteadyState(nla.get());

    for (const char* name : freeNames) {
      SmartPtr<KUTA::FreeVariable> f(new KUTA::FreeVariable);
      f->name = name;
      f->node = node(name);
      f->specification = node(name) == nodes[1] ? trees[1].get() : trees[2].get();
      f->value = (node(name) == nodes[1] ? kb : kc)->getActiveValue();
      sheet.getFreeList().push_back(f);
    }
    SmartPtr<KUTA::Experiment> set(new KUTA::Experiment);
    for (const Measured& m : measured) {
      SmartPtr<KUTA::ReconciledVariable> r(new KUTA::ReconciledVariable);
      r->name = m.name;
      r->node = node(m.name);
      r->value = node(m.name)->getActiveValue();
      sheet.getReconcileList().push_back(r);
      SmartPtr<KUTA::MeasuredVariable> series(new KUTA::MeasuredVariable);
      series->name = m.name;
      series->value = r->value;
      series->data = {m.sample};
      series->variance = m.variance;
      set->variables.push_back(series);
    }
    sheet.getExperiments().push_back(set);
  }

  VarNode* node(const std::string& name) { return nodes[static_cast<size_t>(name[0] - 'a')]; }
  double value(const std::string& name) { return *node(name)->getActiveValue(); }
  KUTA::RECON* build() { return sheet.buildProblem(); }
  // build, then setup with the inner solver named file (sundials by default).
  KUTA::RECON* ready(const char* file = "sundials") {
    setOption(model, "NLASolver", "File", std::string(file));
    KUTA::RECON* recon = build();
    Output run;
    EXPECT_EQ(recon->setup(run.out, nullptr, nullptr), 0) << run.text.str();
    return recon;
  }

  KUTA::WorkSpace workspace;
  KUTA::Model* model;
  std::vector<SmartPtr<EqNode>> trees;
  SmartPtr<EqNode> kb, kc;
  std::unique_ptr<KUTA::NLA> nla;
  KUTA::ReconciliationFlowSheet sheet;
  std::vector<VarNode*> nodes;
};

// The objective Jacobian of the NLP front: dense, over the RECON's own pattern.
struct Gradient {
  explicit Gradient(KUTA::RECON* recon) : matrix(new KUTA::DenseMatrix(recon->objectivePattern())) {}
  double operator[](int i) const { return *matrix->getElements()[static_cast<size_t>(i)]; }
  SmartPtr<KUTA::Matrix> matrix;
};

TEST(RECON, ScalingOfTheFreeVariables) {
  Balance p({"b"}, {{"a", 10.0, 1.0}, {"b", 3.0, 4.0}});
  p.node("b")->setLower(2.0);
  p.node("b")->setUpper(12.0);
  KUTA::RECON* recon = p.ready();
  // After the solver's creation, which numbers the variables and shifts their defaults.
  p.node("b")->setDefault(4.5);
  EXPECT_EQ(recon->numberOfVariables(), 1);
  EXPECT_EQ(recon->numberOfObjectives(), 1);
  EXPECT_EQ(recon->numberOfEqualities(), 0);
  EXPECT_EQ(recon->numberOfInequalities(), 0);
  recon->resetVariables();
  EXPECT_EQ(p.value("b"), 4.5);
  double x = -1.0, lower = -1.0, upper = -1.0;
  recon->getVariables(&x);
  EXPECT_DOUBLE_EQ(x, 0.25);
  recon->getBounds(&lower, &upper);
  EXPECT_EQ(lower, 0.0);
  EXPECT_EQ(upper, 1.0);

  const double half = 0.25;
  recon->setVariables(&half);
  EXPECT_DOUBLE_EQ(*p.kb->getActiveValue(), 4.5);
  EXPECT_DOUBLE_EQ(p.value("b"), 4.5);
  recon->getVariables(&x);
  EXPECT_NEAR(x, 0.25, 1e-12);
  // c is held by its SPECIFY constant 0, so a = 4.5.
  EXPECT_DOUBLE_EQ(p.value("c"), 0.0);
  EXPECT_DOUBLE_EQ(p.value("a"), 4.5);
  double f = 0.0;
  recon->evalObjectives(&f);
  EXPECT_DOUBLE_EQ(f, 5.5 * 5.5 / 1.0 + 1.5 * 1.5 / 4.0);
  Gradient g(recon);
  recon->objectiveJacobian(g.matrix.get());
  ASSERT_EQ(recon->getGradient().Ncols(), 1);
  EXPECT_DOUBLE_EQ(g[0], 10.0 * recon->getGradient()(1));
  // d/db of (b + c - 10)^2 + (b - 3)^2/4 at b = 4.5, c = 0.
  EXPECT_NEAR(recon->getGradient()(1), 2.0 * (4.5 - 10.0) + 2.0 * 1.5 / 4.0, 1e-9);
}

TEST(RECON, DeviationsOfAZeroMeasurementWithANegativeVariance) {
  Balance p({"b"}, {{"a", 0.0, -4.0}});
  p.node("b")->setLower(0.0);
  p.node("b")->setUpper(2.0);
  KUTA::RECON* recon = p.ready();
  const double x = 0.5;
  recon->setVariables(&x);
  ASSERT_EQ(p.value("a"), 1.0);
  const KUTA::ReconciledVariable& a = *p.sheet.getReconcileList()[0];
  EXPECT_EQ(a.absoluteDeviation, 1.0);
  EXPECT_DOUBLE_EQ(a.relativeDeviation, 100.0 / (2.0 + 1e-16));
  EXPECT_EQ(a.standardizedDeviation, 0.5);
  EXPECT_EQ(recon->getObjective(), 0.25);
}

TEST(RECON, WithoutFreeVariables) {
  Balance p({}, {{"a", 10.0, 1.0}});
  KUTA::RECON* recon = p.build();
  EXPECT_EQ(recon->numberOfVariables(), 0);
  EXPECT_EQ(recon->objectivePattern()->rows(), 1);
  EXPECT_EQ(recon->objectivePattern()->cols(), 0);
  EXPECT_EQ(recon->objectivePattern()->nonZeros(), 0);
  double guard[2] = {-7.0, -7.0};
  recon->getVariables(guard);
  recon->getBounds(guard, guard + 1);
  EXPECT_EQ(guard[0], -7.0);
  EXPECT_EQ(guard[1], -7.0);
  EXPECT_EQ(recon->getFreeNames().size(), 0u);
  EXPECT_EQ(recon->getDependentNames(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RECON, NamesAndOptions) {
  Balance p({"c", "b"}, {{"a", 10.0, 1.0}});
  setOption(p.model, "Filter", std::string("Mean"));
  setOption(p.model, "ObjectiveFunction", std::string("normal"));
  KUTA::RECON* recon = p.build();
  // The free names follow the FREE section.
  EXPECT_EQ(recon->getFreeNames(), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(recon->getDependentNames(), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(recon->filterValid);
  EXPECT_EQ(recon->filter, "Mean");
  EXPECT_FALSE(recon->objectiveValid);
  EXPECT_EQ(recon->objectiveFunction, "normal");
  EXPECT_EQ(p.sheet.getReconcileList()[0]->measurement, 0.0);
  setOption(p.model, "Filter", std::string("median"));
  setOption(p.model, "ObjectiveFunction", std::string("Hampel"));
  recon = p.build();
  EXPECT_TRUE(recon->filterValid);
  EXPECT_TRUE(recon->objectiveValid);
  EXPECT_EQ(p.sheet.getReconcileList()[0]->measurement, 10.0);
  EXPECT_EQ(recon->reconciledVariables(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(recon->reconciledValues().size(), 1u);
}

// The analytic gradient of the Normal objective and the central differences of NumJac.
TEST(RECON, AnalyticGradientMatchesCentralDifferences) {
  for (int measuredFree = 0; measuredFree < 2; ++measuredFree) {
    // Variances 4 and 9 on a dependent and a free (or a second dependent) variable.
    Balance p({"b", "c"}, {{"a", 10.0, 4.0}, {measuredFree ? "c" : "a", 5.0, 9.0}});
    if (!measuredFree) p.sheet.getReconcileList()[1]->name = "a2";
    for (const char* v : {"b", "c"}) {
      p.node(v)->setLower(0.0);
      p.node(v)->setUpper(20.0);
    }
    KUTA::RECON* recon = p.ready();
    const double x[2] = {0.2, 0.35};
    recon->setVariables(x);
    double before = 0.0;
    recon->evalObjectives(&before);
    Gradient analytic(recon);
    recon->objectiveJacobian(analytic.matrix.get());

    setOption(p.model, "NumJac", true);
    recon = p.ready();
    recon->setVariables(x);
    Gradient numerical(recon);
    recon->objectiveJacobian(numerical.matrix.get());
    double after = 0.0;
    recon->evalObjectives(&after);
    EXPECT_EQ(after, before) << "slot 10 after a numerical gradient";
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(relativelyClose(analytic[i], numerical[i], 1e-5))
          << measuredFree << " " << i << ": " << analytic[i] << " vs " << numerical[i];
      EXPECT_NE(analytic[i], 0.0);
    }
  }
}

TEST(RECON, FailedInnerSolveReloadsTheGuesses) {
  Balance p({"b"}, {{"a", 10.0, 1.0}});
  setOption(p.model, "NLASolver", "Fail", 1);
  KUTA::RECON* recon = p.ready("test_nla_solver");
  p.node("a")->setDefault(3.0);
  p.node("a")->setValue(8.0);
  const double x = 0.5;
  try {
    recon->setVariables(&x);
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "Internal NLA not converged!!");
  }
  EXPECT_EQ(p.value("a"), 3.0);
}

TEST(RECON, FailingNumericalGradientWritesNaN) {
  Balance p({"b"}, {{"a", 10.0, 1.0}});
  setOption(p.model, "NLASolver", "Fail", 1);
  setOption(p.model, "NumJac", true);
  KUTA::RECON* recon = p.ready("test_nla_solver");
  Gradient g(recon);
  EXPECT_THROW(recon->objectiveJacobian(g.matrix.get()), std::string);
  EXPECT_TRUE(std::isnan(g[0]));
  EXPECT_EQ(*p.kb->getActiveValue(), 0.0) << "the fixing value is put back";
}

TEST(RECON, SingularDependentJacobian) {
  // c's SPECIFY equation becomes round(c) = 1, which holds at the guesses (a = 2, b = 1,
  // c = 1) so that the inner solve ends at once, but whose derivative by c is 0: the rows of
  // a - b - c = 0 and round(c) = 1 over the dependent a and c are singular.
  Balance p({"b"}, {{"a", 10.0, 1.0}});
  p.trees[2] = new EqNode(KUTA::NODE_EQUATION, SmartPtr<EqNode>(new EqNode(KUTA::NODE_ROUND, p.node("c"), nullptr)).get(),
                          EqNode::makeReal(1.0).get());
  p.sheet.getSpecificationList()[1] = p.trees[2].get();
  p.nla.reset(new KUTA::NLA(&p.sheet, false));
  for (SmartPtr<EqNode>& t : p.trees) p.nla->addEquation(t.get());
  p.nla->addVariables(p.sheet.getVariableList().data(), p.sheet.getVariableList().data() + 3);
  p.sheet.setSteadyState(p.nla.get());
  p.node("b")->setLower(0.0);
  p.node("b")->setUpper(2.0);
  KUTA::RECON* recon = p.ready();
  for (const char* v : {"a", "b", "c"}) p.node(v)->setDefault(v[0] == 'a' ? 2.0 : 1.0);
  const double x = 0.5;
  try {
    recon->setVariables(&x);
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text.rfind("Singular Jacobian of the dependent variables: ", 0), 0u) << text;
  }
}

TEST(RECON, SetupReportsAnUnusableDriver) {
  Balance p({"b"}, {{"a", 10.0, 1.0}});
  setOption(p.model, "NLASolver", "File", std::string("no_such_solver"));
  KUTA::RECON* recon = p.build();
  Output run;
  EXPECT_EQ(recon->setup(run.out, nullptr, nullptr), 1);
  EXPECT_EQ(run.text.str().rfind("NLASolver error: ", 0), 0u) << run.text.str();
  EXPECT_EQ(run.text.str().back(), '\n');
  EXPECT_GT(run.text.str().size(), std::string("NLASolver error: \n").size());
  EXPECT_EQ(recon->getSolver(), nullptr);
  // A driver that loads but refuses the creation.
  setOption(p.model, "NLASolver", "File", std::string("test_nla_solver"));
  setOption(p.model, "NLASolver", "FailCreate", 1);
  Output again;
  EXPECT_EQ(recon->setup(again.out, nullptr, nullptr), 1);
  EXPECT_EQ(again.text.str().rfind("NLASolver error: ", 0), 0u) << again.text.str();
}

TEST(RECON, ReportTreeHoldsTheFinalValues) {
  Balance p({"b", "c"}, {{"a", 10.0, 1.0}, {"b", 3.0, 4.0}});
  for (const char* v : {"b", "c"}) {
    p.node(v)->setLower(0.0);
    p.node(v)->setUpper(20.0);
  }
  KUTA::RECON* recon = p.ready();
  KUTA::RunData results(&p.sheet);
  Output run;
  ASSERT_EQ(recon->setup(run.out, nullptr, &results), 0);
  const std::vector<std::string> groups = {"Reconciled Variables",   "Filtered measurements",
                                           "Absolute deviation",     "Relative deviation (%)",
                                           "Standardized deviation", "Gross error test"};
  std::vector<KUTA::DeviceData*> found;
  for (KUTA::DeviceData* child : results.getChildren()) {
    for (const std::string& g : groups) {
      if (child->getName() == g) found.push_back(child);
    }
  }
  ASSERT_EQ(found.size(), 6u);
  for (size_t g = 0; g < 6; ++g) {
    EXPECT_EQ(found[g]->getName(), groups[g]);
    ASSERT_EQ(found[g]->getChildren().size(), 2u);
    EXPECT_EQ(found[g]->getChildren()[0]->getName(), "a");
    EXPECT_EQ(found[g]->getChildren()[1]->getName(), "b");
  }
  const double x[2] = {0.0, 0.0};
  try {
    recon->setVariables(x);
    recon->getMeasurementFlags() = {1.0, 0.0};
    recon->evaluateFinal();
  } catch (const std::string& text) {
    FAIL() << text;
  }
  EXPECT_FALSE(recon->isFinalReport());
  EXPECT_EQ(p.sheet.getReconcileList()[0]->grossErrorFlag, 1.0);
  for (size_t g = 0; g < 6; ++g) {
    for (KUTA::DeviceData* child : found[g]->getChildren()) {
      ASSERT_EQ(child->elementCount(), 1u);
      EXPECT_EQ(child->getBuffers()[0].count(), 1u) << groups[g] << " " << child->getName();
    }
  }
  // Deviations of a (value 0 + 0 = 0, measurement 10, variance 1).
  EXPECT_EQ(p.sheet.getReconcileList()[0]->absoluteDeviation, -10.0);
  EXPECT_EQ(p.sheet.getReconcileList()[0]->relativeDeviation, -100.0);
  EXPECT_EQ(p.sheet.getReconcileList()[0]->standardizedDeviation, -10.0);
}

TEST(RECON, GuessFile) {
  Balance p({"b"}, {{"a", 10.0, 1.0}});
  KUTA::RECON* recon = p.ready();
  setOption(p.model, "GuessFile", std::string("missing_guess"));
  const double x = 0.5;
  try {
    recon->setVariables(&x);
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "Could not find missing_guess\n");
  }
  setOption(p.model, "GuessFile", std::string("broken_guess"));
  try {
    recon->setVariables(&x);
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "Could not load initial guess from " + kDataDir + "/broken_guess.rlt\n");
  }
  // A results file of the FlowSheet with a = 7 (an absolute name, found where it points).
  p.node("a")->setValue(7.0);
  KUTA::RunData saved(&p.sheet);
  saved.setHistorySize(1);
  saved.record();
  const std::string path = std::string(std::filesystem::current_path()) + "/guess.rlt";
  ASSERT_TRUE(saved.save(path));
  setOption(p.model, "GuessFile", path.substr(0, path.size() - 4));
  p.node("a")->setValue(2.0);
  recon->loadGuessFile();
  EXPECT_EQ(p.value("a"), 7.0);
}

// The slot-13 gradient of the robust objectives, which always take the numerical gradient,
// against central differences of slot 10 in the solver's scaled unknowns. At the first point
// the standardized deviations are (-3, 0.5, 0.67), at the second (2, 1.5, 1.67): together
// they reach every sloped piece of Hampel.
TEST(RECON, RobustGradientMatchesCentralDifferences) {
  const double points[2][2] = {{0.2, 0.35}, {0.3, 0.5}};
  for (const char* objective : {"Cauchy", "Hampel"}) {
    Balance p({"b", "c"}, {{"a", 14.0, 1.0}, {"b", 3.0, 4.0}, {"c", 5.0, 9.0}});
    setOption(p.model, "ObjectiveFunction", std::string(objective));
    for (const char* v : {"b", "c"}) {
      p.node(v)->setLower(0.0);
      p.node(v)->setUpper(20.0);
    }
    KUTA::RECON* recon = p.ready();
    ASSERT_TRUE(recon->objectiveValid) << objective;
    for (const auto& point : points) {
      double x[2] = {point[0], point[1]};
      recon->setVariables(x);
      Gradient slot(recon);
      recon->objectiveJacobian(slot.matrix.get());
      const double h = 1e-6;
      for (int i = 0; i < 2; ++i) {
        double up = 0.0, down = 0.0;
        x[i] = point[i] + h;
        recon->setVariables(x);
        recon->evalObjectives(&up);
        x[i] = point[i] - h;
        recon->setVariables(x);
        recon->evalObjectives(&down);
        x[i] = point[i];
        const double difference = (up - down) / (2.0 * h);
        EXPECT_TRUE(relativelyClose(slot[i], difference, 1e-5))
            << objective << " at (" << point[0] << ", " << point[1] << "), unknown " << i;
        EXPECT_GT(std::fabs(difference), 0.1) << objective;
      }
    }
  }
}

// a - b - c = 0 with b and c FREE, measured with variances 1, 4 and 9, minimised by
// ipopt_kuta.so through the NLP front: under Normal the weighted least-squares values of numpy
// (balance_reconciliation.py); under Cauchy scipy's optimum of the same objective, and no
// farther from it than the zero of its central-difference gradient, whose step moves the
// solution by about 2e-5 (robust_reconciliation.py).
TEST(RECON, SplitterThroughTheNlpFront) {
  struct Case {
    const char* fixture;
    const char* objective;
    double tolerance;
  };
  for (const Case& c : {Case{"balance_reconciliation.csv", "Normal", 1e-6},
                        Case{"robust_reconciliation.csv", "Cauchy", 5e-5}}) {
    std::vector<Balance::Measured> measured;
    std::vector<double> want, stepped;
    const char* const names[] = {"a", "b", "c"};
    size_t k = 0;
    for (const CsvRow& row : readFixture(c.fixture)) {
      ASSERT_LT(k, 3u);
      ASSERT_EQ(row.cells[0], names[k]);
      measured.push_back({names[k++], row.number(1), row.number(2)});
      want.push_back(row.number(3));
      if (row.cells.size() > 4) stepped.push_back(row.number(4));
    }
    Balance p({"b", "c"}, measured);
    setOption(p.model, "ObjectiveFunction", std::string(c.objective));
    for (const char* v : {"b", "c"}) {
      p.node(v)->setLower(0.0);
      p.node(v)->setUpper(20.0);
      p.node(v)->setDefault(1.0);
    }
    KUTA::RECON* recon = p.ready();
    recon->resetVariables();
    KUTA::NLPSolverDriver* driver = p.workspace.getNLPSolver("ipopt_kuta");
    ASSERT_TRUE(driver && driver->isValid()) << (driver ? driver->getMessage() : "");
    Output run;
    std::unique_ptr<KUTA::NLPSolver> solver(
        driver->createSolver(recon, false, p.model->getAttribute("NLPSolver"), run.out, nullptr));
    ASSERT_FALSE(driver->isError()) << driver->getMessage();
    ASSERT_EQ(solver->solve(), 0) << c.objective << ": " << run.text.str();
    const std::vector<double> values = recon->reconciledValues();
    ASSERT_EQ(values.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(values[i], want[i], c.tolerance) << c.objective << " " << names[i];
    // The point handed back is the best the solve met: no farther from the objective's optimum
    // than the zero of its central-difference gradient is.
    for (size_t i = 0; i < stepped.size(); ++i)
      EXPECT_LE(std::fabs(values[i] - want[i]), std::fabs(stepped[i] - want[i]) + 1e-6) << c.objective << " "
                                                                                         << names[i];
    EXPECT_NEAR(values[0] - values[1] - values[2], 0.0, 1e-9) << c.objective;
  }
}

}  // namespace

namespace {

// The same splitter written as a Reconciliation model with a data file: the owner's
// consistency check builds the problem, the task's order of calls solves it.
TEST(RECON, SplitterModelThroughTheNlpFront) {
  std::vector<double> want;
  for (const CsvRow& row : readFixture("balance_reconciliation.csv")) want.push_back(row.number(3));
  KUTA::WorkSpace workspace(kDataDir.c_str(), KUTA_PLUGIN_DIR);
  KUTA::Model* model = workspace.getFile("splitter", false)->findModel("Split3");
  KUTA::ReconciliationFlowSheet sheet(model);
  std::ostringstream report;
  sheet.checkConsistency(report);
  KUTA::RECON* recon = sheet.getProblem();
  ASSERT_TRUE(recon);
  ASSERT_TRUE(recon->filterValid && recon->objectiveValid);
  recon->resetVariables();
  Output run;
  ASSERT_EQ(recon->setup(run.out, nullptr, nullptr), 0) << run.text.str();
  KUTA::NLPSolverDriver* driver = workspace.getNLPSolver("ipopt_kuta");
  ASSERT_TRUE(driver && driver->isValid());
  std::unique_ptr<KUTA::NLPSolver> solver(
      driver->createSolver(recon, true, model->getAttribute("NLPSolver"), run.out, nullptr));
  ASSERT_FALSE(driver->isError()) << driver->getMessage();
  ASSERT_EQ(solver->solve(), 0) << run.text.str();
  EXPECT_EQ(recon->reconciledVariables(), (std::vector<std::string>{"a", "b", "c"}));
  const std::vector<double> values = recon->reconciledValues();
  ASSERT_EQ(values.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(values[i], want[i], 1e-6) << i;
  recon->evaluateFinal();
}

}  // namespace

namespace {

// A Reconciliation of balance_scaling.ktl made by its owner's consistency check, at its start
// and set up as the task sets it up.
struct Network {
  explicit Network(const char* name)
      : workspace(kDataDir.c_str(), KUTA_PLUGIN_DIR),
        model(workspace.getFile("balance_scaling", false)->findModel(name)),
        sheet(model) {
    std::ostringstream report;
    sheet.checkConsistency(report);
    recon = sheet.getProblem();
    if (!recon) return;
    recon->resetVariables();
    if (recon->setup(run.out, nullptr, nullptr) != 0) recon = nullptr;
  }

  KUTA::WorkSpace workspace;
  KUTA::Model* model;
  KUTA::ReconciliationFlowSheet sheet;
  Output run;
  KUTA::RECON* recon = nullptr;
};

// The exchangers started from mc0 = 4: the model solved at the start puts mc1 below its lower
// bound. The start's failure names the FREE variables' values and the NLA solver's reason; the
// network started from its SPECIFY values solves, and says nothing.
TEST(RECON, StartThatCannotBeSolvedSaysWhere) {
  Network low("ExchangersLowFeed");
  ASSERT_TRUE(low.recon) << low.run.text.str();
  const std::string failure = low.recon->startFailure();
  const std::string head =
      "the model could not be solved at the start, mh = 5, Thi = 450, Tho = 340, mc0 = 4, Tc0 = 290, Tc1 = 330, "
      "Tc2 = 365: ";
  EXPECT_EQ(failure.substr(0, head.size()), head) << failure;
  // The sum of the energy balances with the split: mh cph (Thi - Tho) / cpc = mc1 (Tc1 - Tc0) +
  // (mc0 - mc1) (Tc2 - Tc0), mc1 = (1375000 / 4180 - 300) / (40 - 75) = -0.82706766917.
  EXPECT_NE(failure.find("(mc1) is -0.8270676691"), std::string::npos) << failure;
  EXPECT_NE(failure.find("below its lower bound 0.001"), std::string::npos) << failure;
  EXPECT_EQ(failure.find("Internal NLA not converged"), std::string::npos) << failure;

  Network w("ExchangersW");
  ASSERT_TRUE(w.recon) << w.run.text.str();
  EXPECT_EQ(w.recon->startFailure(), "");
}

}  // namespace

namespace {

// The two exchangers with their energy balances in W and in kW, minimised by ipopt_kuta.so:
// the same reconciled values, those of the optimum at 40 digits (balance_scaling_tests.py),
// and the same verdicts, those of Crowe's projection: gamma = 15.24 on 2 degrees of freedom
// (P = 0.9995) and the measurements mc2, Tc1, Tc2 and Tmix.
TEST(RECON, ExchangersInWAndInKWThroughTheNlpFront) {
  std::vector<double> want;
  for (const CsvRow& row : readFixture("balance_scaling_tests.csv")) {
    if (row.cells[0] == "ExchangersW" && row.cells[1] == "reconciled") want.push_back(row.number(3));
  }
  ASSERT_EQ(want.size(), 9u);
  for (const char* name : {"ExchangersW", "ExchangersKW"}) {
    Network n(name);
    ASSERT_TRUE(n.recon) << name << ": " << n.run.text.str();
    KUTA::NLPSolverDriver* driver = n.workspace.getNLPSolver("ipopt_kuta");
    ASSERT_TRUE(driver && driver->isValid());
    Output run;
    std::unique_ptr<KUTA::NLPSolver> solver(
        driver->createSolver(n.recon, false, n.model->getAttribute("NLPSolver"), run.out, nullptr));
    ASSERT_FALSE(driver->isError()) << driver->getMessage();
    ASSERT_EQ(solver->solve(), 0) << name << ": " << run.text.str();
    const std::vector<double> values = n.recon->reconciledValues();
    ASSERT_EQ(values.size(), want.size());
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_NEAR(values[i], want[i], 1e-6 * std::fabs(want[i])) << name << " " << i;
    n.recon->prepareGrossErrorTests();
    EXPECT_NEAR(n.recon->getChiSquare(), 15.2362, 1e-3) << name;
    EXPECT_EQ(n.recon->getDegreesOfFreedom(), 2) << name;
    EXPECT_EQ(n.recon->globalTest(), "One or more gross errors may be present in the measurements.") << name;
    EXPECT_EQ(n.recon->measurementTest(), "The following measurements may contain gross errors: mc2, Tc1, Tc2, Tmix")
        << name;
  }
}

}  // namespace
