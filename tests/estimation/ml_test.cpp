// The parameter-estimation problem on hand-built equations: the straight line y = p1 + p2·x
// fitted to ten points (numpy's least-squares values in estimation_statistics.csv, made by
// make_estimation_statistics.py) through sundials.so and ipopt_kuta.so, and the decay
// dx/dt = -k·x integrated by dasslc.so against exp(-0.5·t).
#include "estimation/ml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/comm.h"
#include "estimation/csv_fixture.h"
#include "estimation/estimation_flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/node_type.h"
#include "language/work_space.h"
#include "solver/dae.h"
#include "solver/dense_matrix.h"
#include "solver/nla.h"
#include "solver/nlp_solver.h"
#include "solver/solver_drivers.h"
#include "tasks/run_data.h"

namespace {

using KUTA::EqNode;
using KUTA::Experiment;
using KUTA::MeasuredVariable;
using KUTA::VarNode;

const std::vector<double> kX = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const std::vector<double> kY = {2.9, 5.1, 7.2, 8.8, 11.1, 13.0, 14.8, 17.2, 19.1, 20.9};

SmartPtr<MeasuredVariable> series(const std::string& name, int kind, VarNode* node, double variance,
                                  const std::vector<double>& data) {
  SmartPtr<MeasuredVariable> v = new MeasuredVariable();
  v->name = name;
  v->kind = kind;
  v->variable = node;
  v->value = node ? node->getValuePtr() : nullptr;
  v->variance = variance;
  v->data = data;
  return v;
}

SmartPtr<Experiment> dataSet(const std::string& name, double weight, int test,
                             std::vector<SmartPtr<MeasuredVariable>> columns) {
  SmartPtr<Experiment> e = new Experiment();
  e->name = name;
  e->weight = weight;
  e->test = test;
  e->variables = std::move(columns);
  return e;
}

EqNode* op(int code, EqNode* a, EqNode* b) { return new EqNode(code, a, b); }

// The entity's options from line.ktl, the equations z = p2·x and y = p1 + z over the
// unknowns y and z, x an input parameter, p1 and p2 the estimated parameters.
// The solvers come from the current workspace, so lines that live together share one.
struct Line {
  explicit Line(const char* entity, Line* shared = nullptr)
      : own(shared ? nullptr
                   : new KUTA::WorkSpace((std::string(KUTA_TEST_DATA_DIR) + "/estimation").c_str(),
                                         KUTA_PLUGIN_DIR)),
        workspace(shared ? shared->workspace : *own) {
    KUTA::Model* model = workspace.getFile("line", false)->findModel(entity);
    EXPECT_NE(model, nullptr) << entity;
    sheet.reset(new KUTA::EstimationFlowSheet(model));
    y = VarNode::makeVariable();
    z = VarNode::makeVariable();
    x = VarNode::makeParameter();
    p1 = VarNode::makeParameter();
    p2 = VarNode::makeParameter();
    p3 = VarNode::makeParameter();
    equations.push_back(op(KUTA::NODE_EQUATION, z.get(), op(KUTA::NODE_TIMES, p2.get(), x.get())));
    equations.push_back(op(KUTA::NODE_EQUATION, y.get(), op(KUTA::NODE_PLUS, p1.get(), z.get())));
    nla.reset(new KUTA::NLA(sheet.get(), false));
    for (SmartPtr<EqNode>& e : equations) nla->addEquation(e.get());
    EqNode* unknowns[] = {y.get(), z.get()};
    nla->addVariables(unknowns, unknowns + 2);
    sheet->setProblems(nla.get(), nullptr, nullptr);
    y->setDefault(1.0);
    z->setDefault(1.0);
    bound(p1.get(), 0.5, -10, 10);
    bound(p2.get(), 1.0, -10, 10);
    bound(p3.get(), 1.0, -10, 10);
    sheet->getParameters() = {{p1.get(), "p1"}, {p2.get(), "p2"}};
  }
  static void bound(VarNode* p, double start, double lower, double upper) {
    p->setDefault(start);
    p->setLower(lower);
    p->setUpper(upper);
    p->setValue(start);
  }
  // The declared measured variables and one data set of the line's points.
  void declare(double variance = 0.01, double weight = 1.0) {
    sheet->getMeasuredVariables() = {series("x", MeasuredVariable::KIND_INPUT, x.get(), 0, {}),
                                     series("y", MeasuredVariable::KIND_FITTED, y.get(), variance, {})};
    addSet("points", weight, 0, kX, kY, variance);
  }
  void addSet(const std::string& name, double weight, int test, const std::vector<double>& xs,
              const std::vector<double>& ys, double variance = 0.01) {
    sheet->getExperiments().push_back(
        dataSet(name, weight, test,
                {series("x", MeasuredVariable::KIND_INPUT, x.get(), 0, xs),
                 series("y", MeasuredVariable::KIND_FITTED, y.get(), variance, ys)}));
  }
  // y·y + 1 = -p1·p1 in place of y = p1 + z: no real solution at any parameter value.
  void withoutSolution() {
    equations[1] = op(KUTA::NODE_EQUATION, op(KUTA::NODE_PLUS, op(KUTA::NODE_TIMES, y.get(), y.get()), EqNode::makeReal(1).get()),
                      op(KUTA::NODE_NEGATE, op(KUTA::NODE_TIMES, p1.get(), p1.get()), nullptr));
    rebuild();
  }
  // z·exp(z/10) = p2·x in place of z = p2·x: a Jacobian that changes along the Newton steps.
  void curved() {
    equations[0] = op(KUTA::NODE_EQUATION,
                      op(KUTA::NODE_TIMES, z.get(), op(KUTA::NODE_EXP, op(KUTA::NODE_TIMES, EqNode::makeReal(0.1).get(), z.get()), nullptr)),
                      op(KUTA::NODE_TIMES, p2.get(), x.get()));
    rebuild();
  }
  void rebuild() {
    nla.reset(new KUTA::NLA(sheet.get(), false));
    for (SmartPtr<EqNode>& e : equations) nla->addEquation(e.get());
    EqNode* unknowns[] = {y.get(), z.get()};
    nla->addVariables(unknowns, unknowns + 2);
    sheet->setProblems(nla.get(), nullptr, nullptr);
  }
  KUTA::ML* build() {
    KUTA::ML* ml = sheet->buildML();
    ml->resetVariables();
    EXPECT_EQ(ml->setup(setupOut, nullptr, results.get()), 0) << setupText.str();
    return ml;
  }
  // Slot 2 at the unscaled parameter values.
  void evaluateAt(KUTA::ML* ml, const std::vector<double>& values) {
    std::vector<double> scaled;
    for (size_t i = 0; i < values.size(); ++i) {
      VarNode* p = sheet->getParameters()[i].node;
      scaled.push_back((values[i] - p->getLower()) / (p->getUpper() - p->getLower()));
    }
    ml->setVariables(scaled.data());
  }

