// The program an Optimization's FlowSheet builds at its consistency check, on the models of
// tests/data/estimation/entries/entries.ktl: its sets over the steady-state unknowns, the
// negated MAXIMIZE objective, the inequality read as h >= 0, the integer flag, the inner
// FlowSheet and the refusals. Then optimisations that start from the solved state of their
// FlowSheet (tests/data/tasks/optimization/start.ktl), solved through the project's plug-ins.
#include "tasks/optimization_flowsheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/exception.h"
#include "flowsheet/device.h"
#include "flowsheet/eq_node.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "solver/nla.h"
#include "solver/nlp.h"
#include "tasks/simulate.h"

namespace {

using KUTA::NLP;
using KUTA::OptimizationFlowSheet;

const std::string dataDir = std::string(KUTA_TEST_DATA_DIR) + "/estimation/entries";

struct Checked {
  explicit Checked(const char* name) : workspace(dataDir.c_str(), "") {
    KUTA::File* file = workspace.getFile("entries", false);
    KUTA::Model* model = file ? file->findModel(name) : nullptr;
    EXPECT_NE(model, nullptr) << name;
    sheet.reset(new OptimizationFlowSheet(model));
    sheet->checkConsistency(report);
  }
  // The program's values at (x, y) (the unknowns in the FlowSheet's order x, y).
  void at(double x, double y, double* f, double* g, double* h = nullptr) {
    NLP* p = sheet->getProblem();
    const double v[] = {x, y};
    p->setVariables(v);
    p->evalObjectives(f);
    p->evalEqualities(g);
    if (h) p->evalInequalities(h);
  }
  std::string errors() const {
    std::ostringstream out;
    const KUTA::ExceptionHolder& holder = *sheet;
    for (auto e = holder.begin(); e != holder.end(); ++e) out << (*e)->getLine() << ": " << (*e)->getMessage() << "\n";
    return out.str();
  }

  KUTA::WorkSpace workspace;
  std::ostringstream report;
  std::unique_ptr<OptimizationFlowSheet> sheet;
};

TEST(OptimizationFlowSheet, ProgramOverTheSteadyStateUnknowns) {
  Checked c("Nearest");
  NLP* p = c.sheet->getProblem();
  ASSERT_NE(p, nullptr) << c.errors();
  EXPECT_FALSE(c.sheet->hasIntegerVariables());
  // NLPSolveNLA is set by default: the inner FlowSheet is one of the FlowSheet Line.
  ASSERT_NE(c.sheet->getInnerFlowSheet(), nullptr);
  EXPECT_EQ(c.sheet->getInnerFlowSheet()->getModel()->getName(), "Line");
  EXPECT_EQ(p->numberOfVariables(), 2);
  EXPECT_EQ(p->numberOfObjectives(), 1);
  // y = 2 - x stays, the SPECIFY equation of the FREE x goes.
  EXPECT_EQ(p->numberOfEqualities(), 1);
  EXPECT_EQ(p->numberOfInequalities(), 0);
  double f = 0, g = 0;
  c.at(3.0, 5.0, &f, &g);
  EXPECT_DOUBLE_EQ(f, 4.0 + 9.0);
  EXPECT_DOUBLE_EQ(g, 5.0 - (2.0 - 3.0));
}

TEST(OptimizationFlowSheet, MaximisedObjectiveIsNegatedAndInequalityReadsAsNonNegative) {
  Checked max("NearestMax");
  ASSERT_NE(max.sheet->getProblem(), nullptr) << max.errors();
  double f = 0, g = 0;
  max.at(3.0, 5.0, &f, &g);
  EXPECT_DOUBLE_EQ(f, 13.0);

  Checked above("NearestAbove");
  ASSERT_NE(above.sheet->getProblem(), nullptr) << above.errors();
  EXPECT_EQ(above.sheet->getProblem()->numberOfInequalities(), 1);
  double h = 0;
  above.at(0.5, 1.5, &f, &g, &h);
  EXPECT_DOUBLE_EQ(h, 0.5 - 0.8);
}

TEST(OptimizationFlowSheet, IntegerUnknownSetsTheFlag) {
  Checked c("CountNearest");
  ASSERT_NE(c.sheet->getProblem(), nullptr) << c.errors();
  EXPECT_TRUE(c.sheet->hasIntegerVariables());
}

TEST(OptimizationFlowSheet, RefusalsAtTheirLines) {
  Checked refused("Refused");
  EXPECT_EQ(refused.sheet->getProblem(), nullptr);
  EXPECT_NE(refused.errors().find("117: FREE variable 'y' has no SPECIFY equation"), std::string::npos)
      << refused.errors();
  Checked nothing("NothingToMinimize");
  EXPECT_EQ(nothing.sheet->getProblem(), nullptr);
  EXPECT_NE(nothing.errors().find("120: 'NothingToMinimize' has nothing to MINIMIZE or MAXIMIZE"), std::string::npos)
      << nothing.errors();
}

TEST(OptimizationFlowSheet, NoInnerFlowSheetWithoutNLPSolveNLA) {
  KUTA::WorkSpace workspace(dataDir.c_str(), "");
  KUTA::Model* model = workspace.getFile("entries", false)->findModel("Nearest");
  ASSERT_NE(model, nullptr);
  model->setAttribute("NLPSolveNLA", boost::any(false));
  OptimizationFlowSheet sheet(model);
  std::ostringstream report;
  sheet.checkConsistency(report);
  ASSERT_NE(sheet.getProblem(), nullptr);
  EXPECT_EQ(sheet.getInnerFlowSheet(), nullptr);
}

// An Optimization of start.ktl run through the simulation task at verbosity 1.
struct Solved {
  explicit Solved(const char* name)
      : workspace((std::string(KUTA_TEST_DATA_DIR) + "/tasks/optimization").c_str(), KUTA_PLUGIN_DIR),
        out(text, 1) {
    KUTA::File* file = workspace.getFile("start", false);
    KUTA::Model* model = file ? file->findModel(name) : nullptr;
    EXPECT_NE(model, nullptr) << name;
    sheet.reset(new OptimizationFlowSheet(model));
    KUTA::Simulate task(sheet.get(), 0.0, 0.0, 0.0, nullptr, &out, nullptr);
    task.task();
    succeeded = task.finishedSuccessfully() && !task.hasError();
  }
  double value(const char* variable) const {
    KUTA::Device* device = sheet->findChild(variable);
    return device ? *device->getValues()[0]->getActiveValue() : NAN;
  }

