// The checks of the estimation owner: ESTIMATE entries applied to parameters and the refusals
// of data sets that cannot be combined.
#include "estimation/estimation_flowsheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flowsheet/var_node.h"
#include "language/file.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/work_space.h"

namespace {

using KUTA::EstimationFlowSheet;
using KUTA::Experiment;
using KUTA::MeasuredVariable;

SmartPtr<MeasuredVariable> column(const std::string& name, int kind, double variance, std::vector<double> data,
                                  double factor = 1.0, const std::string& unitName = "") {
  SmartPtr<MeasuredVariable> v = new MeasuredVariable();
  v->name = name;
  v->kind = kind;
  v->variance = variance;
  v->data = std::move(data);
  v->unit = factor;
  v->unit.setName(unitName);
  return v;
}

SmartPtr<Experiment> set(const std::string& name, std::vector<SmartPtr<MeasuredVariable>> columns) {
  SmartPtr<Experiment> e = new Experiment();
  e->name = name;
  e->variables = std::move(columns);
  return e;
}

const int kIn = MeasuredVariable::KIND_INPUT, kFit = MeasuredVariable::KIND_FITTED;

SmartPtr<Experiment> good(const std::string& name) {
  return set(name, {column("x", kIn, 0, {1, 2}), column("y", kFit, 0.5, {3, 4}, 1000, "km")});
}

TEST(EstimationFlowSheet, DataSetsThatCannotBeCombinedAreRefused) {
  struct Case {
    const char* what;
    SmartPtr<Experiment> second;
    std::string message;
    size_t failing;
  };
  const std::vector<Case> cases = {
      {"alike", good("b.dat"), "", 1},
      {"columns in another order", set("b.dat", {column("y", kFit, 0.5, {3}, 1000, "km"), column("x", kIn, 0, {1})}), "", 1},
      {"a short series", set("b.dat", {column("x", kIn, 0, {1, 2, 3}), column("y", kFit, 0.5, {3, 4}, 1000, "km")}),
       "series 'y' of data set 'b.dat' has 2 samples, not 3", 1},
      {"a column less", set("b.dat", {column("x", kIn, 0, {1})}),
       "data set 'b.dat' does not have the columns of the first data set", 1},
      {"another name", set("b.dat", {column("x", kIn, 0, {1}), column("z", kFit, 0.5, {3}, 1000, "km")}),
       "data set 'b.dat' does not have the columns of the first data set", 1},
      {"another kind", set("b.dat", {column("x", kFit, 0, {1}), column("y", kFit, 0.5, {3}, 1000, "km")}),
       "data set 'b.dat' does not have the columns of the first data set", 1},
      {"another unit", set("b.dat", {column("x", kIn, 0, {1}), column("y", kFit, 0.5, {3}, 1, "m")}),
       "series 'y' has unit 'm' in 'b.dat' but 'km' in 'a.dat'", 1},
      {"another variance", set("b.dat", {column("x", kIn, 0, {1}), column("y", kFit, 0.25, {3}, 1000, "km")}),
       "series 'y' has variance 0.25 in 'b.dat' but 0.5 in the first data set", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t failing = 99;
    EXPECT_EQ(EstimationFlowSheet::checkDataSets({good("a.dat"), c.second}, failing), c.message);
    if (!c.message.empty()) {
      EXPECT_EQ(failing, c.failing);
    }
  }
  size_t failing = 99;
  EXPECT_EQ(EstimationFlowSheet::checkDataSets(
                {set("a.dat", {column("x", kIn, 0, {1}), column("y", kFit, 0, {3})}), good("b.dat")}, failing),
            "fitted series 'y' has variance 0");
  EXPECT_EQ(failing, 0u);
  // An input of variance 0 is fine.
  EXPECT_EQ(EstimationFlowSheet::checkDataSets({good("a.dat")}, failing), "");
}

TEST(EstimationFlowSheet, EstimateEntriesGiveTheParametersStartAndBoundsInBaseUnits) {
  KUTA::WorkSpace workspace((std::string(KUTA_TEST_DATA_DIR) + "/estimation").c_str(), "");
  KUTA::Model* model = workspace.getFile("line", false)->findModel("LineEstimates");
  ASSERT_NE(model, nullptr);
  std::vector<const KUTA::StrNode*> entries;
  for (auto e = model->estimateBegin(); e != model->estimateEnd(); ++e) entries.push_back(e->get());
  ASSERT_EQ(entries.size(), 5u);

  SmartPtr<KUTA::VarNode> p = KUTA::VarNode::makeParameter();
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[0], p.get(), "LineEstimates"), "");
  EXPECT_EQ(p->getDefault(), 1.0);
  EXPECT_EQ(p->getLower(), 0.0);
  EXPECT_EQ(p->getUpper(), 10.0);
  // Centimetres into metres.
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[1], p.get(), "LineEstimates"), "");
  EXPECT_DOUBLE_EQ(p->getDefault(), 1.5);
  EXPECT_DOUBLE_EQ(p->getLower(), -0.2);
  EXPECT_DOUBLE_EQ(p->getUpper(), 5.0);
  // A start value alone keeps the bounds the parameter has.
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[2], p.get(), "LineEstimates"), "");
  EXPECT_EQ(p->getDefault(), 2.0);
  EXPECT_DOUBLE_EQ(p->getUpper(), 5.0);
  SmartPtr<KUTA::VarNode> fresh = KUTA::VarNode::makeParameter();
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[2], fresh.get(), "LineEstimates"),
            "estimated parameter 'p2' needs finite bounds with lower < upper");

  SmartPtr<KUTA::VarNode> y = KUTA::VarNode::makeVariable();
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[3], y.get(), "LineEstimates"),
            "'y' is not a parameter of 'LineEstimates'");
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[4], p.get(), "LineEstimates"),
            "estimated parameter 'p1' needs finite bounds with lower < upper");
}

}  // namespace