  std::unique_ptr<KUTA::WorkSpace> own;
  KUTA::WorkSpace& workspace;
  SmartPtr<VarNode> y, z, x, p1, p2, p3;
  std::vector<SmartPtr<EqNode>> equations;
  std::unique_ptr<KUTA::NLA> nla;
  std::unique_ptr<KUTA::RunData> results;
  std::unique_ptr<KUTA::EstimationFlowSheet> sheet;
  // What the estimation tells while it runs (a failed evaluation's note), kept as long as it,
  // at the verbosity of setupOut.
  std::ostringstream setupText;
  KUTA::Comm setupOut{setupText, 1};
};

std::map<std::string, std::vector<double>> lineValues() {
  std::map<std::string, std::vector<double>> values;
  for (const CsvRow& row : readFixture("estimation_statistics.csv")) values[row.cells[0]].push_back(row.number(3));
  return values;
}

// The objective gradient by the scaled unknowns through slot 13.
std::vector<double> slot13(KUTA::ML* ml) {
  SmartPtr<KUTA::Matrix> J = new KUTA::DenseMatrix(ml->objectivePattern());
  ml->objectiveJacobian(J.get());
  std::vector<double> g;
  for (int i = 0; i < ml->numberOfVariables(); ++i) g.push_back(J->element(0, i));
  return g;
}

TEST(ML, WeightedMeanOfSquaredStandardisedDeviations) {
  Line line("LineFit");
  // y = x everywhere but at x = 4, where the deviation is three spreads of 0.5.
  std::vector<double> ys = kX;
  ys[3] += 1.5;
  line.sheet->getMeasuredVariables() = {series("x", MeasuredVariable::KIND_INPUT, line.x.get(), 0, {}),
                                        series("y", MeasuredVariable::KIND_FITTED, line.y.get(), -0.25, {})};
  line.addSet("points", 2.0, 0, kX, ys, -0.25);
  KUTA::ML* ml = line.build();
  EXPECT_EQ(ml->numberOfFitSamples(), 10);
  line.evaluateAt(ml, {0.0, 1.0});
  double f = 0;
  ml->evalObjectives(&f);
  EXPECT_NEAR(f, 1.8, 1e-12);
  // The working values of the last sample: x = 10 predicted exactly.
  MeasuredVariable* y = line.sheet->getExperiments()[0]->variables[1].get();
  EXPECT_EQ(y->current, 10.0);
  EXPECT_NEAR(y->absoluteDeviation, 0.0, 1e-12);
}

TEST(ML, CombinedDataSets) {
  Line line("LineFit");
  line.sheet->getMeasuredVariables() = {series("x", MeasuredVariable::KIND_INPUT, line.x.get(), 0, {}),
                                        series("y", MeasuredVariable::KIND_FITTED, line.y.get(), 0.01, {}),
                                        series("w", MeasuredVariable::KIND_FITTED, line.z.get(), 0.01, {})};
  line.addSet("a", 1.0, 0, {1, 2}, {3, 5});
  line.addSet("b", 1.0, 0, {3}, {7});
  line.sheet->getExperiments()[1]->variables[1]->unit = 1000.0;
  line.sheet->getExperiments()[1]->variables.push_back(series("q", MeasuredVariable::KIND_FITTED, nullptr, 1, {9}));
  KUTA::ML* ml = line.sheet->buildML();
  EXPECT_EQ(ml->numberOfFitSamples(), 3);
  EXPECT_TRUE(ml->hasFitData());
  EXPECT_FALSE(ml->hasTestData());
  Experiment* fit = ml->getFitSet();
  EXPECT_EQ(fit->name, "fit");
  ASSERT_EQ(fit->variables.size(), 3u);
  EXPECT_EQ(fit->variables[0]->data, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(fit->variables[1]->data, (std::vector<double>{3, 5, 7}));
  // The last contributing set gives the unit; a declared variable without data stays empty.
  EXPECT_EQ(fit->variables[1]->unit.getFactor(), 1000.0);
  EXPECT_TRUE(fit->variables[2]->data.empty());
  EXPECT_EQ(fit->variables[1]->variance, 0.01);
  EXPECT_EQ(ml->getTestSet()->variables.size(), 3u);
  EXPECT_TRUE(ml->getTestSet()->variables[0]->data.empty());
  // The report evaluation leaves the empty series out.
  std::ostringstream out;
  ASSERT_EQ(ml->setup(out, nullptr, nullptr), 0) << out.str();
  line.evaluateAt(ml, {1.0, 2.0});
  ml->evaluateFinal();
  EXPECT_EQ(fit->variables[1]->current, 7000.0);
  EXPECT_EQ(fit->variables[2]->current, 0.0);
}

TEST(ML, ScalingOfTheParametersBetweenTheirBounds) {
  Line line("LineFit");
  line.declare();
  KUTA::ML* ml = line.build();
  line.p1->setValue(-10);
  line.p2->setValue(10);
  double x[2], lower[2], upper[2];
  ml->getVariables(x);
  ml->getBounds(lower, upper);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 1.0);
  EXPECT_EQ(lower[1], 0.0);
  EXPECT_EQ(upper[0], 1.0);
  ml->resetVariables();
  EXPECT_EQ(*line.p1->getValuePtr(), 0.5);
  const double mid[2] = {0.25, 0.75};
  ml->setVariables(mid);
  EXPECT_EQ(*line.p1->getValuePtr(), -5.0);
  EXPECT_EQ(*line.p2->getValuePtr(), 5.0);
}

TEST(ML, AnalyticGradientEqualsCentralDifferences) {
  Line analytic("LineFit");
  Line numerical("LineFitNumJac", &analytic);
  analytic.declare();
  numerical.declare();
  KUTA::ML* a = analytic.build();
  KUTA::ML* n = numerical.build();
  std::mt19937 random(38);
  std::uniform_real_distribution<double> unit(0.05, 0.95);
  for (int trial = 0; trial < 5; ++trial) {
    const double x[2] = {unit(random), unit(random)};
    a->setVariables(x);
    n->setVariables(x);
    double fa = 0, fn = 0;
    a->evalObjectives(&fa);
    n->evalObjectives(&fn);
    EXPECT_NEAR(fa, fn, 1e-12 * fa);
    const std::vector<double> ga = slot13(a), gn = slot13(n);
    // By hand: dO/dp = -2/(N·σ²) Σ (y - p1 - p2·x)·(1, x), times the width 20 of the bounds.
    const double p1 = *analytic.p1->getValuePtr(), p2 = *analytic.p2->getValuePtr();
    double want[2] = {0, 0};
    for (size_t k = 0; k < kX.size(); ++k) {
      const double r = kY[k] - p1 - p2 * kX[k];
      want[0] += -2.0 / (10 * 0.01) * r * 20;
      want[1] += -2.0 / (10 * 0.01) * r * kX[k] * 20;
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(relativelyClose(ga[i], gn[i], 1e-5)) << "trial " << trial << " unknown " << i;
      EXPECT_TRUE(relativelyClose(ga[i], want[i], 1e-9)) << "trial " << trial << " unknown " << i;
    }
    // The numerical gradient leaves the objective of the last point in place.
    double after = 0;
    n->evalObjectives(&after);
    EXPECT_EQ(after, fn);
  }
}

TEST(ML, AnalyticGradientOfACurvedModelEqualsCentralDifferences) {
  Line analytic("CurvedFit");
  Line numerical("CurvedFitNumJac", &analytic);
  for (Line* line : {&analytic, &numerical}) {
    line->declare();
    line->curved();
  }
  KUTA::ML* a = analytic.build();
  KUTA::ML* n = numerical.build();
  // p2 between 1 and 4, where z·exp(z/10) = p2·x has its root.
  std::mt19937 random(3838);
  std::uniform_real_distribution<double> first(0.3, 0.7), second(0.55, 0.7);
  for (int trial = 0; trial < 5; ++trial) {
    const double x[2] = {first(random), second(random)};
    a->setVariables(x);
    n->setVariables(x);
    const std::vector<double> ga = slot13(a), gn = slot13(n);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(relativelyClose(ga[i], gn[i], 1e-5)) << "trial " << trial << " unknown " << i;
  }
}

TEST(ML, SolvedThroughTheNLPFront) {
  const auto values = lineValues();
  for (const char* entity : {"LineFit", "LineFitNumJac"}) {
    SCOPED_TRACE(entity);
    Line line(entity);
    line.declare();
    KUTA::ML* ml = line.build();
    KUTA::NLPSolverDriver* driver = line.workspace.getNLPSolver("ipopt_kuta");
    ASSERT_TRUE(driver->isValid()) << driver->getMessage();
    std::ostringstream text;
    KUTA::Comm out(text, 0);
    SmartPtr<KUTA::NLPSolver> solver =
        new KUTA::NLPSolver(driver, ml, true, line.sheet->optionGroup("NLPSolver"), out, nullptr);
    ASSERT_EQ(solver->solve(), 0) << text.str();
    const std::vector<double> p = ml->parameterEstimates();
    EXPECT_NEAR(p[0], values.at("estimate")[0], 1e-6);
    EXPECT_NEAR(p[1], values.at("estimate")[1], 1e-6);
    EXPECT_EQ(ml->estimatedParameters(), (std::vector<std::string>{"p1", "p2"}));
  }
}

// The line's estimate, set through slot 2 so that the statistics do not depend on a tolerance;
// the estimation at the given verbosity.
struct AtOptimum {
  explicit AtOptimum(const char* entity, int level = 1) : line(entity), values(lineValues()) {
    line.setupOut.level = level;
    line.declare();
    ml = line.build();
    line.evaluateAt(ml, values.at("estimate"));
  }
  Line line;
  std::map<std::string, std::vector<double>> values;
  KUTA::ML* ml;
};

// The matrices go to standard output as diagnostics at verbosity 3 only.
TEST(ML, ParameterStatisticsAtTheEstimate) {
  for (const char* entity : {"LineFit", "LineFitBiLateral"}) {
    SCOPED_TRACE(entity);
    AtOptimum at(entity, 3);
    const bool bilateral = std::string(entity) == "LineFitBiLateral";
    testing::internal::CaptureStdout();
    at.ml->computeStatistics(true, true, true);
    const std::string dumps = testing::internal::GetCapturedStdout();
    for (const char* dump : {"H: ", "G:", "yd: ", "y0: ", "B: "}) EXPECT_NE(dumps.find(dump), std::string::npos) << dump;
    AtOptimum quiet(entity, 2);
    testing::internal::CaptureStdout();
    quiet.ml->computeStatistics(true, true, true);
    quiet.ml->explainedVariabilities();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto covariance = at.ml->parameterCovariances();
    const auto correlation = at.ml->parameterCorrelations();
    const auto& C = at.values.at("covariance");  // row by row
    const auto& R = at.values.at("correlation");
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        EXPECT_TRUE(relativelyClose(covariance[i][j], C[2 * i + j], 1e-6)) << i << j;
        EXPECT_TRUE(relativelyClose(correlation[i][j], R[2 * i + j], 1e-6)) << i << j;
      }
    }
    const auto half = at.ml->parameterConfidences();
    const auto significance = at.ml->parameterSignificances();
    const auto& wanted = at.values.at(bilateral ? "significance_bilateral" : "significance_onesided");
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(relativelyClose(half[i], at.values.at("halfwidth")[i], 1e-6)) << i;
      EXPECT_NEAR(significance[i], wanted[i], 1e-8) << i;
    }
    EXPECT_NEAR(half[0], 0.2546010, 1e-7);
    EXPECT_NEAR(half[1], 0.04103267, 1e-8);
    EXPECT_NEAR(significance[1], bilateral ? 0.99999999999996 : 0.99999999999998, 1e-13);
    // Prediction errors: X·C·Xᵀ + s²·I.
    const auto P = at.ml->predictionErrorCovariances();
    ASSERT_EQ(P.size(), 10u);
    const auto& Pw = at.values.at("prediction_covariance");
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) EXPECT_TRUE(relativelyClose(P[i][j], Pw[10 * i + j], 1e-5)) << i << " " << j;
  }
}