  KUTA::WorkSpace workspace;
  std::ostringstream text;
  KUTA::Comm out;
  std::unique_ptr<OptimizationFlowSheet> sheet;
  bool succeeded = false;
};

// From the variables' defaults the program's functions are undefined (the tank's 1 / (1 - X)
// at X = 1) or the solver crawls; from the FlowSheet's solved state at V = 3 the profit's
// optimum is found on the upper bound of V, where X = 1/2 and the profit is 0.45.
TEST(OptimizationFlowSheet, StartsFromTheSolvedFlowSheetAndEndsOnItsBound) {
  Solved tank("TankProfit");
  ASSERT_TRUE(tank.succeeded) << tank.text.str();
  EXPECT_NE(tank.text.str().find("Simulation of 'Tank' finished successfully in "), std::string::npos);
  EXPECT_NEAR(tank.value("V"), 5.0, 1e-8);
  EXPECT_NEAR(tank.value("X"), 0.5, 1e-9);
  EXPECT_NEAR(tank.value("profit"), 0.45, 1e-9);
}

// The exchanger's logarithmic mean is undefined at the defaults (every temperature 1 K); from
// the solved FlowSheet the cost's optimum agrees with scipy's (optimization_reference.py).
TEST(OptimizationFlowSheet, ExchangerCostAgainstTheReferenceOptimum) {
  Solved cooler("CoolerCost");
  ASSERT_TRUE(cooler.succeeded) << cooler.text.str();
  const std::pair<const char*, double> reference[] = {
      {"mw", 2.45507883865}, {"Tco", 368.211298226}, {"A", 45.3283929126}, {"cost", 9442.99696856}};
  for (const auto& r : reference) EXPECT_NEAR(cooler.value(r.first), r.second, 1e-8 * r.second) << r.first;
  // Exit 0 violates no equation by more than AbsoluteAccuracy 1e-10, or a warning says by how
  // much: the residuals of the point handed back, in long double, against the bound it names. The
  // balances of 7e5 W round to 1.2e-10 W, and the point ended 2.3e-10 off with no word.
  const long double Q = cooler.value("Q"), mw = cooler.value("mw"), Tho = cooler.value("Tho"),
                    Tco = cooler.value("Tco"), LMTD = cooler.value("LMTD"), A = cooler.value("A"),
                    cost = cooler.value("cost");
  const long double hot = 400.0L - Tco, cold = Tho - 300.0L;
  const long double residuals[] = {Q - 10000.0L * (400.0L - Tho), Q - mw * 4180.0L * (Tco - 300.0L),
                                   LMTD - (hot - cold) / std::log(hot / cold), Q - 500.0L * A * LMTD,
                                   cost - (100.0L * A + 2000.0L * mw)};
  double violated = 0.0;
  for (long double r : residuals) violated = std::max(violated, static_cast<double>(std::fabs(r)));
  const std::string text = cooler.text.str();
  const std::string warning = "AbsoluteAccuracy 1e-10 asks for more than the rounding of the unknowns allows: the "
                              "constraints are violated by up to ";
  const size_t at = text.find(warning);
  if (violated > 1e-10) {
    ASSERT_NE(at, std::string::npos) << violated << "\n" << text;
    EXPECT_GE(std::stod(text.substr(at + warning.size())), 0.9 * violated) << text;
  }
}

}  // namespace
