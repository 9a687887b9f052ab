// The owner of a reconciliation on small model files: its lists, the binding of FREE,
// RECONCILE and data columns to variables, and each refusal with its text and line.
#include "estimation/reconciliation_flowsheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/recon.h"
#include "flowsheet/var_node.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "solver/nla.h"

namespace {

// The Reconciliation name of owner.ktl after its consistency check.
struct Owner {
  explicit Owner(const char* name)
      : workspace((std::string(KUTA_TEST_DATA_DIR) + "/estimation/recon").c_str(), ""),
        file(workspace.getFile("owner", false)),
        sheet(file->findModel(name)) {
    sheet.checkConsistency(report);
    bound = sheet.getProblem() != nullptr;
  }

  std::string messages() const {
    std::string text;
    for (const SmartPtr<KUTA::Exception>& e : sheet) text += std::to_string(e->getLine()) + ": " + e->getMessage() + "\n";
    return text;
  }

  KUTA::WorkSpace workspace;
  KUTA::File* file;
  KUTA::ReconciliationFlowSheet sheet;
  std::ostringstream report;
  bool bound = false;
};

TEST(ReconciliationFlowSheet, ListsOfAGoodReconciliation) {
  Owner o("Rec");
  ASSERT_TRUE(o.bound) << o.messages();
  EXPECT_EQ(o.messages(), "");
  KUTA::RECON* recon = o.sheet.getProblem();
  ASSERT_TRUE(recon);
  EXPECT_EQ(o.sheet.getSteadyState(), o.sheet.getNLA());
  EXPECT_NE(o.report.str().find("Degrees of freedom: 0"), std::string::npos) << o.report.str();
  // A second check keeps the problem.
  o.sheet.checkConsistency(o.report);
  EXPECT_EQ(o.sheet.getProblem(), recon);

  ASSERT_EQ(o.sheet.getFreeList().size(), 1u);
  const KUTA::FreeVariable& f = *o.sheet.getFreeList()[0];
  EXPECT_EQ(f.name, "D1.F(2)");
  EXPECT_EQ(f.node, o.sheet.getVariable("D1.F(2)"));
  EXPECT_EQ(f.specification, o.sheet.findSpecification("D1.F(2)"));
  EXPECT_EQ(f.value, o.sheet.getSpecificationValue("D1.F(2)"));

  // The paths as the section writes them (indexes without blanks), resolved by the FlowSheet.
  const std::vector<std::string> reconciled = {"D1.F(3)", "D1.p(1,2)", "D1.F(1)"};
  ASSERT_EQ(recon->reconciledVariables(), reconciled);
  for (size_t k = 0; k < reconciled.size(); ++k) {
    const KUTA::ReconciledVariable& r = *o.sheet.getReconcileList()[k];
    EXPECT_EQ(r.node, o.sheet.getVariable(reconciled[k].c_str())) << reconciled[k];
    EXPECT_EQ(r.value, r.node->getActiveValue());
  }
  // The FREE element and the RECONCILE element of one array stay apart.
  EXPECT_NE(o.sheet.getReconcileList()[0]->node, f.node);
  // The start value of D1.F(3) is its guess.
  EXPECT_EQ(static_cast<KUTA::VarNode*>(o.sheet.getReconcileList()[0]->node)->getDefault(), 4.5);

  EXPECT_EQ(recon->getFreeNames(), std::vector<std::string>{"D1.F(2)"});
  const std::vector<std::string>& dependent = recon->getDependentNames();
  EXPECT_EQ(dependent.size(), o.sheet.getVariableList().size() - 1);
  int named = 0;
  for (const std::string& name : dependent) {
    for (const std::string& r : reconciled) named += name == r;
    EXPECT_EQ(name.find(".("), std::string::npos) << name;
  }
  EXPECT_EQ(named, 3);
  EXPECT_NE(std::find(dependent.begin(), dependent.end(), "T"), dependent.end());

  // The data set: weight 0.5, the time column unbound, the others bound to their variables;
  // the filter's mean of the two samples.
  ASSERT_EQ(o.sheet.getExperiments().size(), 1u);
  const KUTA::Experiment& set = *o.sheet.getExperiments()[0];
  EXPECT_EQ(set.weight, 0.5);
  EXPECT_EQ(set.variables[0]->value, nullptr);
  EXPECT_EQ(set.variables[3]->value, o.sheet.getVariable("D1.p(1,2)")->getActiveValue());
  EXPECT_EQ(recon->getSampleRows(), 2);
  const NEWMAT::RowVector& y = recon->getFilteredMeasurements();
  ASSERT_EQ(y.Ncols(), 3);
  EXPECT_DOUBLE_EQ(y(1), 5.25);
  EXPECT_DOUBLE_EQ(y(2), 2.75);
  EXPECT_DOUBLE_EQ(y(3), 10.5);
  EXPECT_DOUBLE_EQ(o.sheet.getReconcileList()[0]->variance, 4.5);
}

TEST(ReconciliationFlowSheet, RefusalsAtTheirEntries) {
  const struct {
    const char* model;
    const char* message;
  } cases[] = {
      {"NotAVariable", "38: 'D1.F' is not a variable of 'NotAVariable'\n"},
      {"NoSpecify", "45: FREE variable 'D1.F(1)' has no SPECIFY equation\n"},
      {"NoBounds", "52: FREE variable 'T' needs finite bounds with lower < upper\n"},
      {"TwiceFree", "57: 'TwiceFree' has 7 dependent variables but 6 equations besides the SPECIFY equations of its "
                    "FREE variables\n"},
      {"NoData", "65: 'NoData' has no data sets in its EXPERIMENTS section\n"},
      {"NoSeries", "74: data set 'plant.dat' has no series of 'T'\n"},
      {"NoWeight", "81: the weights of the data sets of 'NoWeight' add up to 0\n"},
      {"NoVariance", "87: the filtered variance of 'D1.F(1)' is 0\n"},
      {"UnknownColumn", "96: 'D1.G' is not a variable of 'UnknownColumn'\n"},
  };
  for (const auto& c : cases) {
    Owner o(c.model);
    EXPECT_FALSE(o.bound) << c.model;
    EXPECT_FALSE(o.sheet.getProblem()) << c.model;
    EXPECT_FALSE(o.sheet.isOk()) << c.model;
    // The lookup of an unknown column leaves the expansion's own message before the refusal.
    const std::string messages = o.messages();
    EXPECT_EQ(messages.substr(messages.size() - std::min(messages.size(), std::string(c.message).size())), c.message)
        << c.model << ": " << messages;
    if (std::string(c.model) != "UnknownColumn") {
      EXPECT_EQ(messages, c.message) << c.model;
    }
  }
}

}  // namespace