TEST(ML, FitStatisticsAlone) {
  AtOptimum at("LineFit", 3);
  testing::internal::CaptureStdout();
  at.ml->computeStatistics(true, false, false);
  const auto explained = at.ml->explainedVariabilities();
  const auto fit = at.ml->fitSignificances();
  const std::string dumps = testing::internal::GetCapturedStdout();
  EXPECT_EQ(at.ml->fittedVariables(), std::vector<std::string>{"y"});
  EXPECT_TRUE(relativelyClose(explained[0], at.values.at("explained")[0], 1e-9));
  EXPECT_NEAR(explained[0], 0.99928762, 1e-8);
  EXPECT_NEAR(fit[0], at.values.at("fit_significance")[0], 1e-13);
  EXPECT_NE(dumps.find("Y: "), std::string::npos);
  EXPECT_NE(dumps.find("Yhat: "), std::string::npos);
  for (const char* dump : {"H: ", "G:", "yd: ", "y0: ", "B: "}) EXPECT_EQ(dumps.find(dump), std::string::npos) << dump;
  EXPECT_EQ(at.ml->getResiduals().Nrows(), 10);
}

TEST(ML, PredictionsEqualToTheMeasurementsExplainEverything) {
  Line line("LineFit");
  std::vector<double> ys;
  for (double x : kX) ys.push_back(1.0 + 2.0 * x);
  line.sheet->getMeasuredVariables() = {series("x", MeasuredVariable::KIND_INPUT, line.x.get(), 0, {}),
                                        series("y", MeasuredVariable::KIND_FITTED, line.y.get(), 0.01, {})};
  line.addSet("exact", 1.0, 0, kX, ys);
  KUTA::ML* ml = line.build();
  line.evaluateAt(ml, {1.0, 2.0});
  testing::internal::CaptureStdout();
  ml->computeStatistics(true, false, false);
  const auto explained = ml->explainedVariabilities();
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(explained[0], 1.0, 1e-12);
}

// A parameter that no prediction depends on is named, in the one line that the statistics
// throw.
TEST(ML, ParameterThatNothingDependsOnIsNamed) {
  Line line("LineFit");
  line.declare();
  line.sheet->getParameters().push_back({line.p3.get(), "p3"});
  KUTA::ML* ml = line.build();
  line.evaluateAt(ml, {1.0, 2.0, 1.0});
  testing::internal::CaptureStdout();
  try {
    ml->computeStatistics(true, true, false);
    testing::internal::GetCapturedStdout();
    FAIL() << "no exception";
  } catch (const std::string& text) {
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Statistics not computed: the data do not determine the estimate of p3: no compared prediction "
                    "depends on it");
  }
  EXPECT_EQ(ml->undeterminedParameters(), std::vector<std::string>{"p3"});
}

