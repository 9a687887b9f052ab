// The program an Optimization's FlowSheet builds at its consistency check, on the models of
// tests/data/estimation/entries/entries.ktl: its sets over the steady-state unknowns, the
// negated MAXIMIZE objective, the inequality read as h >= 0, the integer flag and the refusals.
#include "tasks/optimization_flowsheet.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "solver/nla.h"
#include "solver/nlp.h"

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
  EXPECT_EQ(c.sheet->getInnerFlowSheet(), nullptr);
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

}  // namespace