// An estimate is named on its bound where the optimiser left it there: within the tolerance of
// the bound's size or of its own, or where the Gauss-Newton step of the objective reaches the
// bound (the optimum lies beyond it); never for an interior optimum, however wide its bounds. The
// line y = 1 + q·x over x = 1..10 with residuals 0.01·((x - 5.5)² - 8.25), which neither
// parameter can fit, so that q is the least-squares slope: p2 stands at q where q is inside the
// bounds, else at the bound with p1 at its own optimum there.
TEST(ML, EstimatesOnTheirBounds) {
  const struct {
    const char* what;
    double lower, upper, q, value;
    const char* named;  // null: interior
  } cases[] = {
      {"a viscosity of 1.8e-3 between 1e-6 and 10", 1e-6, 10, 1.8e-3, 1.8e-3, nullptr},
      {"a Langmuir constant of 2.5e-5 above 1e-10", 1e-10, 1, 2.5e-5, 2.5e-5, nullptr},
      {"a pre-exponential factor of 2.6e9 between 100 and 1e16", 100, 1e16, 2.6e9, 2.6e9, nullptr},
      {"50 between 1e-10 and 1e10", 1e-10, 1e10, 50, 50, nullptr},
      {"3e-8 above a lower bound of 0, range 10, its optimum", 0, 10, 3e-8, 3e-8, nullptr},
      {"twice the tolerance above a lower bound of 100", 100, 1000, 100.2, 100.2, nullptr},
      {"twice the tolerance below an upper bound of -5", -50, -5, -5.01, -5.01, nullptr},
      {"on a lower bound of 1e-6", 1e-6, 10, -0.5, 1e-6, "p2 (lower bound 1e-06)"},
      {"half the tolerance above a lower bound of 1e-6", 1e-6, 10, 1.0005e-6, 1.0005e-6, "p2 (lower bound 1e-06)"},
      {"half the tolerance below an upper bound of 20", 1, 20, 19.99, 19.99, "p2 (upper bound 20)"},
      {"half the tolerance above an upper bound of -5", -50, -5, -5.0025, -5.0025, "p2 (upper bound -5)"},
      {"3e-8 above a lower bound of 0, range 10, the optimum below", 0, 10, -1, 3e-8, "p2 (lower bound 0)"},
      {"1e-9 above a lower bound of 0, range 1e20, the optimum below", 0, 1e20, -1, 1e-9, "p2 (lower bound 0)"},
      {"on a lower bound of 0", 0, 10, -1, 0, "p2 (lower bound 0)"},
      {"3e-8 below an upper bound of 0, the optimum above", -10, 0, 1, -3e-8, "p2 (upper bound 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Line line("LineFit");
    std::vector<double> ys;
    for (double x : kX) ys.push_back(1 + c.q * x + 0.01 * ((x - 5.5) * (x - 5.5) - 8.25));
    line.sheet->getMeasuredVariables() = {series("x", MeasuredVariable::KIND_INPUT, line.x.get(), 0, {}),
                                          series("y", MeasuredVariable::KIND_FITTED, line.y.get(), 0.01, {})};
    line.addSet("points", 1.0, 0, kX, ys);
    KUTA::ML* ml = line.build();
    // p1's optimum at the slope p2: the mean of y - p2·x.
    double p1 = 0;
    for (size_t i = 0; i < kX.size(); ++i) p1 += (ys[i] - c.value * kX[i]) / static_cast<double>(kX.size());
    Line::bound(line.p1.get(), p1, -10, 10);
    Line::bound(line.p2.get(), c.value, c.lower, c.upper);
    const std::vector<std::string> named = ml->parametersOnBounds(1e-3);
    if (c.named)
      EXPECT_EQ(named, std::vector<std::string>{c.named});
    else
      EXPECT_TRUE(named.empty()) << named.front();
  }
}

// An estimate at its optimum with the others held by their bounds is interior, however near its
// own bound: the same line with q beyond p2's bound, p2 on that bound and p1 at its optimum there,
// p1's own bound between it and where the step of both parameters would take it (the intercept
// 1 of the slope q). That step carried p1 past its bound, and p1 was named with p2; held on its
// bound, p2 leaves p1 a step of 0.
TEST(ML, AnEstimateIsNotNamedForTheStepOfOthersTheirBoundsHold) {
  const struct {
    double q, p2Lower, p2Upper, p1Lower, p1Upper;
    const char* named;
  } cases[] = {
      {-1, 0, 10, -10, -4, "p2 (lower bound 0)"},
      {3, -10, 0, 10, 30, "p2 (upper bound 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    Line line("LineFit");
    std::vector<double> ys;
    for (double x : kX) ys.push_back(1 + c.q * x + 0.01 * ((x - 5.5) * (x - 5.5) - 8.25));
    line.sheet->getMeasuredVariables() = {series("x", MeasuredVariable::KIND_INPUT, line.x.get(), 0, {}),
                                          series("y", MeasuredVariable::KIND_FITTED, line.y.get(), 0.01, {})};
    line.addSet("points", 1.0, 0, kX, ys);
    KUTA::ML* ml = line.build();
    double p1 = 0;  // the mean of y at p2 = 0
    for (double y : ys) p1 += y / static_cast<double>(ys.size());
    Line::bound(line.p1.get(), p1, c.p1Lower, c.p1Upper);
    Line::bound(line.p2.get(), 0.0, c.p2Lower, c.p2Upper);
    EXPECT_EQ(ml->parametersOnBounds(1e-3), std::vector<std::string>{c.named});
  }
}

// Parameter statistics over too few compared samples for the two parameters, or over data sets
// without a fitted series, throw their reason before any derivative is taken.
TEST(ML, StatisticsWithoutDegreesOfFreedomThrowTheirReason) {
  struct Case {
    const char* what;
    std::vector<double> xs;
    bool fitted;
    std::string reason;
  };
  const Case cases[] = {
      {"one sample", {1}, true,
       "Statistics not computed: 1 compared sample and 2 estimated parameters leave -1 degrees of freedom; the "
       "statistics need more compared samples than estimated parameters"},
      {"two samples", {1, 2}, true,
       "Statistics not computed: 2 compared samples and 2 estimated parameters leave 0 degrees of freedom; the "
       "statistics need more compared samples than estimated parameters"},
      {"no fitted series", {1, 2, 3, 4}, false,
       "Statistics not computed: the data sets have no fitted column to compare with the model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line line("LineFit");
    std::vector<double> ys;
    for (double x : c.xs) ys.push_back(1.0 + 2.0 * x);
    const int kind = c.fitted ? MeasuredVariable::KIND_FITTED : MeasuredVariable::KIND_INPUT;
    line.sheet->getMeasuredVariables() = {series("x", MeasuredVariable::KIND_INPUT, line.x.get(), 0, {}),
                                          series("y", kind, line.y.get(), 0.01, {})};
    line.sheet->getExperiments().push_back(
        dataSet("few", 1.0, 0,
                {series("x", MeasuredVariable::KIND_INPUT, line.x.get(), 0, c.xs),
                 series("y", kind, line.y.get(), 0.01, ys)}));
    KUTA::ML* ml = line.build();
    line.evaluateAt(ml, {1.0, 2.0});
    EXPECT_EQ(ml->statisticsRefusal(), c.reason);
    testing::internal::CaptureStdout();
    for (const bool prediction : {false, true}) {
      try {
        ml->computeStatistics(true, !prediction, prediction);
        ADD_FAILURE() << "no exception";
      } catch (const std::string& text) {
        EXPECT_EQ(text, c.reason);
      }
    }
    const std::string dumps = testing::internal::GetCapturedStdout();
    EXPECT_EQ(dumps.find("H: "), std::string::npos) << dumps;
  }
}

// Runs f and gives the text it throws ("" when it throws none).
template <class F>
std::string thrown(F f) {
  try {
    f();
  } catch (const std::string& text) {
    return text;
  }
  return "";
}

TEST(ML, FailuresAreTexts) {
  {
    // A trial point at which the model cannot be solved is a failed evaluation for the solver,
    // which then tries elsewhere: its objective and gradient are NaN, and nothing is thrown.
    Line line("LineFit");
    line.declare();
    line.withoutSolution();
    KUTA::ML* ml = line.build();
    const double x[2] = {0.5, 0.5};
    EXPECT_EQ(thrown([&] { ml->setVariables(x); }), "");
    EXPECT_NE(line.setupText.str().find("Internal NLA not converged!! at p1 = "), std::string::npos)
        << line.setupText.str();
    double f = 0.0;
    ml->evalObjectives(&f);
    EXPECT_TRUE(std::isnan(f));
    SmartPtr<KUTA::Matrix> J = new KUTA::DenseMatrix(ml->objectivePattern());
    ml->objectiveJacobian(J.get());
    EXPECT_TRUE(std::isnan(J->element(0, 0)));
    EXPECT_TRUE(std::isnan(J->element(0, 1)));
  }
  {
    // A failing gradient leaves NaN in the row before the text goes on.
    Line line("LineFitNumJac");
    line.declare();
    line.withoutSolution();
    KUTA::ML* ml = line.build();
    SmartPtr<KUTA::Matrix> J = new KUTA::DenseMatrix(ml->objectivePattern());
    EXPECT_EQ(thrown([&] { ml->objectiveJacobian(J.get()); }), "Internal NLA not converged!!");
    EXPECT_TRUE(std::isnan(J->element(0, 0)));
    EXPECT_TRUE(std::isnan(J->element(0, 1)));
  }
  {
    Line line("LineMissingGuess");
    line.declare();
    KUTA::ML* ml = line.build();
    const double x[2] = {0.5, 0.5};
    EXPECT_EQ(thrown([&] { ml->setVariables(x); }), "Could not find no_such_guess\n");
  }
  {
    // Parameter statistics asked for before they were computed.
    Line line("LineFit");
    line.declare();
    KUTA::ML* ml = line.build();
    EXPECT_EQ(thrown([&] { ml->parameterConfidences(); }), "the parameter covariance has not been computed");
    EXPECT_EQ(thrown([&] { ml->parameterSignificances(); }), "the parameter covariance has not been computed");
  }
  {
    // Named without extension: searched as bad_guess.rlt beside the model file.
    Line line("LineBadGuess");
    line.declare();
    KUTA::ML* ml = line.build();
    const double x[2] = {0.5, 0.5};
    EXPECT_EQ(thrown([&] { ml->setVariables(x); }),
              "Could not load initial guess from " + std::string(KUTA_TEST_DATA_DIR) + "/estimation/bad_guess.rlt\n");
  }
  {
    Line line("LineBadSolver");
    line.declare();
    KUTA::ML* ml = line.sheet->buildML();
    std::ostringstream out;
    EXPECT_EQ(ml->setup(out, nullptr, nullptr), 1);
    EXPECT_EQ(out.str().rfind("NLASolver error: ", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("no_such_solver"), std::string::npos) << out.str();
  }
}

TEST(ML, RunTestsReportsTheTestDataOnly) {
  Line line("LineTests");
  line.declare();
  line.addSet("check", 1.0, 1, {2.5, 3.5, 4.5}, {6.0, 8.0, 10.0});
  line.results.reset(new KUTA::RunData(line.sheet.get()));
  KUTA::ML* ml = line.build();
  EXPECT_TRUE(ml->hasFitData());
  EXPECT_TRUE(ml->hasTestData());
  const std::vector<KUTA::DeviceData*>& nodes = line.results->getChildren();
  ASSERT_GE(nodes.size(), 4u);
  const size_t first = nodes.size() - 4;
  EXPECT_EQ(nodes[first]->getName(), "Test data");
  EXPECT_EQ(nodes[first + 1]->getName(), "Absolute deviation");
  EXPECT_EQ(nodes[first + 2]->getName(), "Relative deviation (%)");
  EXPECT_EQ(nodes[first + 3]->getName(), "Standardized deviation");
  EXPECT_EQ(ml->getTestSet()->resultsNode, nodes[first]);
  EXPECT_FALSE(nodes[first]->isActive());
  line.evaluateAt(ml, {1.0, 2.0});
  ml->evaluateFinal();
  // Three samples of the test set, the sample number as time; the fit set's ten are not there.
  EXPECT_EQ(line.results->sampleCount(), 3u);
  MeasuredVariable* y = ml->getTestSet()->variables[1].get();
  EXPECT_EQ(y->current, 10.0);
  EXPECT_NEAR(y->absoluteDeviation, 10.0 - 10.0, 1e-9);
  EXPECT_NEAR(ml->getFitSet()->variables[1]->current, 0.0, 0.0);
  EXPECT_FALSE(nodes[first]->isActive());
}

// dx/dt = -k·x from x(0) = x0 (a parameter that an input column may set), with its initial
// condition problem, its re-initialisation problem (x = c, c the state equation's constant)
// and its DAE over the FlowSheet's time.
struct Decay {
  explicit Decay(const char* entity = "Decay")
      : workspace((std::string(KUTA_TEST_DATA_DIR) + "/estimation").c_str(), KUTA_PLUGIN_DIR),
        sheet(new KUTA::EstimationFlowSheet(workspace.getFile("line", false)->findModel(entity))),
        x(VarNode::makeVariable()),
        k(VarNode::makeParameter()),
        x0(VarNode::makeParameter()),
        c(EqNode::makeReal(1.0)) {
    model = op(KUTA::NODE_EQUATION, x->getDerivative(), op(KUTA::NODE_NEGATE, op(KUTA::NODE_TIMES, k.get(), x.get()), nullptr));
    initial = op(KUTA::NODE_EQUATION, x.get(), x0.get());
    state = op(KUTA::NODE_EQUATION, x.get(), c.get());
    sheet->getStateEquations().push_back(state);
    EqNode* unknowns[] = {x.get()};
    start.reset(new KUTA::NLA(sheet.get(), true));
    start->addEquation(model.get());
    start->addEquation(initial.get());
    start->addVariables(unknowns, unknowns + 1);
    reinit.reset(new KUTA::NLA(sheet.get(), true));
    reinit->addEquation(model.get());
    reinit->addEquation(state.get());
    reinit->addVariables(unknowns, unknowns + 1);
    dae.reset(new KUTA::DAE(sheet->getTime(), sheet.get()));
    dae->addEquation(model.get());
    dae->addVariables(unknowns, unknowns + 1);
    sheet->setDynamic(true);
    sheet->setProblems(start.get(), reinit.get(), dae.get());
    Line::bound(k.get(), 0.2, 0.01, 2.0);
    x0->setValue(1.0);
    sheet->getParameters() = {{k.get(), "k"}};
    sheet->getMeasuredVariables() = {series("time", MeasuredVariable::KIND_TIME, nullptr, 0, {}),
                                     series("x0", MeasuredVariable::KIND_INPUT, x0.get(), 0, {}),
                                     series("x", MeasuredVariable::KIND_FITTED, x.get(), 1e-4, {})};
  }
  ~Decay() {
    sheet.reset();
    x->getDerivative()->setLeft(nullptr);
  }
  // Samples exp(-0.5·(t - t0))·x0 at the times.
  void addSet(const std::string& name, const std::vector<double>& times, double from) {
    std::vector<double> xs, starts;
    for (double t : times) {
      xs.push_back(from * std::exp(-0.5 * (t - times.front())));
      starts.push_back(from);
    }
    sheet->getExperiments().push_back(
        dataSet(name, 1.0, 0,
                {series("time", MeasuredVariable::KIND_TIME, nullptr, 0, times),
                 series("x0", MeasuredVariable::KIND_INPUT, x0.get(), 0, starts),
                 series("x", MeasuredVariable::KIND_FITTED, x.get(), 1e-4, xs)}));
  }
  KUTA::ML* build() {
    KUTA::ML* ml = sheet->buildML();
    ml->resetVariables();
    EXPECT_EQ(ml->setup(setupText, nullptr, results.get()), 0) << setupText.str();
    return ml;
  }
  // dx/dt = -k·x + 0·ln(x - 0.3): the evaluation fails once x falls below 0.3.
  void failingBelow() {
    model->setRight(op(KUTA::NODE_PLUS, model->rightNode(),
                       op(KUTA::NODE_TIMES, EqNode::makeReal(0).get(),
                          op(KUTA::NODE_LN, op(KUTA::NODE_MINUS, x.get(), EqNode::makeReal(0.3).get()), nullptr))));
  }
  // The re-initialisation asks for x·x = -1.
  void unsolvableReinitialisation() {
    impossible = op(KUTA::NODE_EQUATION, op(KUTA::NODE_TIMES, x.get(), x.get()), EqNode::makeReal(-1).get());
    EqNode* unknowns[] = {x.get()};
    reinit.reset(new KUTA::NLA(sheet.get(), true));
    reinit->addEquation(model.get());
    reinit->addEquation(impossible.get());
    reinit->addVariables(unknowns, unknowns + 1);
    sheet->setProblems(start.get(), reinit.get(), dae.get());
  }
  void evaluateAt(KUTA::ML* ml, double value) {
    const double scaled = (value - k->getLower()) / (k->getUpper() - k->getLower());
    ml->setVariables(&scaled);
  }
  double objective(KUTA::ML* ml) {
    double f = 0;
    ml->evalObjectives(&f);
    return f;
  }

  KUTA::WorkSpace workspace;
  std::unique_ptr<KUTA::EstimationFlowSheet> sheet;
  SmartPtr<VarNode> x, k, x0;
  SmartPtr<EqNode> c, model, initial, state, impossible;
  std::unique_ptr<KUTA::NLA> start, reinit;
  std::unique_ptr<KUTA::DAE> dae;
  std::unique_ptr<KUTA::RunData> results;
  // What setup and the estimation write (the note on failed simulations).
  std::ostringstream setupText;
};

// The statistics of an object that a library caller made and did not set up are refused with
// a text, steady or dynamic; after setup they need no earlier evaluation: the line's statistics
// at its estimate, set on the parameters directly, are numpy's.
TEST(ML, StatisticsOfAFreshObject) {
  const std::string noSolver = "NLASolver error: the estimation has no solver: its setup has not run or did not succeed";
  {
    Line line("LineFit");
    line.declare();
    KUTA::ML* ml = line.sheet->buildML();
    for (const bool parameter : {false, true})
      EXPECT_EQ(thrown([&] { ml->computeStatistics(true, parameter, parameter); }), noSolver) << parameter;
  }
  {
    Decay decay;
    decay.addSet("decay", {0, 1, 2, 3}, 1.0);
    KUTA::ML* ml = decay.sheet->buildML();
    EXPECT_EQ(thrown([&] { ml->computeStatistics(true, true, false); }), noSolver);
  }
  {
    const auto values = lineValues();
    Line line("LineFit");
    line.declare();
    KUTA::ML* ml = line.build();
    line.p1->setValue(values.at("estimate")[0]);
    line.p2->setValue(values.at("estimate")[1]);
    testing::internal::CaptureStdout();
    EXPECT_EQ(thrown([&] { ml->computeStatistics(true, true, true); }), "");
    testing::internal::GetCapturedStdout();
    const auto covariance = ml->parameterCovariances();
    ASSERT_EQ(covariance.size(), 2u);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        EXPECT_TRUE(relativelyClose(covariance[i][j], values.at("covariance")[2 * i + j], 1e-6)) << i << j;
    EXPECT_EQ(ml->getResiduals().Nrows(), 10);
  }
}

TEST(ML, DecayRateFittedThroughTheSimulation) {
  Decay decay;
  decay.addSet("decay", {0, 1, 2, 3, 4, 5}, 1.0);
  KUTA::ML* ml = decay.build();
  EXPECT_EQ(ml->numberOfComparedSamples(), 5);
  decay.evaluateAt(ml, 0.5);
  EXPECT_LT(decay.objective(ml), 1e-8);
  KUTA::NLPSolverDriver* driver = decay.workspace.getNLPSolver("ipopt_kuta");
  ASSERT_TRUE(driver->isValid()) << driver->getMessage();
  std::ostringstream text;
  KUTA::Comm out(text, 0);
  ml->resetVariables();
  SmartPtr<KUTA::NLPSolver> solver =
      new KUTA::NLPSolver(driver, ml, true, decay.sheet->optionGroup("NLPSolver"), out, nullptr);
  ASSERT_EQ(solver->solve(), 0) << text.str();
  EXPECT_NEAR(ml->parameterEstimates()[0], 0.5, 1e-4);
}

// The gradient a dynamic fit hands its optimiser against the exact one of x = exp(-k·t) with
// measurements off it by ±0.01: at k from the optimum's neighbourhood to far from it, within the
// accuracy it states, and ten times closer than a central difference with the step 1e-3·k (whose
// zero lies 1e-6 to 1e-5 off the optimum of the simulations).
TEST(ML, DynamicGradientWithinItsStatedAccuracy) {
  const std::vector<double> times = {0, 0.5, 1, 2, 3, 4, 6};
  std::vector<double> ms, starts;
  for (size_t i = 0; i < times.size(); ++i) {
    ms.push_back(std::exp(-0.5 * times[i]) + (i % 2 ? 0.01 : -0.01));
    starts.push_back(1.0);
  }
  ms[0] = 1.0;
  for (double k : {0.05, 0.5, 0.51, 1.7}) {
    SCOPED_TRACE(k);
    Decay decay;
    decay.sheet->getExperiments().push_back(
        dataSet("decay", 1.0, 0,
                {series("time", MeasuredVariable::KIND_TIME, nullptr, 0, times),
                 series("x0", MeasuredVariable::KIND_INPUT, decay.x0.get(), 0, starts),
                 series("x", MeasuredVariable::KIND_FITTED, decay.x.get(), 1e-4, ms)}));
    KUTA::ML* ml = decay.build();
    // O = c·Σ((m - y)/s)², c = 1/N: dO/dk = Σ 2c/s²·(m - y)·t·y.
    const double c = 1.0 / static_cast<double>(times.size());
    double exact = 0;
    for (size_t i = 1; i < times.size(); ++i) {
      const double y = std::exp(-k * times[i]);
      exact += 2 * c / 1e-4 * (ms[i] - y) * times[i] * y;
    }
    decay.evaluateAt(ml, k);
    const double range = decay.k->getUpper() - decay.k->getLower();
    const double gradient = slot13(ml)[0] / range;
    ASSERT_EQ(ml->objectiveJacobianAccuracy().size(), 1u);
    const double accuracy = ml->objectiveJacobianAccuracy()[0] / range;
    const double central = [&] {
      const double h = 1e-3 * k;
      decay.evaluateAt(ml, k + h);
      const double up = decay.objective(ml);
      decay.evaluateAt(ml, k - h);
      return (up - decay.objective(ml)) / (2 * h);
    }();
    EXPECT_GT(accuracy, 0.0);
    EXPECT_LE(std::fabs(gradient - exact), accuracy) << gradient << " against " << exact;
    EXPECT_LT(std::fabs(gradient - exact), 0.1 * std::fabs(central - exact)) << central << " against " << exact;
  }
}

TEST(ML, DynamicSetOfOneSampleAddsNothing) {
  Decay decay;
  decay.addSet("decay", {0, 1, 2}, 1.0);
  decay.addSet("single", {0}, 3.0);
  KUTA::ML* ml = decay.build();
  decay.evaluateAt(ml, 0.3);
  const double both = decay.objective(ml);
  Decay alone;
  alone.addSet("decay", {0, 1, 2}, 1.0);
  KUTA::ML* reference = alone.build();
  alone.evaluateAt(reference, 0.3);
  // The single sample counts in N but adds no term.
  EXPECT_NEAR(both * 4.0, alone.objective(reference) * 3.0, 1e-9 * both);
  EXPECT_GT(both, 0.0);
}

TEST(ML, EveryExperimentOfTheReportStartsFromItsOwnState) {
  Decay decay;
  decay.addSet("first", {0, 1, 2, 3}, 1.0);
  decay.addSet("second", {10, 11, 12}, 4.0);
  decay.results.reset(new KUTA::RunData(decay.sheet.get()));
  KUTA::ML* ml = decay.build();
  decay.evaluateAt(ml, 0.5);
  const double fit = decay.objective(ml);
  EXPECT_LT(fit, 1e-8);
  ml->evaluateFinal();
  // The report's deviations add to the objective as any evaluation does: none here.
  EXPECT_LT(ml->getObjective() - fit, 1e-8);
  EXPECT_EQ(decay.results->sampleCount(), 5u);
  MeasuredVariable* x = ml->getFitSet()->variables[2].get();
  EXPECT_NEAR(x->current, 4.0 * std::exp(-1.0), 1e-12);
  EXPECT_NEAR(x->absoluteDeviation, 0.0, 1e-5);
  EXPECT_NEAR(*decay.sheet->getTime()->getValuePtr(), 12.0, 1e-9);
}

TEST(ML, DynamicStatisticsCompareOnlyTheSimulatedSamples) {
  Decay decay;
  std::vector<double> times = {0, 1, 2, 3, 4, 5};
  decay.addSet("decay", times, 1.0);
  // Noisy measurements so that the residual variance is not 0.
  const std::vector<double> noise = {0, 0.01, -0.02, 0.015, -0.005, 0.01};
  std::vector<double>& xs = decay.sheet->getExperiments()[0]->variables[2]->data;
  for (size_t i = 0; i < xs.size(); ++i) xs[i] += noise[i];
  KUTA::ML* ml = decay.build();
  decay.evaluateAt(ml, 0.5);
  testing::internal::CaptureStdout();
  ml->computeStatistics(true, true, false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ml->getMeasured().Nrows(), 5);
  EXPECT_EQ(ml->getResiduals().Nrows(), 5);
  EXPECT_EQ(ml->getCovariance().Nrows(), 1);
  EXPECT_GT(ml->getCovariance()(1, 1), 0.0);
  EXPECT_TRUE(std::isfinite(ml->parameterConfidences()[0]));
}

// The data derivatives G (p rows, one column per measurement) and the parameter covariance of
// a small estimation, flattened row by row.
struct SmallSetStatistics {
  std::vector<double> G, covariance;
};

SmallSetStatistics smallSetStatistics(KUTA::ML* ml) {
  SmallSetStatistics s;
  testing::internal::CaptureStdout();
  ml->computeStatistics(true, true, false);
  const NEWMAT::Matrix G = ml->dataDerivatives();
  testing::internal::GetCapturedStdout();
  for (int i = 1; i <= G.Nrows(); ++i)
    for (int j = 1; j <= G.Ncols(); ++j) s.G.push_back(G(i, j));
  for (const std::vector<double>& row : ml->parameterCovariances())
    s.covariance.insert(s.covariance.end(), row.begin(), row.end());
  return s;
}

// One compared measurement of a least-squares objective O = Σ c·((m - y(p))/s)², m and y in base
// units, with the prediction's first and second derivatives by the parameters at the point.
struct Measurement {
  double c, s2, m, y;
  std::vector<double> dy;                // ∂y/∂p_r
  std::vector<std::vector<double>> d2y;  // ∂²y/∂p_r∂p_q
};

// What the statistics are, worked out from the measurements alone. O's gradient is
// Σ -2c/s²·(m - y)·∂y/∂p_r, so its derivative by m, a column of G, is -2c/s²·∂y/∂p_r, and its
// Hessian Σ 2c/s²·(∂y/∂p_r·∂y/∂p_q - (m - y)·∂²y/∂p_r∂p_q). The covariance is
// H⁻¹·G·V·Gᵀ·H⁻ᵀ with V diagonal, each fitted variable's residual variance (divisor N - p)
// on the columns of its measurements. `columns[k]` lists the measurements of fitted variable k
// in the order of G's columns.
SmallSetStatistics closedFormStatistics(const std::vector<std::vector<Measurement>>& columns, int p) {
  std::vector<std::vector<double>> G(static_cast<size_t>(p));
  std::vector<double> variances;  // of G's columns
  std::vector<std::vector<double>> H(static_cast<size_t>(p), std::vector<double>(static_cast<size_t>(p), 0.0));
  for (const std::vector<Measurement>& variable : columns) {
    const double n = static_cast<double>(variable.size());
    double mean = 0, squares = 0;
    for (const Measurement& t : variable) mean += (t.m - t.y) / n;
    for (const Measurement& t : variable) squares += (t.m - t.y - mean) * (t.m - t.y - mean);
    const double s2 = squares / (n - p);
    for (const Measurement& t : variable) {
      variances.push_back(s2);
      for (size_t r = 0; r < static_cast<size_t>(p); ++r) {
        G[r].push_back(-2.0 * t.c / t.s2 * t.dy[r]);
        for (size_t q = 0; q < static_cast<size_t>(p); ++q)
          H[r][q] += 2.0 * t.c / t.s2 * (t.dy[r] * t.dy[q] - (t.m - t.y) * t.d2y[r][q]);
      }
    }
  }
  // H⁻¹ of one or two parameters, written out.
  std::vector<std::vector<double>> inverse = H;
  if (p == 1) {
    inverse[0][0] = 1.0 / H[0][0];
  } else {
    const double det = H[0][0] * H[1][1] - H[0][1] * H[1][0];
    inverse = {{H[1][1] / det, -H[0][1] / det}, {-H[1][0] / det, H[0][0] / det}};
  }
  std::vector<std::vector<double>> HiG(static_cast<size_t>(p), std::vector<double>(variances.size(), 0.0));
  for (size_t r = 0; r < static_cast<size_t>(p); ++r)
    for (size_t j = 0; j < variances.size(); ++j)
      for (size_t q = 0; q < static_cast<size_t>(p); ++q) HiG[r][j] += inverse[r][q] * G[q][j];
  SmallSetStatistics s;
  for (const std::vector<double>& row : G) s.G.insert(s.G.end(), row.begin(), row.end());
  for (size_t r = 0; r < static_cast<size_t>(p); ++r) {
    for (size_t q = 0; q < static_cast<size_t>(p); ++q) {
      double sum = 0;
      for (size_t j = 0; j < variances.size(); ++j) sum += HiG[r][j] * variances[j] * HiG[q][j];
      s.covariance.push_back(sum);
    }
  }
  return s;
}

// The curved line's data: y and z both measured, in two data sets of weights 1 and 2, the second
// one's y in a unit a thousand times the base unit (its variance 1e-8 in that unit squared is
// 0.01 in base units).
struct CurvedSet {
  double weight;
  std::vector<double> x, y, z;
  double yUnit, yVariance;
};
const CurvedSet kCurvedSets[] = {
    {1.0, {1, 2, 3, 4}, {3.6, 6.0, 8.1, 9.9}, {2.7, 5.1, 7.0, 9.1}, 1.0, 0.01},
    {2.0, {5, 6, 7}, {0.0116, 0.0131, 0.0144}, {10.5, 12.2, 13.3}, 1000.0, 1e-8},
};
const double kZVariance = 0.04, kCurvedP1 = 1.0, kCurvedP2 = 3.0;

SmallSetStatistics curvedLineStatistics(const char* entity) {
  Line line(entity);
  line.curved();
  line.sheet->getMeasuredVariables() = {series("x", MeasuredVariable::KIND_INPUT, line.x.get(), 0, {}),
                                        series("y", MeasuredVariable::KIND_FITTED, line.y.get(), 0.01, {}),
                                        series("z", MeasuredVariable::KIND_FITTED, line.z.get(), kZVariance, {})};
  const char* names[] = {"a", "b"};
  for (int k = 0; k < 2; ++k) {
    const CurvedSet& d = kCurvedSets[k];
    line.sheet->getExperiments().push_back(
        dataSet(names[k], d.weight, 0,
                {series("x", MeasuredVariable::KIND_INPUT, line.x.get(), 0, d.x),
                 series("y", MeasuredVariable::KIND_FITTED, line.y.get(), d.yVariance, d.y),
                 series("z", MeasuredVariable::KIND_FITTED, line.z.get(), kZVariance, d.z)}));
    line.sheet->getExperiments()[k]->variables[1]->unit = d.yUnit;
  }
  KUTA::ML* ml = line.build();
  line.evaluateAt(ml, {kCurvedP1, kCurvedP2});
  return smallSetStatistics(ml);
}

// The same from the model z·exp(z/10) = p2·x, y = p1 + z: with g(z) = z·exp(z/10),
// ∂z/∂p2 = x/g'(z) and ∂²z/∂p2² = -x²·g''(z)/g'(z)³; y follows z and adds p1.
SmallSetStatistics curvedLineClosedForm() {
  int samples = 0;
  for (const CurvedSet& d : kCurvedSets) samples += static_cast<int>(d.x.size());
  std::vector<std::vector<Measurement>> columns(2);
  for (const CurvedSet& d : kCurvedSets) {
    const double c = d.weight / samples;
    for (size_t i = 0; i < d.x.size(); ++i) {
      const double u = kCurvedP2 * d.x[i];
      double z = u;
      for (int step = 0; step < 100; ++step) z -= (z * std::exp(z / 10) - u) / (std::exp(z / 10) * (1 + z / 10));
      const double g1 = std::exp(z / 10) * (1 + z / 10), g2 = std::exp(z / 10) * (0.2 + z / 100);
      const double dz = d.x[i] / g1, d2z = -d.x[i] * d.x[i] * g2 / (g1 * g1 * g1);
      columns[0].push_back(
          {c, d.yVariance * d.yUnit * d.yUnit, d.yUnit * d.y[i], kCurvedP1 + z, {1.0, dz}, {{0, 0}, {0, d2z}}});
      columns[1].push_back({c, kZVariance, d.z[i], z, {0.0, dz}, {{0, 0}, {0, d2z}}});
    }
  }
  return closedFormStatistics(columns, 2);
}

// The decay in two data sets with noisy measurements, at k = 0.48.
const std::vector<double> kDecayNoise = {0, 0.01, -0.02, 0.015, -0.005, 0.01, 0, -0.01, 0.02, 0.005};
struct DecaySet {
  std::vector<double> times;
  double start;
};
const DecaySet kDecaySets[] = {{{0, 1, 2, 3, 4, 5}, 1.0}, {{0, 0.5, 1.5, 3}, 2.0}};
const double kDecayRate = 0.48;

SmallSetStatistics decayStatistics() {
  Decay decay;
  decay.addSet("first", kDecaySets[0].times, kDecaySets[0].start);
  decay.addSet("second", kDecaySets[1].times, kDecaySets[1].start);
  size_t n = 0;
  for (SmartPtr<Experiment>& set : decay.sheet->getExperiments())
    for (double& x : set->variables[2]->data) x += kDecayNoise[n++];
  KUTA::ML* ml = decay.build();
  decay.evaluateAt(ml, kDecayRate);
  return smallSetStatistics(ml);
}

// The same from x = x0·exp(-k·t): ∂x/∂k = -t·x, ∂²x/∂k² = t²·x. The first row of each set is
// its initial state and is not compared, but counts in N (c = 1/10).
SmallSetStatistics decayClosedForm() {
  std::vector<std::vector<Measurement>> columns(1);
  size_t n = 0;
  for (const DecaySet& d : kDecaySets) {
    for (size_t i = 0; i < d.times.size(); ++i, ++n) {
      if (i == 0) continue;
      const double t = d.times[i] - d.times[0];
      const double m = d.start * std::exp(-0.5 * t) + kDecayNoise[n];
      const double y = d.start * std::exp(-kDecayRate * t);
      columns[0].push_back({1.0 / 10, 1e-4, m, y, {-t * y}, {{t * t * y}}});
    }
  }
  return closedFormStatistics(columns, 1);
}

// Within `relative` of each value, or, for a value that is 0 (a measurement that does not
// depend on the parameter), within `relative` times the largest value.
void expectValues(const std::vector<double>& got, const std::vector<double>& want, double relative,
                  const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double largest = 0;
  for (double w : want) largest = std::max(largest, std::fabs(w));
  for (size_t i = 0; i < want.size(); ++i) {
    const double allowed = want[i] == 0.0 ? relative * largest : relative * std::fabs(want[i]);
    EXPECT_NEAR(got[i], want[i], allowed) << what << " " << i;
  }
}

// The derivatives of the objective's gradient by the measurements and the parameter covariance
// agree with their closed forms, in steady state with either gradient and in time: steady,
// within the rounding of the solved sensitivities; in time, within what the extrapolated
// differences of simulations to 1e-10 leave.
TEST(ML, DataDerivativesOfSmallSets) {
  const struct {
    const char* what;
    std::function<SmallSetStatistics()> compute, closedForm;
    double within;
  } cases[] = {
      {"steady, analytic gradient", [] { return curvedLineStatistics("CurvedFit"); }, curvedLineClosedForm, 1e-9},
      {"steady, numerical gradient", [] { return curvedLineStatistics("CurvedFitNumJac"); }, curvedLineClosedForm, 1e-9},
      {"dynamic", decayStatistics, decayClosedForm, 1e-7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SmallSetStatistics got = c.compute(), want = c.closedForm();
    expectValues(got.G, want.G, c.within, "G");
    expectValues(got.covariance, want.covariance, c.within, "covariance");
  }
}

TEST(ML, FailuresOfTheDynamicRoad) {
  // The evaluation of a data set throws the failure; the NLP solver's evaluation
  // (setVariables) takes it for a failed evaluation instead, with a NaN objective.
  {
    Decay decay("DecayFewSteps");
    decay.failingBelow();
    decay.addSet("decay", {0, 1, 2, 3, 4}, 1.0);
    KUTA::ML* ml = decay.build();
    decay.k->setValue(0.5);
    EXPECT_EQ(thrown([&] { ml->evalObjective(decay.sheet->getExperiments()[0].get(), false); }),
              "Simulation of '" + decay.sheet->getName() + "' finished with an *error*\n");
    EXPECT_EQ(thrown([&] { decay.evaluateAt(ml, 0.5); }), "");
    EXPECT_TRUE(std::isnan(decay.objective(ml)));
  }
  {
    Decay decay;
    decay.unsolvableReinitialisation();
    decay.addSet("decay", {0, 1, 2}, 1.0);
    KUTA::ML* ml = decay.build();
    decay.k->setValue(0.5);
    EXPECT_EQ(thrown([&] { ml->evalObjective(decay.sheet->getExperiments()[0].get(), false); }),
              "Reinitialization failed!!");
    EXPECT_EQ(thrown([&] { decay.evaluateAt(ml, 0.5); }), "");
    EXPECT_TRUE(std::isnan(decay.objective(ml)));
  }
  {
    Decay decay("DecayMissingInitial");
    decay.addSet("decay", {0, 1, 2}, 1.0);
    KUTA::ML* ml = decay.build();
    EXPECT_EQ(thrown([&] { decay.evaluateAt(ml, 0.5); }), "Could not find no_such_state\n");
  }
}

// A trial whose simulation fails leaves nothing behind: the next simulation starts from the
// data set's initial state with an integrator of its own, and gives what an estimation that
// never failed gives. The failure is a failed evaluation, written once with its reason.
TEST(ML, FailedSimulationLeavesTheNextOneAlone) {
  Decay decay("DecayFewSteps");
  decay.failingBelow();  // x = exp(-k t) falls below 0.3 before t = 4 for k > 0.301
  decay.addSet("decay", {0, 1, 2, 3, 4}, 1.0);
  KUTA::ML* ml = decay.build();
  decay.evaluateAt(ml, 0.2);
  const double before = decay.objective(ml);
  ASSERT_TRUE(std::isfinite(before));
  for (double k : {1.9, 0.5}) {
    decay.evaluateAt(ml, k);
    EXPECT_TRUE(std::isnan(decay.objective(ml))) << k;
  }
  EXPECT_EQ(ml->numberOfFailedSimulations(), 2);
  decay.evaluateAt(ml, 0.2);
  EXPECT_EQ(decay.objective(ml), before);
  decay.evaluateAt(ml, 0.25);
  Decay fresh("DecayFewSteps");
  fresh.failingBelow();
  fresh.addSet("decay", {0, 1, 2, 3, 4}, 1.0);
  KUTA::ML* reference = fresh.build();
  fresh.evaluateAt(reference, 0.25);
  EXPECT_EQ(decay.objective(ml), fresh.objective(reference));
  // One note, at the first failure: the parameter, the time and what the integrator said.
  const std::string note = decay.setupText.str();
  EXPECT_EQ(note.find("Simulation of '" + decay.sheet->getName() + "' finished with an *error* at k = 1.9"), 0u)
      << note;
  EXPECT_NE(note.find("the integration stopped at time "), std::string::npos) << note;
  EXPECT_EQ(note.find("finished with an *error*", note.find("finished with an *error*") + 1), std::string::npos)
      << note;
  EXPECT_NE(note.find("later failures are not listed"), std::string::npos) << note;
}

// A gradient whose difference steps meet a simulation that fails is a failed evaluation too,
// told with the point and the integrator's reason: the optimiser's own word for it is only an
// invalid number, which left a failed fit with no cause.
TEST(ML, FailedSimulationInTheGradientIsToldWithItsCause) {
  Decay decay("DecayFewSteps");
  decay.failingBelow();  // x = exp(-k t) falls below 0.3 before t = 4 for k > 0.30099
  decay.addSet("decay", {0, 1, 2, 3, 4}, 1.0);
  KUTA::ML* ml = decay.build();
  decay.evaluateAt(ml, 0.3005);  // x(4) = 0.3006; the steps of 2·3e-4 in k take it below 0.3
  ASSERT_TRUE(std::isfinite(decay.objective(ml)));
  SmartPtr<KUTA::Matrix> J = new KUTA::DenseMatrix(ml->objectivePattern());
  EXPECT_EQ(thrown([&] { ml->objectiveJacobian(J.get()); }),
            "Simulation of '" + decay.sheet->getName() + "' finished with an *error*\n");
  EXPECT_TRUE(std::isnan(J->element(0, 0)));
  const std::string note = decay.setupText.str();
  EXPECT_EQ(note.find("Simulation of '" + decay.sheet->getName() + "' finished with an *error* at k = 0.3005"), 0u)
      << note;
  EXPECT_NE(note.find("the integration stopped at time "), std::string::npos) << note;
}

}  // namespace
